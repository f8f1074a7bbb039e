#include "update/check/UpdateCheckThread.h"

#include "base/Log.h"
#include "update/trust/FileDigest.h"
#include "update/net/HttpText.h"
#include "update/manifest/ManifestReader.h"
#include "tests/support/AddressSpaceHog.h"
#include "tests/support/CodeSpellings.h"
#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"
#include "tests/support/LogFile.h"
#include "tests/support/MessageSink.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kManifestPath[] = "/QOVA/Info.xml";
constexpr UINT kSourceIndex = 7;

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Element(const char* name, const std::string& path, const std::string& checksum,
                    const std::string& extra = "") {
    return std::string("<") + name + " Path=\"" + path + "\" Checksum=\"" + checksum + "\"" +
           extra + "/>";
}
std::string File(const std::string& path, const std::string& checksum,
                 const std::string& extra = "") {
    return Element("File", path, checksum, extra);
}

std::vector<std::wstring> Paths(const std::vector<UpdateFileEntry>& entries) {
    std::vector<std::wstring> paths;
    for (const UpdateFileEntry& entry : entries)
        paths.push_back(entry.relativePath);
    return paths;
}

// An install folder inside a folder of its own (so that nothing can be put beside it unseen),
// reached as the updater reaches it, through "Bin\..\"; a real server for the manifest; a sink
// standing in for the update window.
class CheckFiles : public ::testing::Test {
protected:
    void SetUp() override { PlaceInstall(L"Install\\"); }
    // The install folder at a path relative to the outer folder, with its Bin and UpdateTemp.
    void PlaceInstall(const std::wstring& relative) {
        root_ = outer_.path() + relative;
        ASSERT_TRUE(WriteFileMakingFolders(root_ + L"Bin\\placed", ""));
        ASSERT_TRUE(DeleteFileW((root_ + L"Bin\\placed").c_str()));
        ASSERT_TRUE(CreateDirectoryW((root_ + L"UpdateTemp").c_str(), nullptr));
        SetLogConfig(L"Updater.exe", root_ + L"Bin\\log\\");
    }
    void TearDown() override { SetLogConfig(L"", L""); }

    std::wstring InstallDir() const { return root_ + L"Bin\\..\\"; }
    std::wstring TempDirPath() const { return InstallDir() + L"UpdateTemp\\"; }

    bool Put(const std::wstring& relative, const std::string& bytes) const {
        return WriteFileMakingFolders(root_ + relative, bytes);
    }
    bool PutTemp(const std::wstring& relative, const std::string& bytes) const {
        return WriteFileMakingFolders(root_ + L"UpdateTemp\\" + relative, bytes);
    }

    void Serve(const std::string& manifest) {
        HttpRoute route;
        route.body = manifest;
        server_.SetRoute(kManifestPath, route);
    }
    static std::string Manifest(const std::string& children, const std::string& root = "Info") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + children + "</" +
               root + ">";
    }

    // Runs one check worker against the URL and returns the messages it sent.
    std::vector<SinkMessage> Check(const std::wstring& url, DWORD timeoutMs = 60000) {
        auto* worker = new CUpdateCheckThread;
        worker->manifestUrl = url;
        worker->http = http_;
        worker->installDir = InstallDir();
        worker->tempDir = TempDirPath();
        worker->sourceIndex = kSourceIndex;
        return RunCheckWorker(sink_, worker, timeoutMs);
    }
    std::vector<SinkMessage> Check() { return Check(server_.Url(kManifestPath)); }

    // The messages of the log's records, in order, without the program name, those of other
    // levels than INFO after their level ("ERROR: ..."); the log is read once per call and
    // emptied, so each check is judged on its own records.
    std::vector<std::wstring> TakeLog() {
        std::vector<std::wstring> messages;
        for (const LogFileRecord& record : ReadLogRecords(root_ + L"Bin\\log\\")) {
            const std::wstring message = record.text.substr(record.text.find(L' ') + 1);
            messages.push_back(record.level == "INFO" ? message
                                                      : Widen(record.level) + L": " + message);
        }
        RemoveTree(root_ + L"Bin\\log");
        return messages;
    }

    TempDir outer_;
    std::wstring root_;
    HttpServer server_;
    HttpSettings http_; // of every check the test runs
    MessageSink sink_;
};

