#include "update/ReplaceFileThread.h"

#include "base/FilePath.h"
#include "base/Log.h"
#include "base/UniqueHandle.h"
#include "tests/support/AddressSpaceHog.h"
#include "tests/support/HostCommand.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/MessageSink.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/RunningProgram.h"
#include "update/install/InstallFile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// An install tree reached as the updater reaches it, through "Bin\..\", with the log in its
// Bin\log\ folder and a sink standing in for the update window.
class ReplaceFiles : public ::testing::Test {
protected:
    void SetUp() override { SetLogConfig(L"Updater.exe", tree_.logDir()); }
    void TearDown() override { SetLogConfig(L"", L""); }

    std::wstring InstallDir() const { return tree_.bin() + L"..\\"; }

    UpdateFileEntry Entry(const std::wstring& relative) const {
        UpdateFileEntry entry;
        entry.relativePath = relative;
        entry.installedPath = InstallDir() + relative;
        entry.tempPath = InstallDir() + L"UpdateTemp\\" + relative;
        return entry;
    }

    // Runs a worker over the entries and returns the messages it sent.
    std::vector<SinkMessage> Run(const std::vector<UpdateFileEntry>& entries) {
        auto* worker = new CReplaceFileThread;
        worker->window = sink_.window();
        worker->filesToReplace = entries;
        EXPECT_TRUE(worker->Resume());
        // The worker is gone once its last message is handled.
        EXPECT_TRUE(sink_.WaitFor(WM_REPLACE_FILES_FINISH, 30000));
        return sink_.Messages();
    }

    std::vector<LogFileRecord> Log() const { return ReadLogRecords(tree_.logDir()); }

    // The messages of the log's records, in order, without the program name.
    std::vector<std::wstring> LogMessages() const {
        std::vector<std::wstring> messages;
        for (const LogFileRecord& record : Log())
            messages.push_back(record.text.substr(record.text.find(L' ') + 1));
        return messages;
    }

    InstallTree tree_;
    MessageSink sink_;
};

std::vector<std::wstring> Paths(const std::vector<UpdateFileEntry>& entries) {
    std::vector<std::wstring> paths;
    for (const UpdateFileEntry& entry : entries)
        paths.push_back(entry.relativePath);
    return paths;
}

std::vector<UINT> Ids(const std::vector<SinkMessage>& messages) {
    std::vector<UINT> ids;
    for (const SinkMessage& message : messages)
        ids.push_back(message.id);
    return ids;
}

// Opened without sharing: nobody can write it until the object goes away.
UniqueFileHandle HoldWithoutSharing(const std::wstring& path) {
    return UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST_F(ReplaceFiles, EmptyListOnlyFinishes) {
    const std::vector<SinkMessage> messages = Run({});
    EXPECT_EQ(Ids(messages), std::vector<UINT>{WM_REPLACE_FILES_FINISH});
    EXPECT_TRUE(messages[0].files.empty());
    const std::vector<LogFileRecord> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, "INFO");
    EXPECT_EQ(log[0].text, L"Updater.exe ReplaceFiles Thread");
}

TEST_F(ReplaceFiles, InstallsOverOldFilesAndIntoMissingFolders) {
    ASSERT_TRUE(tree_.Put(L"Bin\\QOVA.exe", "old program"));
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\QOVA.exe", "new program"));
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\Language\\de\\de_de.txt", "Sprache"));
    ASSERT_TRUE(tree_.PutTemp(L"Readme.txt", "read me"));
    // A manifest may separate folders with slashes: the chain is made at either.
    ASSERT_TRUE(tree_.PutTemp(L"Data\\New\\Deep\\x.bin", "x"));
    ASSERT_TRUE(tree_.PutTemp(L"Data\\Mixed\\Sub\\y.bin", "y"));
    const std::vector<UpdateFileEntry> entries = {
        Entry(L"Bin\\QOVA.exe"), Entry(L"Bin\\Language\\de\\de_de.txt"), Entry(L"Readme.txt"),
        Entry(L"Data/New/Deep/x.bin"), Entry(L"Data\\Mixed/Sub\\y.bin")};

    EXPECT_EQ(Ids(Run(entries)), std::vector<UINT>{WM_REPLACE_FILES_FINISH});
    EXPECT_EQ(tree_.Read(L"Bin\\QOVA.exe"), "new program");
    EXPECT_EQ(tree_.Read(L"Bin\\Language\\de\\de_de.txt"), "Sprache");
    EXPECT_EQ(tree_.Read(L"Readme.txt"), "read me");
    EXPECT_EQ(tree_.Read(L"Data\\New\\Deep\\x.bin"), "x");
    EXPECT_EQ(tree_.Read(L"Data\\Mixed\\Sub\\y.bin"), "y");
    for (const UpdateFileEntry& entry : entries)
        EXPECT_FALSE(FileExists(entry.tempPath)) << Narrow(entry.tempPath);

    std::vector<std::wstring> expected = {L"ReplaceFiles Thread"};
    for (const UpdateFileEntry& entry : entries)
        expected.push_back(L"replace:[" + entry.tempPath + L"] TO [" + entry.installedPath + L"] ");
    EXPECT_EQ(LogMessages(), expected);
}