// The messages of a check that listed files: new files, then temporary files, then the end.
struct Lists {
    std::vector<std::wstring> newFiles, tempFiles;
};
::testing::AssertionResult Reported(const std::vector<SinkMessage>& messages, const Lists& lists) {
    std::vector<UINT> ids;
    for (const SinkMessage& message : messages)
        ids.push_back(message.id);
    std::vector<UINT> expected;
    if (!lists.newFiles.empty())
        expected.push_back(WM_CHECK_UPDATE_NEW_FILES);
    if (!lists.tempFiles.empty())
        expected.push_back(WM_CHECK_UPDATE_TEMP_FILES);
    expected.push_back(WM_CHECK_UPDATE_FINISH);
    if (ids != expected)
        return ::testing::AssertionFailure()
               << "sent " << ids.size() << " messages, expected " << expected.size();
    auto shown = [](const std::vector<std::wstring>& paths) {
        std::string text;
        for (const std::wstring& path : paths)
            text += " \"" + Narrow(path) + "\"";
        return text;
    };
    size_t at = 0;
    if (!lists.newFiles.empty() && Paths(messages[at++].files) != lists.newFiles)
        return ::testing::AssertionFailure()
               << "newFiles are" << shown(Paths(messages[at - 1].files));
    if (!lists.tempFiles.empty() && Paths(messages[at++].files) != lists.tempFiles)
        return ::testing::AssertionFailure()
               << "tempFiles are" << shown(Paths(messages[at - 1].files));
    if (messages[at].wParam != kSourceIndex || messages[at].lParam != 0)
        return ::testing::AssertionFailure()
               << "WM_CHECK_UPDATE_FINISH carries " << messages[at].wParam;
    return ::testing::AssertionSuccess();
}

TEST_F(CheckFiles, DecidesInstalledThenTemporaryThenDownload) {
    const std::string v1 = "version 1", v2 = "version 2";
    const std::string& signedExe = SleeperCode().publisherExe;
    const std::string& otherExe = SleeperCode().otherExe;
    const std::string& unsignedExe = SleeperCode().unsignedExe;
    ASSERT_FALSE(signedExe.empty());
    ASSERT_FALSE(otherExe.empty());
    enum Outcome { kNone, kNew, kTemp };
    const struct Case {
        const wchar_t* path;
        const std::string* installed; // null: no installed file
        const std::string* temp;      // null: no temporary copy
        std::string checksum;
        Outcome outcome;
    } cases[] = {
        // The installed copy is current: capital digits match too.
        {L"Bin\\current.txt", &v2, nullptr, Upper(Md5Of(v2)), kNone},
        {L"Bin\\current-waiting.txt", &v2, &v2, Md5Of(v2), kNone},
        // An installed executable is judged by its digest alone.
        {L"Bin\\current.exe", &unsignedExe, nullptr, Md5Of(unsignedExe), kNone},
        {L"Bin\\missing.txt", nullptr, nullptr, Md5Of(v2), kNew},
        {L"Bin\\outdated.txt", &v1, nullptr, Md5Of(v2), kNew},
        {L"Bin\\waiting.txt", &v1, &v2, Md5Of(v2), kTemp},
        {L"Bin\\Sub\\waiting.txt", nullptr, &v2, Upper(Md5Of(v2)), kTemp},
        {L"Bin\\stale.txt", &v1, &v1, Md5Of(v2), kNew},
        // A blank beside the digits never matches, so the file is fetched at every check.
        {L"Bin\\blank-before.txt", &v2, &v2, " " + Md5Of(v2), kNew},
        {L"Bin\\blank-after.txt", &v2, &v2, Md5Of(v2) + " ", kNew},
        // Waiting code must carry this updater's publisher's signature.
        {L"Bin\\QOVA.exe", &v1, &signedExe, Md5Of(signedExe), kTemp},
        {L"Bin\\Other.exe", &v1, &otherExe, Md5Of(otherExe), kNew},
        {L"Bin\\Unsigned.dll", nullptr, &unsignedExe, Md5Of(unsignedExe), kNew},
    };
    std::string children;
    Lists expected;
    std::vector<std::wstring> log = {L"Thread Start"};
    for (const Case& c : cases) {
        ASSERT_TRUE(!c.installed || Put(c.path, *c.installed));
        ASSERT_TRUE(!c.temp || PutTemp(c.path, *c.temp));
        children += File(Narrow(c.path), c.checksum);
        if (c.outcome == kNew) {
            expected.newFiles.push_back(c.path);
            log.push_back(std::wstring(L"CheckNewFile IN server : ") + c.path);
        } else if (c.outcome == kTemp) {
            expected.tempFiles.push_back(c.path);
            log.push_back(L"CheckTempFile IN server : " + TempDirPath() + c.path);
        }
    }
    Serve(Manifest(children));

    EXPECT_TRUE(Reported(Check(), expected));
    EXPECT_EQ(TakeLog(), log);
    // Checking decides; it changes no file.
    EXPECT_EQ(ReadFileBytes(root_ + L"Bin\\outdated.txt"), v1);
    EXPECT_EQ(ReadFileBytes(root_ + L"UpdateTemp\\Bin\\stale.txt"), v1);
}

// A partial copy (and its record) a stopped run left stays only for an entry that is to be
// downloaded, whose download decides about it; the rest goes, and so does every patch left, in
// the folders of the entries.
// A file of the release whose name merely ends in the suffix is no copy.
TEST_F(CheckFiles, PartialCopiesStayOnlyForEntriesToDownload) {
    const std::string v1 = "version 1", v2 = "version 2";
    ASSERT_TRUE(Put(L"Bin\\current.txt", v2));
    ASSERT_TRUE(Put(L"Data\\outdated.txt", v1));
    ASSERT_TRUE(PutTemp(L"Bin\\waiting.txt", v2));
    ASSERT_TRUE(PutTemp(L"Data\\notes.partial", v2)); // an entry's own name, waiting verified
    const struct {
        const wchar_t* path; // in UpdateTemp
        bool kept;
    } leftovers[] = {
        {L"Data\\outdated.txt.partial", true},
        {L"Data\\outdated.txt.partial.record", true},
        {L"Data\\missing.bin.PARTIAL", true}, // letter case ignored, as Windows does
        {L"Bin\\current.txt.partial", false},
        {L"Bin\\current.txt.partial.record", false},
        {L"Bin\\waiting.txt.partial", false},
        {L"Bin\\waiting.txt.partial.record", false},
        {L"Bin\\dropped.dll.partial", false}, // no entry names it any more
        {L"Bin\\dropped.dll.partial.record", false},
        {L"Data\\notes.partial", true},
        {L"Data\\notes.partial.txt", true},       // not the suffix
        {L"Data\\notes.partials", true},          // nor this
        {L"Elsewhere\\old.bin.partial", true},    // no entry's folder
        {L"Data\\Deeper\\old.bin.partial", true}, // nor this
        // A patch a stopped run was fetching is never resumed, whoever owns it.
        {L"Data\\outdated.txt.updater-patch", false},
        {L"Bin\\current.txt.UPDATER-PATCH", false},
        {L"Data\\notes.updater-patches", true},
    };
    for (const auto& leftover : leftovers) {
        if (std::wstring(leftover.path) != L"Data\\notes.partial") {
            ASSERT_TRUE(PutTemp(leftover.path, "left"));
        }
    }
    Serve(Manifest(File("Bin\\current.txt", Md5Of(v2)) + File("Bin\\waiting.txt", Md5Of(v2)) +
                   File("Data\\outdated.txt", Md5Of(v2)) + File("Data\\missing.bin", Md5Of(v2)) +
                   File("Data\\notes.partial", Md5Of(v2))));

    EXPECT_TRUE(Reported(Check(), {{L"Data\\outdated.txt", L"Data\\missing.bin"},
                                   {L"Bin\\waiting.txt", L"Data\\notes.partial"}}));
    for (const auto& leftover : leftovers)
        EXPECT_EQ(FileExists(root_ + L"UpdateTemp\\" + leftover.path), leftover.kept)
            << Narrow(leftover.path);
    EXPECT_EQ(ReadFileBytes(root_ + L"UpdateTemp\\Data\\notes.partial"), v2);
}

// The digest opens files by their wide names: an install under a folder that the ANSI code page
// cannot name, and names that it cannot spell, are judged like any other. A best-fit narrowing
// of U+0101 would have read the look-alike a.txt.
TEST_F(CheckFiles, PathsOutsideTheAnsiCodePageAreJudgedLikeAnyOther) {
    const std::wstring folder = L"\u674e\\"; // a CJK folder name, beyond code page 1252
    BOOL usedDefault = FALSE;
    char narrow[16];
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, folder.c_str(), -1, narrow, sizeof narrow,
                        nullptr, &usedDefault);
    ASSERT_TRUE(usedDefault) << "the test needs an ANSI code page without U+674E; it is "
                             << GetACP();
    PlaceInstall(folder + L"Install\\");
    const std::string v1 = "version 1", v2 = "version 2";
    const std::wstring macron = L"Bin\\\u0101.txt", waiting = L"Data\\\u6570\u636e\\waiting.bin";
    ASSERT_TRUE(Put(L"Bin\\current.txt", v2));
    ASSERT_TRUE(Put(macron, v2));
    ASSERT_TRUE(Put(L"Bin\\a.txt", v1));
    ASSERT_TRUE(PutTemp(L"Bin\\a.txt", v1));
    ASSERT_TRUE(Put(waiting, v1));
    ASSERT_TRUE(PutTemp(waiting, v2));
    Serve(Manifest(File("Bin\\current.txt", Md5Of(v2)) + File(Narrow(macron), Md5Of(v2)) +
                   File(Narrow(waiting), Md5Of(v2)) + File("Bin\\missing.txt", Md5Of(v2))));
    EXPECT_TRUE(Reported(Check(), {{L"Bin\\missing.txt"}, {waiting}}));
    EXPECT_EQ(TakeLog(),
              (std::vector<std::wstring>{L"Thread Start",
                                         L"CheckTempFile IN server : " + TempDirPath() + waiting,
                                         L"CheckNewFile IN server : Bin\\missing.txt"}));
}