// Copies are moved into place, flushed 500 at a time ahead of their turn: across those stretches
// every file arrives whole and leaves the temporary folder, and one whose target is held keeps
// its copy there for a later run.
TEST_F(ReplaceFiles, ManyFilesAreMovedAndAHeldOneKeepsItsCopy) {
    constexpr size_t kFiles = 1200;
    constexpr size_t kHeld = 700; // in the second stretch
    std::vector<UpdateFileEntry> entries;
    for (size_t i = 0; i < kFiles; ++i) {
        entries.push_back(
            Entry(L"Data\\set" + std::to_wstring(i / 400) + L"\\f" + std::to_wstring(i) + L".txt"));
        ASSERT_TRUE(WriteFileMakingFolders(entries.back().tempPath, "new " + std::to_string(i)));
    }
    ASSERT_TRUE(tree_.Put(entries[kHeld].relativePath, "old"));
    UniqueFileHandle held = HoldWithoutSharing(entries[kHeld].installedPath);
    ASSERT_TRUE(held);
    // A move keeps the file's identity, a copy makes another: the copies must be moved.
    std::vector<std::optional<FileId>> copies;
    for (const UpdateFileEntry& entry : entries)
        copies.push_back(IdentifyFile(entry.tempPath));

    const std::vector<SinkMessage> messages = Run(entries);
    held.reset();
    ASSERT_EQ(Ids(messages), (std::vector<UINT>{WM_REPLACE_FILES_ERROR, WM_REPLACE_FILES_FINISH}));
    EXPECT_EQ(Paths(messages[0].files), std::vector<std::wstring>{entries[kHeld].relativePath});
    for (size_t i = 0; i < kFiles; ++i) {
        if (i == kHeld) {
            EXPECT_EQ(tree_.Read(entries[i].relativePath), "old");
            EXPECT_EQ(ReadFileBytes(entries[i].tempPath), "new " + std::to_string(i));
            continue;
        }
        EXPECT_EQ(tree_.Read(entries[i].relativePath), "new " + std::to_string(i));
        EXPECT_FALSE(FileExists(entries[i].tempPath)) << Narrow(entries[i].tempPath);
        ASSERT_TRUE(copies[i]);
        EXPECT_TRUE(IdentifyFile(entries[i].installedPath) == copies[i]) << i;
    }
    for (int set = 0; set < 3; ++set) {
        WIN32_FIND_DATAW found{};
        UniqueFindHandle search(FindFirstFileW(
            tree_.Path(L"Data\\set" + std::to_wstring(set) + L"\\*.updater-new").c_str(), &found));
        EXPECT_FALSE(search) << "a temporary copy was left";
    }
}