// Spellings whose last part is no executable's name, for files that Windows opens as code: an
// unsigned program waiting under such a name never counts as ready to install. The path rule
// drops most of them; the code test judges the rest by the name Windows opens.
TEST_F(CheckFiles, SpellingsOfCodeNeverPassAnUnsignedCopyAsWaiting) {
    const std::string& unsignedExe = SleeperCode().unsignedExe;
    ASSERT_TRUE(PutTemp(kLongCodeName, unsignedExe));
    const std::vector<CodeSpelling> spellings = CodeSpellings(root_ + L"UpdateTemp\\");
    ASSERT_EQ(spellings.size(), CodeSpellings().size() + 2) << "no short name";
    std::string children;
    Lists expected;
    for (const CodeSpelling& spelling : spellings) {
        ASSERT_TRUE(Put(spelling.opens, "old version"));
        ASSERT_TRUE(PutTemp(spelling.opens, unsignedExe));
        children += File(Narrow(spelling.path), Md5Of(unsignedExe));
        if (spelling.keptByPathRule)
            expected.newFiles.push_back(spelling.path);
    }
    Serve(Manifest(children));
    EXPECT_TRUE(Reported(Check(), expected));
}

// Opening a device to hash it would hold the check for ever (a port never ends its input);
// the wait for the check is bounded.
TEST_F(CheckFiles, DeviceNamesAreDroppedUnopened) {
    std::string children;
    for (const char* device :
         {"Bin\\COM1", "Bin\\AUX.txt", "Bin\\con", "Bin\\LPT1.log", "Bin\\NUL .txt", "Bin\\CONIN$",
          "Bin\\conout$", "Bin\\COM\xC2\xB9", "PRN\\readme.txt", "Data/lpt2/x.bin"})
        children += File(device, Md5Of("x"));
    Serve(Manifest(children + File("Bin\\ok.txt", Md5Of("x"))));
    EXPECT_TRUE(Reported(Check(server_.Url(kManifestPath), 20000), {{L"Bin\\ok.txt"}, {}}));
}

// Entries that name one file as Windows opens it (letter case, slash direction, trailing
// dots): the first decides, each later one is dropped with an ERROR record, so no download
// overwrites another's verified copy and no copy is installed twice.
TEST_F(CheckFiles, EntriesNamingOneFileKeepTheFirst) {
    const std::string v1 = "version 1", v2 = "version 2", v3 = "version 3";
    ASSERT_TRUE(Put(L"Bin\\current.txt", v2));
    ASSERT_TRUE(PutTemp(L"Data\\waiting.txt", v2));
    Serve(Manifest(File("Bin\\dup.txt", Md5Of(v1)) + File("bin/DUP.TXT", Md5Of(v2)) +
                   File("BIN\\Dup.txt.", Md5Of(v3)) + File("Data\\same.txt", Md5Of(v1)) +
                   File("data/Same.TXT", Md5Of(v1)) + File("Bin\\current.txt", Md5Of(v2)) +
                   File("Bin/Current.txt", Md5Of(v1)) + File("Data/waiting.txt", Md5Of(v2)) +
                   File("DATA\\WAITING.TXT", Md5Of(v1)) + File("bin\\updater.EXE", Md5Of(v1)) +
                   Element("Updater", "Bin\\Updater.exe", Md5Of(v2))));

    EXPECT_TRUE(Reported(Check(), {{L"Bin\\Updater.exe", L"Bin\\dup.txt", L"Data\\same.txt"},
                                   {L"Data/waiting.txt"}}));
    std::vector<std::string> records;
    for (const LogFileRecord& record : ReadLogRecords(root_ + L"Bin\\log\\"))
        records.push_back(record.level + " " +
                          Narrow(record.text.substr(record.text.find(L' ') + 1)));
    EXPECT_EQ(records,
              (std::vector<std::string>{
                  "INFO Thread Start",
                  "ERROR Duplicate entry dropped : bin/DUP.TXT",
                  "ERROR Duplicate entry dropped : BIN\\Dup.txt.",
                  "ERROR Duplicate entry dropped : data/Same.TXT",
                  "ERROR Duplicate entry dropped : Bin/Current.txt",
                  "ERROR Duplicate entry dropped : DATA\\WAITING.TXT",
                  "ERROR Duplicate entry dropped : bin\\updater.EXE",
                  "INFO CheckNewUpdater IN server : Bin\\Updater.exe",
                  "INFO CheckNewFile IN server : Bin\\dup.txt",
                  "INFO CheckNewFile IN server : Data\\same.txt",
                  "INFO CheckTempFile IN server : " + Narrow(TempDirPath()) + "Data/waiting.txt",
              }));
}