// A verified copy that is a hard link of another file, or a link to one, is copied, not moved:
// moved, the install would hold that link, or a name of a file its other owner can still write.
TEST_F(ReplaceFiles, ACopyReachedThroughALinkIsCopiedNotMoved) {
    TempDir outside;
    const std::wstring hardSource = outside.path() + L"hard.bin";
    const std::wstring softSource = outside.path() + L"soft.bin";
    ASSERT_TRUE(WriteFileBytes(hardSource, "hard new"));
    ASSERT_TRUE(WriteFileBytes(softSource, "soft new"));
    const UpdateFileEntry hard = Entry(L"Data\\hard.bin");
    const UpdateFileEntry soft = Entry(L"Data\\soft.bin");
    const UpdateFileEntry plain = Entry(L"Data\\plain.bin");
    ASSERT_TRUE(WriteFileMakingFolders(plain.tempPath, "plain new"));
    ASSERT_TRUE(CreateHardLinkW(hard.tempPath.c_str(), hardSource.c_str(), nullptr));
    ASSERT_EQ(RunHostCommand("ln -s " + ShellQuote(UnixPath(softSource)) + " " +
                             ShellQuote(UnixPath(soft.tempPath))),
              0);

    EXPECT_EQ(Ids(Run({hard, plain, soft})), std::vector<UINT>{WM_REPLACE_FILES_FINISH});
    EXPECT_EQ(tree_.Read(L"Data\\hard.bin"), "hard new");
    EXPECT_EQ(tree_.Read(L"Data\\soft.bin"), "soft new");
    EXPECT_EQ(tree_.Read(L"Data\\plain.bin"), "plain new");
    EXPECT_EQ(ReadFileBytes(softSource), "soft new") << "the link's target was deleted";
    // What the other names reach changes; the installed files do not.
    ASSERT_TRUE(WriteFileBytes(hardSource, "hard changed"));
    ASSERT_TRUE(WriteFileBytes(softSource, "soft changed"));
    EXPECT_EQ(tree_.Read(L"Data\\hard.bin"), "hard new");
    EXPECT_EQ(tree_.Read(L"Data\\soft.bin"), "soft new");
    // The hard link's name is gone; the Linux link stays, since under Wine its delete would take
    // what it points to, which the updater never wrote.
    for (const UpdateFileEntry& entry : {hard, plain})
        EXPECT_FALSE(FileExists(entry.tempPath)) << Narrow(entry.tempPath);
    EXPECT_EQ(ReadFileBytes(soft.tempPath), "soft changed");
}

// The executable of a running program: its processes, and only they, are ended and the copy
// is made again.
TEST_F(ReplaceFiles, RunningProgramIsEndedAndReplaced) {
    const UpdateFileEntry entry = Entry(L"Bin\\QOVA.exe");
    TempDir elsewhere;
    RunningProgram program(tree_.Path(L"Bin\\QOVA.exe"));
    RunningProgram again(tree_.Path(L"Bin\\QOVA.exe"));
    RunningProgram sameName(elsewhere.path() + L"QOVA.exe");
    ASSERT_TRUE(program.started() && again.started() && sameName.started());
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\QOVA.exe", "new program"));
    // What makes the first copy fail.
    ASSERT_FALSE(CopyFileW(entry.tempPath.c_str(), entry.installedPath.c_str(), FALSE));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    EXPECT_EQ(Ids(Run({entry})), std::vector<UINT>{WM_REPLACE_FILES_FINISH});
    EXPECT_EQ(tree_.Read(L"Bin\\QOVA.exe"), "new program");
    EXPECT_FALSE(FileExists(entry.tempPath));
    EXPECT_TRUE(program.WaitForExit(0));
    EXPECT_TRUE(again.WaitForExit(0));
    EXPECT_TRUE(sameName.Running());

    // No "replace:" record for the copy made after the kill.
    EXPECT_EQ(LogMessages(),
              (std::vector<std::wstring>{L"ReplaceFiles Thread",
                                         L"kill before replace : " + entry.installedPath}));
}

// A library in use stays in the temporary folder for a later run, named in the log, and is no
// failure of this run.
TEST_F(ReplaceFiles, LockedLibraryWaitsForALaterRun) {
    const UpdateFileEntry entry = Entry(L"Bin\\Codec.dll");
    ASSERT_TRUE(tree_.Put(L"Bin\\Codec.dll", "old library"));
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\Codec.dll", "new library"));
    const UniqueFileHandle held = HoldWithoutSharing(entry.installedPath);
    ASSERT_TRUE(held);

    EXPECT_EQ(Ids(Run({entry})), std::vector<UINT>{WM_REPLACE_FILES_FINISH});
    EXPECT_EQ(ReadFileBytes(entry.tempPath), "new library");
    const std::vector<LogFileRecord> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].level, "ERROR");
    EXPECT_EQ(log[1].lastError, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(log[1].text,
              L"Updater.exe Library not replaced, left for a later run : " + entry.installedPath);
}

// Every failure joins failedFiles in list order and is logged with its temporary copy; an
// extension in capitals is an ordinary file, so a running "RUN.EXE" is not ended, while ".exe"
// anywhere in the path gets the retry.
TEST_F(ReplaceFiles, FailuresKeepListOrder) {
    const std::vector<UpdateFileEntry> entries = {
        Entry(L"Bin\\missing.txt"),           // no temporary copy
        Entry(L"Bin\\RUN.EXE"),               // running
        Entry(L"Bin\\ok.txt"),                // installed
        Entry(L"Bin\\CODEC.DLL"),             // held by this test, like the two below
        Entry(L"Bin\\Tool.exe"),              // no process to end: the retry fails
        Entry(L"Bin\\tools.exe.d\\data.bin"), // retried like an executable
    };
    RunningProgram upper(tree_.Path(L"Bin\\RUN.EXE"));
    ASSERT_TRUE(upper.started());
    std::vector<UniqueFileHandle> held;
    for (size_t i = 1; i < entries.size(); ++i) {
        ASSERT_TRUE(WriteFileMakingFolders(entries[i].tempPath, "new"));
        if (i >= 3) {
            ASSERT_TRUE(tree_.Put(entries[i].relativePath, "old"));
            held.push_back(HoldWithoutSharing(tree_.Path(entries[i].relativePath)));
            ASSERT_TRUE(held.back());
        }
    }

    const std::vector<SinkMessage> messages = Run(entries);
    ASSERT_EQ(Ids(messages), (std::vector<UINT>{WM_REPLACE_FILES_ERROR, WM_REPLACE_FILES_FINISH}));
    const std::vector<std::wstring> failed = {L"Bin\\missing.txt", L"Bin\\RUN.EXE",
                                              L"Bin\\CODEC.DLL", L"Bin\\Tool.exe",
                                              L"Bin\\tools.exe.d\\data.bin"};
    EXPECT_EQ(Paths(messages[0].files), failed);
    EXPECT_EQ(Paths(messages[1].files), failed);
    EXPECT_EQ(messages[0].files[1].tempPath, entries[1].tempPath);
    EXPECT_EQ(tree_.Read(L"Bin\\ok.txt"), "new");
    EXPECT_TRUE(upper.Running());

    EXPECT_EQ(LogMessages(),
              (std::vector<std::wstring>{
                  L"ReplaceFiles Thread",
                  L"Error when replace file : " + entries[0].tempPath,
                  L"Error when replace file : " + entries[1].tempPath,
                  L"replace:[" + entries[2].tempPath + L"] TO [" + entries[2].installedPath + L"] ",
                  L"Error when replace file : " + entries[3].tempPath,
                  L"kill before replace : " + entries[4].installedPath,
                  L"Error when replace file after kill :" + entries[4].tempPath,
                  L"kill before replace : " + entries[5].installedPath,
                  L"Error when replace file after kill :" + entries[5].tempPath,
              }));
    for (const LogFileRecord& record : Log()) {
        const bool failure = record.text.find(L"Error when") != std::wstring::npos;
        EXPECT_EQ(record.level, failure ? "ERROR" : "INFO") << Narrow(record.text);
    }
}