TEST_F(CheckFiles, UpdaterEntryComesFirstInItsList) {
    const std::string v2 = "version 2";
    const std::string& signedExe = SleeperCode().publisherExe;
    ASSERT_FALSE(signedExe.empty());
    ASSERT_TRUE(Put(L"Bin\\Updater.exe", "old updater"));
    ASSERT_TRUE(PutTemp(L"Bin\\waiting.txt", v2));
    // The Updater element stands after the File elements.
    const std::string children = File("Bin\\missing.txt", Md5Of(v2)) +
                                 File("Bin\\waiting.txt", Md5Of(v2)) +
                                 Element("Updater", "Bin\\Updater.exe", Md5Of(signedExe));
    Serve(Manifest(children));

    EXPECT_TRUE(
        Reported(Check(), {{L"Bin\\Updater.exe", L"Bin\\missing.txt"}, {L"Bin\\waiting.txt"}}));
    EXPECT_EQ(TakeLog(), (std::vector<std::wstring>{
                             L"Thread Start", L"CheckNewUpdater IN server : Bin\\Updater.exe",
                             L"CheckNewFile IN server : Bin\\missing.txt",
                             L"CheckTempFile IN server : " + TempDirPath() + L"Bin\\waiting.txt"}));

    // Once its verified new version waits, it heads the temporary list, without a record.
    ASSERT_TRUE(PutTemp(L"Bin\\Updater.exe", signedExe));
    EXPECT_TRUE(
        Reported(Check(), {{L"Bin\\missing.txt"}, {L"Bin\\Updater.exe", L"Bin\\waiting.txt"}}));
    EXPECT_EQ(TakeLog(), (std::vector<std::wstring>{
                             L"Thread Start", L"CheckNewFile IN server : Bin\\missing.txt",
                             L"CheckTempFile IN server : " + TempDirPath() + L"Bin\\waiting.txt"}));
}

TEST_F(CheckFiles, EntriesCarryTheManifestsValues) {
    const std::string checksum = "0123456789ABCDEFabcdef0123456789";
    const std::string children =
        File("Bin\\Sprache\\\xC3\x9C"
             "bersetzung.txt",
             checksum, " Url=\"http://127.0.0.1:1/QOVA/\xC3\xBC.txt\" Size=\"2147483647\"") +
        File("Bin\\no-size.txt", checksum) + File("Bin\\twelve.txt", checksum, " Size=\"12ab\"") +
        File("Bin\\letters.txt", checksum, " Size=\"abc\"") +
        File("Bin\\negative.txt", checksum, " Size=\"-5\"") +
        Element("Updater", "Bin\\Updater.exe", checksum, " Url=\"http://127.0.0.1:1/U.exe\"");
    Serve(Manifest(children));

    const std::vector<SinkMessage> messages = Check();
    ASSERT_EQ(messages.size(), 2u);
    const std::vector<UpdateFileEntry>& files = messages[0].files;
    ASSERT_EQ(files.size(), 6u);
    const struct {
        const wchar_t* path;
        const wchar_t* url;
        long long size;
        int isUpdater;
    } expected[] = {
        {L"Bin\\Updater.exe", L"http://127.0.0.1:1/U.exe", 0, 1},
        {L"Bin\\Sprache\\\u00DCbersetzung.txt", L"http://127.0.0.1:1/QOVA/\u00FC.txt", 2147483647,
         0},
        {L"Bin\\no-size.txt", L"", 0, 0},
        {L"Bin\\twelve.txt", L"", 12, 0},
        {L"Bin\\letters.txt", L"", 0, 0},
        {L"Bin\\negative.txt", L"", -5, 0},
    };
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(Narrow(expected[i].path));
        EXPECT_EQ(files[i].relativePath, expected[i].path);
        EXPECT_EQ(files[i].installedPath, InstallDir() + expected[i].path);
        EXPECT_EQ(files[i].tempPath, TempDirPath() + expected[i].path);
        EXPECT_EQ(files[i].url, expected[i].url);
        EXPECT_EQ(files[i].checksum, checksum);
        EXPECT_EQ(files[i].size, expected[i].size);
        EXPECT_EQ(files[i].isUpdater, expected[i].isUpdater);
    }
}