// A library loaded by the program whose executable comes later in the list is installed once
// that program has been ended; one held by another program stays for a later run.
TEST_F(ReplaceFiles, LibraryOfAnEndedProgramIsInstalledAfterIt) {
    const std::string library = ReadFileBytes(ProbeLibrary());
    ASSERT_FALSE(library.empty());
    for (const wchar_t* name : {L"Bin\\Audio.dll", L"Bin\\Codec.dll"})
        ASSERT_TRUE(tree_.Put(name, library));
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\Audio.dll", "new audio"));
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\Codec.dll", "new codec"));
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\QOVA.exe", "new program"));
    TempDir elsewhere;
    RunningProgram qova(tree_.Path(L"Bin\\QOVA.exe"), 60000, tree_.Path(L"Bin\\Codec.dll"));
    RunningProgram player(elsewhere.path() + L"Player.exe", 60000, tree_.Path(L"Bin\\Audio.dll"));
    ASSERT_TRUE(qova.started() && player.started());
    const UpdateFileEntry audio = Entry(L"Bin\\Audio.dll");
    const UpdateFileEntry codec = Entry(L"Bin\\Codec.dll");
    const UpdateFileEntry program = Entry(L"Bin\\QOVA.exe");
    // What makes the first copy of each library fail.
    ASSERT_FALSE(CopyFileW(codec.tempPath.c_str(), codec.installedPath.c_str(), FALSE));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    // In byte order, as the manifest lists them: both libraries before the program.
    EXPECT_EQ(Ids(Run({audio, codec, program})), std::vector<UINT>{WM_REPLACE_FILES_FINISH});
    EXPECT_TRUE(qova.WaitForExit(0));
    EXPECT_EQ(tree_.Read(L"Bin\\QOVA.exe"), "new program");
    EXPECT_EQ(tree_.Read(L"Bin\\Codec.dll"), "new codec");
    EXPECT_FALSE(FileExists(codec.tempPath));
    EXPECT_TRUE(player.Running());
    EXPECT_EQ(tree_.Read(L"Bin\\Audio.dll"), library);
    EXPECT_EQ(ReadFileBytes(audio.tempPath), "new audio");

    EXPECT_EQ(LogMessages(),
              (std::vector<std::wstring>{
                  L"ReplaceFiles Thread", L"kill before replace : " + program.installedPath,
                  L"replace:[" + codec.tempPath + L"] TO [" + codec.installedPath + L"] ",
                  L"Library not replaced, left for a later run : " + audio.installedPath}));
    const std::vector<LogFileRecord> log = Log();
    EXPECT_EQ(log.back().level, "ERROR");
    EXPECT_EQ(log.back().lastError, ERROR_SHARING_VIOLATION);
}

// Every way an installation can end leaves the target old or new and whole, and no temporary
// copy beside it.
TEST_F(ReplaceFiles, InstallFileReplacesInOneStepOrNotAtAll) {
    RunningProgram running(tree_.Path(L"Bin\\Busy.exe"));
    ASSERT_TRUE(running.started());
    const std::string sleeper = tree_.Read(L"Bin\\Busy.exe");
    ASSERT_TRUE(tree_.Put(L"Bin\\old.txt", "old"));
    ASSERT_TRUE(tree_.Put(L"Bin\\held.txt", "old"));
    // A reader that lets others read, not write.
    const UniqueFileHandle held(CreateFileW(tree_.Path(L"Bin\\held.txt").c_str(), GENERIC_READ,
                                            FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    ASSERT_TRUE(tree_.PutTemp(L"new.bin", "new"));
    const std::wstring source = tree_.TempPath(L"new.bin");
    struct Case {
        const wchar_t* target;
        const wchar_t* source; // null: the new file
        bool installed;
        DWORD error;
        std::string after; // the target's bytes afterwards; empty: no file
    } cases[] = {
        {L"Bin\\old.txt", nullptr, true, 0, "new"},
        {L"Bin\\fresh.txt", nullptr, true, 0, "new"},
        {L"Bin\\held.txt", nullptr, false, ERROR_SHARING_VIOLATION, "old"},
        // A running program: in use, even where the rename alone would succeed (Wine).
        {L"Bin\\Busy.exe", nullptr, false, ERROR_SHARING_VIOLATION, sleeper},
        {L"Bin\\old2.txt", L"missing.bin", false, ERROR_FILE_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.target));
        const std::wstring target = tree_.Path(c.target);
        const Outcome installed = InstallFile(c.source ? tree_.TempPath(c.source) : source, target);
        EXPECT_EQ(installed.ok(), c.installed) << Narrow(installed.reason());
        EXPECT_EQ(installed.systemError(), c.installed ? 0u : c.error);
        EXPECT_EQ(FileExists(target) ? ReadFileBytes(target) : std::string(), c.after);
        EXPECT_FALSE(FileExists(target + kInstallTempSuffix));
    }
    EXPECT_TRUE(running.Running());

    // A copy of several blocks arrives whole.
    const std::string big = NoiseBytes(3 * 256 * 1024 + 5, 40);
    ASSERT_TRUE(tree_.PutTemp(L"big.bin", big));
    EXPECT_TRUE(InstallFile(tree_.TempPath(L"big.bin"), tree_.Path(L"Bin\\big.bin")).ok());
    EXPECT_TRUE(tree_.Read(L"Bin\\big.bin") == big);
    // A copy that cannot be written (a full disk: the temporary name is a link to Linux's
    // /dev/full) leaves the target as it was, with the write's error.
    const std::wstring full = tree_.Path(L"Bin\\old.txt") + kInstallTempSuffix;
    ASSERT_EQ(RunHostCommand("ln -s /dev/full " + ShellQuote(UnixPath(full))), 0);
    const Outcome refused = InstallFile(tree_.TempPath(L"big.bin"), tree_.Path(L"Bin\\old.txt"));
    EXPECT_EQ(refused.what(), Failure::CannotWrite);
    EXPECT_EQ(refused.systemError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(tree_.Read(L"Bin\\old.txt"), "new");
    EXPECT_FALSE(FileExists(full));
}

// Out of memory while the dropped files are removed ends the step with an ERROR record, the
// files it installed standing; a later run's check finds the rest again. The memory runs out
// for real: a removal whose install folder's name is 40 MiB long (its file's own path is
// short), in an address space left with 8 MiB.
TEST_F(ReplaceFiles, OutOfMemoryInTheRemovalsLeavesTheInstalledRelease) {
    ASSERT_TRUE(tree_.Put(L"Bin\\a.txt", "old"));
    ASSERT_TRUE(tree_.PutTemp(L"Bin\\a.txt", "new"));
    auto* worker = new CReplaceFileThread;
    worker->window = sink_.window();
    worker->filesToReplace = {Entry(L"Bin\\a.txt")};
    UpdateRemoval removal;
    removal.installDir = std::wstring(20 << 20, L'x');
    removal.relativePath = L"Bin\\gone.txt";
    removal.installedPath = tree_.Path(removal.relativePath);
    worker->filesToRemove = {std::move(removal)};
    {
        const AddressSpaceHog hog(8 << 20);
        EXPECT_TRUE(worker->Resume());
        EXPECT_TRUE(sink_.WaitFor(WM_REPLACE_FILES_FINISH, 30000));
    }
    const std::vector<SinkMessage> messages = sink_.Messages();
    EXPECT_EQ(Ids(messages), std::vector<UINT>{WM_REPLACE_FILES_FINISH});
    EXPECT_EQ(tree_.Read(L"Bin\\a.txt"), "new");
    const std::vector<std::wstring> log = LogMessages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(),
              L"Dropped files not all removed, out of memory: a later run removes them");
}

TEST_F(ReplaceFiles, LeftoversOfAnInstallationCutShortAreRemoved) {
    for (const wchar_t* name :
         {L"Bin\\QOVA.exe.updater-new", L"Bin\\a.TXT.UPDATER-NEW", L"Bin\\keep.updater-newer",
          L"Bin\\keep.txt", L"Bin\\sub.updater-new\\keep.txt", L"Data\\b.bin.updater-new"})
        ASSERT_TRUE(tree_.Put(name, "x"));
    RemoveInstallLeftovers({InstallDir() + L"Bin", InstallDir() + L"Bin\\", InstallDir() + L"Data",
                            InstallDir() + L"Missing"});
    EXPECT_FALSE(tree_.Exists(L"Bin\\QOVA.exe.updater-new"));
    EXPECT_FALSE(tree_.Exists(L"Bin\\a.TXT.UPDATER-NEW"));
    EXPECT_FALSE(tree_.Exists(L"Data\\b.bin.updater-new"));
    EXPECT_TRUE(tree_.Exists(L"Bin\\keep.updater-newer"));
    EXPECT_TRUE(tree_.Exists(L"Bin\\keep.txt"));
    EXPECT_TRUE(tree_.Exists(L"Bin\\sub.updater-new\\keep.txt"));
}

} // namespace