// Only direct children of the first element count, whatever its name; a path that leaves the
// install root yields no entry, and the check puts nothing beside the install folder.
TEST_F(CheckFiles, ReadsOnlyWhatTheManifestMayName) {
    const std::string checksum = Md5Of("version 2");
    std::string children =
        Element("Updater", "Bin\\Updater.exe", checksum) +
        Element("Updater", "Bin\\Second.exe", checksum) + "<Group>" +
        File("Bin\\nested.txt", checksum) + "</Group>" + File("Bin\\direct.txt", checksum) +
        "<file Path=\"Bin\\lower.txt\" Checksum=\"" + checksum + "\"/>" +
        "<File Path=\"Bin\\no-checksum.txt\"/><File Checksum=\"" + checksum + "\"/>";
    for (const char* unsafe :
         {"..\\outside.dll", "C:\\x.dll", "\\x", "/x", "a/../../b", "Bin\\..\\..\\up.txt", ""})
        children += File(unsafe, checksum);
    ASSERT_TRUE(WriteFileBytes(outer_.path() + L"outside.dll", "old"));
    Serve(Manifest(children, "Release") + "<Second>" + File("Bin\\second-root.txt", checksum) +
          "</Second>");

    EXPECT_TRUE(Reported(Check(), {{L"Bin\\Updater.exe", L"Bin\\direct.txt"}, {}}));
    EXPECT_EQ(TakeLog(), (std::vector<std::wstring>{L"Thread Start",
                                                    L"CheckNewUpdater IN server : Bin\\Updater.exe",
                                                    L"CheckNewFile IN server : Bin\\direct.txt"}));
    std::vector<std::wstring> beside;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((outer_.path() + L"*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do
        if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
            beside.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::wstring>{L"Install", L"outside.dll"}));
    EXPECT_EQ(ReadFileBytes(outer_.path() + L"outside.dll"), "old");
}

// Without a manifest the check lists nothing and only ends; the release notes stay as they are.
// A manifest that could not be fetched says so, with the URL as configured and why; one that
// came but holds no element is a release without files.
TEST_F(CheckFiles, NoManifestOnlyFinishes) {
    ASSERT_TRUE(Put(L"Bin\\UpdateLog.log", "old notes"));
    auto route = [](int status, const std::string& body) {
        HttpRoute r;
        r.status = status;
        r.body = body;
        return r;
    };
    const std::wstring url = server_.Url(kManifestPath);
    const std::wstring notFetched = L"ERROR: Manifest not fetched : " + url + L" : ";
    const struct {
        const char* label;
        const char* path; // served at kManifestPath when not null
        HttpRoute route;
        std::wstring record; // the ERROR record after "Thread Start", if any
    } cases[] = {
        {"not found", nullptr, {}, notFetched + L"HTTP 404"},
        {"empty body", kManifestPath, route(200, ""), L""},
        {"server error", kManifestPath, route(500, Manifest(File("Bin\\a.txt", "x"))),
         notFetched + L"HTTP 500"},
        {"a proxy's answer", kManifestPath, route(407, ""), notFetched + L"HTTP 407"},
        {"not XML", kManifestPath, route(200, "hello"), L""},
        {"declaration only", kManifestPath, route(200, "<?xml version=\"1.0\"?>"), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server_.RemoveRoute(kManifestPath);
        if (c.path)
            server_.SetRoute(c.path, c.route);
        EXPECT_TRUE(Reported(Check(), {}));
        std::vector<std::wstring> log{L"Thread Start"};
        if (!c.record.empty())
            log.push_back(c.record);
        EXPECT_EQ(TakeLog(), log);
    }
    {
        SCOPED_TRACE("nobody listening, and a password in the URL");
        const unsigned short port = FreeLocalPort();
        ASSERT_NE(port, 0);
        const std::wstring host = L"127.0.0.1:" + std::to_wstring(port) + L"/QOVA/Info.xml";
        EXPECT_TRUE(Reported(Check(L"http://user:secret@" + host), {}));
        EXPECT_EQ(TakeLog(), (std::vector<std::wstring>{
                                 L"Thread Start",
                                 L"ERROR: Manifest not fetched : http://***@" + host +
                                     L" : WinINet error 12029 (ERROR_INTERNET_CANNOT_CONNECT)"}));
    }
    EXPECT_EQ(ReadFileBytes(root_ + L"Bin\\UpdateLog.log"), "old notes");
}

// A manifest that repeats an attribute is not read, and its record says why.
TEST_F(CheckFiles, ARepeatedAttributeIsNamedInTheRecord) {
    HttpRoute route;
    route.body = Manifest(File("Bin\\a.txt", Md5Of("new")) +
                          "<File Path=\"Bin\\b.txt\" Path=\"Bin\\c.txt\" Checksum=\"" +
                          Md5Of("new") + "\"/>");
    server_.SetRoute(kManifestPath, route);
    EXPECT_TRUE(Reported(Check(), {}));
    EXPECT_EQ(TakeLog(), (std::vector<std::wstring>{
                             L"Thread Start", L"ERROR: Manifest not read, an element repeats its "
                                              L"attribute Path: nothing to update"}));
}

// Half a manifest would install half a release: a manifest cut short, or whose root element
// the parser did not close, updates nothing and says why. One that parses as before, warts and
// all, still works.
TEST_F(CheckFiles, AManifestCutShortOrNotClosedUpdatesNothing) {
    http_.timeoutMs = 1000;
    std::string children;
    std::vector<std::wstring> all;
    for (int i = 0; i < 20; ++i) {
        const std::wstring path = L"Bin\\file" + std::to_wstring(i) + L".txt";
        children += File(Narrow(path), Md5Of("new"));
        all.push_back(path);
    }
    const std::string whole = Manifest(children);
    const std::string half = whole.substr(0, whole.size() / 2);
    const std::string size = std::to_string(whole.size());
    const std::string halfSize = std::to_string(half.size());
    const auto route = [&](const std::string& body, bool length, long long closeAfter,
                           long long stallAfter) {
        HttpRoute r;
        r.body = body;
        r.sendContentLength = length;
        r.closeAfterBytes = closeAfter;
        r.stallAfterBytes = stallAfter;
        return r;
    };
    const long long cut = static_cast<long long>(half.size());
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    const std::wstring nothing = L": nothing to update";
    const std::wstring of = L" of " + Widen(size) + L" bytes" + nothing;
    // A stall names the time-out and every byte that came before it.
    const std::wstring notFetched = L"ERROR: Manifest not fetched : " + server_.Url(kManifestPath) +
                                    L" : no data for 1 s, " + Widen(halfSize);
    const struct {
        const char* label;
        HttpRoute route;
        std::wstring record; // the ERROR record; empty: all files listed
    } cases[] = {
        {"closed halfway", route(whole, true, cut, -1),
         L"ERROR: Manifest cut short at " + Widen(halfSize) + of},
        {"stalled halfway", route(whole, true, -1, cut),
         notFetched + L" of " + Widen(size) + L" bytes received"},
        {"stalled halfway without a length", route(whole, false, -1, cut),
         notFetched + L" bytes received"},
        {"closed halfway without a length", route(whole, false, cut, -1),
         L"ERROR: Manifest not read, its root element is not closed" + nothing},
        {"a parse error inside the root",
         route(Manifest(children.substr(0, children.size() / 2) + "<File Path=\"x\" =/>" +
                        children.substr(children.size() / 2)),
               true, -1, -1),
         L"ERROR: Manifest not read, its root element is not closed" + nothing},
        {"nested too deep", route(Manifest(children) + deep, true, -1, -1),
         L"ERROR: Manifest not read, nested deeper than 256 elements" + nothing},
        {"junk after the root",
         route(whole + "<Junk><File Path=\"x\" Checksum=\"c\">", true, -1, -1), L""},
        {"text after the root", route(whole + "\r\n-- end of manifest --\r\n", true, -1, -1), L""},
        {"comments full of \"<\"",
         route(Manifest("<!--" + std::string(1000, '<') + "-->" + children), true, -1, -1), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        server_.SetRoute(kManifestPath, c.route);
        if (c.record.empty()) {
            EXPECT_TRUE(Reported(Check(), {all, {}}));
            EXPECT_EQ(TakeLog().size(), 1 + all.size());
            continue;
        }
        EXPECT_TRUE(Reported(Check(), {}));
        const std::vector<std::wstring> log = TakeLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], L"Thread Start");
        EXPECT_EQ(log[1], c.record);
    }

    // Longer than the bound (lowered: 16 MiB in 512-byte pieces takes seconds).
    http_.textLimit = whole.size() - 1;
    server_.SetRoute(kManifestPath, route(whole, false, -1, -1));
    EXPECT_TRUE(Reported(Check(), {}));
    EXPECT_EQ(TakeLog(),
              (std::vector<std::wstring>{L"Thread Start", L"ERROR: Manifest longer than " +
                                                              std::to_wstring(whole.size() - 1) +
                                                              L" bytes" + nothing}));
}

// Out of memory while the manifest is fetched or read ends the check as for a manifest that
// cannot be read: nothing to update, an ERROR record, and the run goes on.
TEST_F(CheckFiles, OutOfMemoryEndsTheCheckAsForAnUnreadableManifest) {
    std::string children;
    while (children.size() < (12 << 20))
        children += File("Bin\\file" + std::to_string(children.size()) + ".txt", Md5Of("new"));
    const std::string manifest = Manifest(children);
    Serve(manifest);
    {
        const AddressSpaceHog hog(8 << 20);
        Outcome fetch;
        EXPECT_EQ(HttpGetText(server_.Url(kManifestPath), HttpSettings(), &fetch), "");
        EXPECT_EQ(fetch.what(), Failure::OutOfMemory);
        EXPECT_EQ(ReadManifest(manifest).status, ManifestStatus::OutOfMemory);
        EXPECT_TRUE(Reported(Check(), {}));
    }
    EXPECT_EQ(TakeLog(),
              (std::vector<std::wstring>{
                  L"Thread Start", L"ERROR: Manifest not read, out of memory: nothing to update"}));
    // With the memory back, the same manifest is read.
    EXPECT_EQ(ReadManifest(manifest).status, ManifestStatus::Read);
}

TEST_F(CheckFiles, LogTextReplacesTheReleaseNotes) {
    const std::wstring notes = root_ + L"Bin\\UpdateLog.log";
    ASSERT_TRUE(Put(L"Bin\\UpdateLog.log", "older and much longer release notes"));
    ASSERT_TRUE(Put(L"Bin\\QOVA.exe", "version 2"));
    const std::string current = File("Bin\\QOVA.exe", Md5Of("version 2"));

    // Written even when nothing is outdated: the bytes of the text, no byte-order mark.
    Serve(Manifest("<Log>Release 2.0: fixes &amp; \xC3\xBC</Log>" + current));
    EXPECT_TRUE(Reported(Check(), {}));
    EXPECT_EQ(ReadFileBytes(notes), "Release 2.0: fixes & \xC3\xBC");
    EXPECT_EQ(TakeLog(), std::vector<std::wstring>{L"Thread Start"});

    // Only the first Log counts.
    Serve(Manifest("<Log>first</Log><Log>second</Log>" + current));
    EXPECT_TRUE(Reported(Check(), {}));
    EXPECT_EQ(ReadFileBytes(notes), "first");

    // A Log without text leaves the notes as they are.
    for (const char* empty : {"<Log/>", "<Log></Log>", "<Log><b>bold</b></Log>"}) {
        SCOPED_TRACE(empty);
        Serve(Manifest(empty + current));
        EXPECT_TRUE(Reported(Check(), {}));
        EXPECT_EQ(ReadFileBytes(notes), "first");
    }

    // The main program holds the notes open to show them, sharing reading and writing: the
    // rename over them is refused, and they are written in place.
    {
        UniqueFileHandle reader(CreateFileW(notes.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader);
        TakeLog();
        Serve(Manifest("<Log>shown while open</Log>" + current));
        EXPECT_TRUE(Reported(Check(), {}));
        EXPECT_EQ(ReadFileBytes(notes), "shown while open");
        EXPECT_EQ(TakeLog(), std::vector<std::wstring>{L"Thread Start"});
    }

    // Notes that cannot be written do not stop the check.
    ASSERT_TRUE(DeleteFileW(notes.c_str()));
    ASSERT_TRUE(CreateDirectoryW(notes.c_str(), nullptr));
    Serve(Manifest("<Log>notes</Log>" + File("Bin\\missing.txt", Md5Of("x"))));
    EXPECT_TRUE(Reported(Check(), {{L"Bin\\missing.txt"}, {}}));
}

} // namespace
