// The make-manifest tool, run as a real process on real folders.

#include "tests/host/SignedImages.h"
#include "tests/host/ToolRun.h"
#include "tools/make-manifest/Signing.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"
#include "update/manifest/ManifestSignature.h"
#include "update/manifest/ManifestWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Digests of the RFC 1321 test suite, used as file contents.
const char kMd5Empty[] = "d41d8cd98f00b204e9800998ecf8427e";
// The MD5 of the three bytes "abc", the content of deep.txt in the round trip. The one-byte "a"
// and the empty file have their digests beside it, so expected checksums of the text files come
// from constants and not from the code under test.
const char kMd5Abc[] = "900150983cd24fb0d6963f7d28e17f72";
const char kMd5A[] = "0cc175b9c0f1b6a831c399e269772661";

using Result = ToolResult;

// The ground for the tool's tests. The test framework builds a new object for each test, so each
// one starts with its own scratch folder. The release lies one level below it, which leaves room
// beside the release for manifests, notes and objects: the tool refuses to write those inside the
// release.
struct MakeManifestTest : testing::Test {
    void SetUp() override {
        // A fatal failure here keeps the test body from running. That matters because an empty
        // scratch path would make the release the relative path "release", and several tests
        // delete that folder with remove_all.
        ASSERT_FALSE(scratch.path().empty());
        dir = scratch.path();
        release = dir / "release";
    }

    // The release of the round trip: the updater and the program, signed by the publisher,
    // awkward names, deep folders.
    void MakeRelease() {
        // An ASSERT in a helper leaves the helper and not the test that called it. When signing an
        // image fails, the test is marked as failed but goes on with a release that was never
        // filled, so the first message is the one to read.
        ASSERT_FALSE(Updater().empty());
        ASSERT_FALSE(Program().empty());
        WriteBytes(release / "Bin" / "Updater.exe", Updater());
        WriteBytes(release / "Bin" / "QOVA.exe", Program());
        // The name carries what XML must escape (&, <, >, the apostrophe) and what a URL must
        // escape (blank, %, &), so one file exercises both encodings. Its content is one byte,
        // "a".
        WriteBytes(release / "Data" / "R&D" / "it's <1> 100%.txt", "a");
        // The first literal is cut in two because a hex escape takes in all hex digits that
        // follow: written in one piece, \xB6 would swallow the d and e of "de". The file is empty,
        // which gives the manifest an entry of Size 0.
        WriteBytes(release /
                       fs::u8path("\xC3\x9Cnic\xC3\xB6"
                                  "de") /
                       fs::u8path("\xE6\x97\xA5\xE6\x9C\xAC.txt"),
                   "");
        WriteBytes(release / "a b" / "c d" / "e f" / "g h" / "deep.txt", "abc");
        // A folder without files gets no entry. The round trip expects five items for the five
        // files above, so this folder must leave no trace in the manifest.
        fs::create_directories(release / "empty folder");
    }

    // The tests call this again to work out the digests and sizes they expect, while the file on
    // disk came from an earlier call. That holds only as long as signing the same image gives the
    // same bytes each time; a signing time in the signature would break the comparisons.
    static std::string Updater() { return SignedImage(1, PkiDir(), "publisher"); }
    static std::string Program() { return SignedImage(2, PkiDir(), "publisher"); }

    Result Run(const std::vector<std::string>& args) { return RunMakeManifest(args, dir); }

    Result Generate(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {release.string(), "--url-base", "http://h/r"};
        args.insert(args.end(), more.begin(), more.end());
        return Run(args);
    }

    ScratchFolder scratch;
    fs::path dir, release;
};

// The whole way there and back: the tool writes a manifest of the awkward release, then the
// updater's own reader takes it apart and each item is compared with what the file on disk calls
// for.
TEST_F(MakeManifestTest, WritesWhatTheUpdaterReadsBack) {
    MakeRelease();
    // The notes begin with a UTF-8 byte order mark, which must not reach the Log text, while the
    // CRLF line ends, the empty line and the leading blanks must come through unchanged.
    WriteBytes(dir / "notes.txt", "\xEF\xBB\xBFQOVA 2.0\r\n\r\n  - faster\r\n");
    const Result result =
        Generate({"--log", (dir / "notes.txt").string(), "-o", (dir / "Info.xml").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");

    const std::string xml = ReadBytes(dir / "Info.xml");
    const Manifest manifest = ReadManifest(xml);
    // The reader passes over entries it would not apply, so a lost entry might look like a short
    // manifest. The report names what was dropped and must be empty here.
    EXPECT_TRUE(ReportManifest(xml).dropped.empty());
    EXPECT_TRUE(manifest.hasLog);
    EXPECT_EQ(manifest.logText, "QOVA 2.0\r\n\r\n  - faster\r\n");

    // The order is part of the expectation. The updater comes first although "QOVA.exe" sorts
    // before it; the rest follows in byte order, B (0x42), D (0x44), a (0x61), then the name that
    // starts with 0xC3. URLs are escaped byte by byte, so 0xC3 0x9C becomes %C3%9C.
    struct Expected {
        std::string path, url;
        long long size;
        std::string md5;
    } expected[] = {
        {"Bin\\Updater.exe", "http://h/r/Bin/Updater.exe", static_cast<long long>(Updater().size()),
         Md5Hex(Updater())},
        {"Bin\\QOVA.exe", "http://h/r/Bin/QOVA.exe", static_cast<long long>(Program().size()),
         Md5Hex(Program())},
        {"Data\\R&D\\it's <1> 100%.txt", "http://h/r/Data/R%26D/it%27s%20%3C1%3E%20100%25.txt", 1,
         kMd5A},
        {"a b\\c d\\e f\\g h\\deep.txt", "http://h/r/a%20b/c%20d/e%20f/g%20h/deep.txt", 3, kMd5Abc},
        {"\xC3\x9Cnic\xC3\xB6"
         "de\\\xE6\x97\xA5\xE6\x9C\xAC.txt",
         "http://h/r/%C3%9Cnic%C3%B6de/%E6%97%A5%E6%9C%AC.txt", 0, kMd5Empty},
    };
    // Fatal on purpose: the loop below reads expected[i] for each item, and more items than
    // expectations would run past the end of the array.
    ASSERT_EQ(manifest.items.size(), std::size(expected));
    for (std::size_t i = 0; i < manifest.items.size(); ++i) {
        const ManifestItem& item = manifest.items[i];
        EXPECT_EQ(item.isUpdater, i == 0);
        EXPECT_EQ(item.path, expected[i].path);
        EXPECT_EQ(item.url, expected[i].url);
        EXPECT_EQ(item.size, expected[i].size);
        EXPECT_EQ(item.checksum, expected[i].md5);
    }

    // Standard output gets the same bytes, run after run.
    const Result again = Generate({"--log", (dir / "notes.txt").string(), "--quiet"});
    // Both runs get the same release and notes, so any difference between the two manifests would
    // come from the tool itself, for example from the order in which the folder is read. With
    // --quiet a successful run also leaves standard error empty.
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, ReadBytes(dir / "Info.xml"));
    EXPECT_EQ(again.err, "");
}

// --rollout and --channel go to the root as given, and --check tells them, with the warning about
// updaters that do not read Rollout; a Rollout or a Channel the updater would not read as meant
// is a problem of --check, and generation writes none.
TEST_F(MakeManifestTest, RolloutAndChannelAreWrittenAndTold) {
    MakeRelease();
    const fs::path info = dir / "Info.xml";
    const Result made = Generate({"--rollout", "25", "--channel", "beta", "-o", info.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const ManifestReport report = ReportManifest(ReadBytes(info));
    // The share is kept as the text of the attribute and not as a number, which is why the
    // comparison is with "25". An absent Rollout is an empty optional, a different thing from an
    // empty text.
    EXPECT_EQ(report.manifest.rollout, std::optional<std::string>("25"));
    EXPECT_EQ(report.channel, std::optional<std::string>("beta"));
    EXPECT_NE(made.err.find("make-manifest: rollout: 25 % of the installs (those whose bucket, "
                            "drawn once from 0 to 99, is below 25); warning: Rollout holds only "
                            "for installs whose updater reads it, older updaters take the release "
                            "at once: release the updater that reads it at 100 % first"),
              std::string::npos)
        << made.err;
    EXPECT_NE(made.err.find("make-manifest: channel: beta (for the installs whose Config.ini says "
                            "Channel=beta; served at /QOVA/beta/Info.xml)"),
              std::string::npos)
        << made.err;

    // What --check says of rollout and channel goes to standard error as information and does not
    // count as a problem. The status therefore stays 0 although the text includes a warning.
    const Result checked = Run({"--check", info.string(), release.string()});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_NE(checked.err.find("make-manifest: rollout: 25 % of the installs"), std::string::npos)
        << checked.err;
    EXPECT_NE(checked.err.find("release the updater that reads it at 100 % first"),
              std::string::npos);
    EXPECT_NE(checked.err.find("make-manifest: channel: beta"), std::string::npos);

    // Without either: every install of the default channel, and no warning.
    ASSERT_EQ(Generate({"-o", info.string(), "--quiet"}).status, 0);
    const Result plain = Run({"--check", info.string(), release.string()});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_NE(plain.err.find("make-manifest: rollout: every install (no Rollout)"),
              std::string::npos)
        << plain.err;
    EXPECT_NE(plain.err.find("make-manifest: channel: the default one (no Channel; served at "
                             "/QOVA/Info.xml)"),
              std::string::npos)
        << plain.err;
    EXPECT_EQ(plain.err.find("warning: Rollout"), std::string::npos);
    // The lines about rollout and channel are progress notes too, so --quiet removes them, even
    // the ones that describe the defaults.
    EXPECT_EQ(Run({"--check", info.string(), release.string(), "--quiet"}).err, "");

    // A malformed --rollout writes nothing.
    fs::remove(info);
    // Status 2 stands for a command line the tool cannot accept, unlike 1 for a release or
    // manifest it refuses. Info.xml was left by the runs above and is deleted first, so that its
    // absence afterwards shows this run wrote nothing.
    const Result refused = Generate({"--rollout", "10%", "-o", info.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--rollout needs a share of the installs from 0 to 100"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(info));

    // A manifest made otherwise: --check says what the updater makes of its root.
    const fs::path plainInfo = dir / "plain.xml";
    ASSERT_EQ(Generate({"-o", plainInfo.string(), "--quiet"}).status, 0);
    // Each pair is an attribute to put on the root and the start of what --check must say. The
    // tool itself refuses to write a share like "10%", so the texts are edited by hand. The
    // reference &#10; stands for a line feed inside the value, and the report shows it as \x0A to
    // keep the message on one line.
    for (const auto& [root, said] : std::vector<std::pair<std::string, std::string>>{
             {"Rollout=\"10%\"", ": Rollout \"10%\" is not a share from 0 to 100 in plain "
                                 "decimal: the updater offers the release to no install"},
             {"Rollout=\" 5\"", ": Rollout \" 5\" is not a share from 0 to 100"},
             {"Rollout=\"1&#10;0\"", ": Rollout \"1\\x0A0\" is not a share from 0 to 100"},
             {"Channel=\"Beta\"", ": Channel \"Beta\" does not begin with a letter a-z: no install "
                                  "follows such a channel"}}) {
        SCOPED_TRACE(root);
        std::string xml = ReadBytes(plainInfo);
        // Replaces the five characters "<Info" by the same five and the attribute, which makes
        // "<Info Rollout=..." out of the root. The text is read again from plain.xml in each
        // round, so the attribute of one case does not pile up on the next.
        xml.replace(xml.find("<Info"), 5, "<Info " + root);
        WriteBytes(info, xml);
        const Result check = Run({"--check", info.string(), release.string()});
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find(info.string() + said), std::string::npos) << check.out;
    }
}

// An output that is no plain file is written, not replaced: "-o /dev/null", run as root, once
// renamed a plain file over the machine's /dev/null. A pipe stands in for it here.
TEST_F(MakeManifestTest, AnOutputThatIsNoFileIsWrittenNotReplaced) {
    MakeRelease();
    const fs::path pipe = dir / "pipe";
    // Mode 0600 gives the owner both ends of the pipe, which this process reads and the tool,
    // started by the same user, writes.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Its reading end open, so that the tool's open for writing does not wait; the manifest fits
    // the pipe's buffer.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const Result result = Generate({"-o", pipe.string(), "--quiet"});
    std::string read;
    char buffer[4096];
    // The tool has ended by now, so the pipe holds the whole manifest. The loop stops at 0, when
    // the data is used up and no writer is left, and also at -1, so a pipe that cannot be read
    // ends it instead of hanging the test.
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<size_t>(got));
    // Closed before the next ASSERT, because a fatal failure returns from the test at once and
    // would leave the descriptor open.
    close(reader);
    ASSERT_EQ(result.status, 0) << result.err;
    // symlink_status looks at the name itself without following a link. If the tool had renamed a
    // finished file over the output, a plain file would stand here instead of the pipe. Nor may a
    // file named pipe.part be left beside it.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_EQ(ReadManifest(read).items.size(), 5u);
    EXPECT_FALSE(fs::exists(dir / "pipe.part"));
}

// The special element is tied to the exact path Bin\Updater.exe, letter case included. One file
// here differs in case and the other in folder, so both must come out as ordinary entries. Both
// are signed images, so that nothing in their content gives the tool a reason to refuse them.
TEST_F(MakeManifestTest, UpdaterElementOnlyForBinUpdaterExe) {
    WriteBytes(release / "Bin" / "updater.exe", SignedImage(1, PkiDir(), "publisher"));
    WriteBytes(release / "Updater.exe", SignedImage(1, PkiDir(), "publisher"));
    const Result result = Generate({"--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Manifest manifest = ReadManifest(result.out);
    ASSERT_EQ(manifest.items.size(), 2u);
    EXPECT_FALSE(manifest.items[0].isUpdater);
    EXPECT_FALSE(manifest.items[1].isUpdater);
    EXPECT_EQ(result.out.find("<Updater"), std::string::npos);
    EXPECT_EQ(result.out.find("<Log"), std::string::npos);
}

TEST_F(MakeManifestTest, Refusals) {
    // One thing wrong with an otherwise good release. The prepare step may be null when the fault
    // lies in the options alone; it receives the fixture as an argument because the lambdas of the
    // table capture nothing. The message is matched as a part of standard error, so it may start
    // in the middle of a line after a path.
    struct Case {
        const char* name;
        std::function<void(MakeManifestTest&)> prepare;
        std::vector<std::string> args; // after RELEASE_DIR; --url-base http://h/r unless given
        std::string message;
    } cases[] = {
        {"a file of 2 GiB",
         [](MakeManifestTest& t) {
             WriteBytes(t.release / "Data" / "big.bin", "");
             // 2147483648 is 2 to the 31st, one more than the largest signed 32-bit number,
             // 2147483647, so this is the smallest size that must be refused. Setting the length
             // of an empty file avoids writing the bytes one by one.
             fs::resize_file(t.release / "Data" / "big.bin", 2147483648ULL);
         },
         {},
         "\"Data\\big.bin\": 2147483648 bytes; the manifest's Size is a signed 32-bit number, so "
         "a file must be smaller than 2 GiB"},
        {"a colon in a name",
         [](MakeManifestTest& t) { WriteBytes(t.release / "Bin" / "a:b.dll", "x"); },
         {},
         "\"Bin\\a:b.dll\": a path the updater would drop"},
        {"a device name",
         [](MakeManifestTest& t) { WriteBytes(t.release / "Bin" / "AUX.txt", "x"); },
         {},
         "\"Bin\\AUX.txt\": a path the updater would drop (it names a device)"},
        {"a device name as a folder",
         [](MakeManifestTest& t) { WriteBytes(t.release / "Data" / "com1" / "x.bin", "x"); },
         {},
         "\"Data\\com1\\x.bin\": a path the updater would drop (it names a device)"},
        {"a superscript device name",
         [](MakeManifestTest& t) { WriteBytes(t.release / "Bin" / "LPT\xC2\xB3", "x"); },
         {},
         "\"Bin\\LPT\xC2\xB3\": a path the updater would drop (it names a device)"},
        {"a folder of dots and blanks",
         [](MakeManifestTest& t) { WriteBytes(t.release / "Bin" / " ." / "QOVA.exe", "x"); },
         {},
         "\"Bin\\ .\\QOVA.exe\": a path the updater would drop (it has an empty or \".\" "
         "segment"},
        {"the updater's lock record",
         [](MakeManifestTest& t) { WriteBytes(t.release / "bin" / "UPDATERLOCK.DAT", "4\r\n"); },
         {},
         "\"bin\\UPDATERLOCK.DAT\": a path the updater would drop (it names the updater's lock "
         "record"},
        {"a folder in the lock record's place",
         [](MakeManifestTest& t) { WriteBytes(t.release / "Bin" / "UpdaterLock.dat" / "x", "x"); },
         {},
         "\"Bin\\UpdaterLock.dat\\x\": a path the updater would drop (it names the updater's "
         "lock record"},
        {"the updater's signature state",
         [](MakeManifestTest& t) { WriteBytes(t.release / "bin" / "SignatureState.DAT", "x"); },
         {},
         "\"bin\\SignatureState.DAT\": a path the updater would drop (it names its signature "
         "state or a path under it)"},
        {"a path under the updater's signature state",
         [](MakeManifestTest& t) {
             WriteBytes(t.release / "Bin" / "SignatureState.dat" / "x.txt", "x");
         },
         {},
         "\"Bin\\SignatureState.dat\\x.txt\": a path the updater would drop (it names its "
         "signature state or a path under it)"},
        {"a backslash in a name",
         [](MakeManifestTest& t) { WriteBytes(t.release / "..\\outside.dll", "x"); },
         {},
         "\"..\\outside.dll\": a backslash in a name, which the updater reads as a folder"},
        {"a name that is not UTF-8",
         [](MakeManifestTest& t) { WriteBytes(t.release / "caf\xE9.txt", "x"); },
         {},
         ": a name that is not valid UTF-8"},
        {"a link to a folder",
         [](MakeManifestTest& t) {
             // The target lies in the scratch folder beside the release, so the link leads out of
             // the tree that is being described.
             fs::create_directories(t.dir / "elsewhere");
             fs::create_directory_symlink(t.dir / "elsewhere", t.release / "Linked");
         },
         {},
         "\"Linked\": a link to a folder, which is not followed"},
        {"an ftp URL base",
         nullptr,
         {"--url-base", "ftp://h/r"},
         "--url-base \"ftp://h/r\": not an http:// or https:// URL"},
        {"a URL base without a scheme",
         nullptr,
         {"--url-base", "h/r"},
         "--url-base \"h/r\": not an http:// or https:// URL"},
        {"a URL base without a host",
         nullptr,
         {"--url-base", "https:///r"},
         "--url-base \"https:///r\": no host after the scheme"},
        {"a URL base with a query",
         nullptr,
         {"--url-base", "http://h/get?file="},
         "--url-base \"http://h/get?file=\": a query or fragment"},
        {"output inside the release",
         nullptr,
         {"-o", "@release/Info.xml"},
         "\": inside the release folder, where the manifest would name itself"},
        {"output inside the release by a detour",
         nullptr,
         {"-o", "@release/Bin/../Bin/Info.xml"},
         "\": inside the release folder, where the manifest would name itself"},
        {"a Log file that is not UTF-8",
         [](MakeManifestTest& t) {
             // 0xF6 and 0xDF are letters in Latin-1 but no valid UTF-8 sequence. The literal is
             // split before the e, which would otherwise be read as a further digit of the escape
             // \xDF.
             WriteBytes(t.dir / "notes.txt", "Gr\xF6\xDF"
                                             "e");
         },
         {"--log", "@notes.txt"},
         "notes.txt\": not UTF-8 text (or it holds a zero byte)"},
        {"an empty Log file",
         [](MakeManifestTest& t) { WriteBytes(t.dir / "notes.txt", " \r\n"); },
         {"--log", "@notes.txt"},
         "notes.txt\": empty or only white space; the updater would keep the previous "
         "UpdateLog.log"},
        {"a missing Log file", nullptr, {"--log", "@none.txt"}, "none.txt\": cannot be read"},
    };
    // Each case starts from a rebuilt release, because the bad file of the case before would still
    // be there and its message would mix with the new one. Files beside the release stay, but a
    // case that needs notes.txt writes it anew.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "release");
        MakeRelease();
        if (c.prepare)
            c.prepare(*this);
        std::vector<std::string> args = {release.string()};
        bool hasBase = false;
        for (std::string arg : c.args) {
            // A leading @ marks a path to be placed in the scratch folder. "@release/Info.xml"
            // matches "release/" at position 1, so the part from position 9, "Info.xml", goes
            // below the release; "@notes.txt" does not match and goes below the scratch folder
            // from position 1.
            if (arg[0] == '@')
                arg = (arg.compare(1, 8, "release/") == 0 ? release / arg.substr(9)
                                                          : dir / arg.substr(1))
                          .string();
            // Remembers whether the case brings its own URL base. The default is added only when
            // it does not, since the cases on bad URL bases must be judged by theirs alone.
            hasBase = hasBase || arg == "--url-base";
            args.push_back(arg);
        }
        if (!hasBase)
            args.insert(args.end(), {"--url-base", "http://h/r"});
        const Result result = Run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "") << "no manifest is written";
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // These two places are where the cases with an output inside the release point: directly,
        // and by the detour Bin/../Bin, which resolves to the Bin folder. A refusal must come
        // before anything is written there.
        EXPECT_FALSE(fs::exists(release / "Info.xml"));
        EXPECT_FALSE(fs::exists(release / "Bin" / "Info.xml"));
    }

    // Every problem is told at once, not only the first.
    fs::remove_all(dir / "release");
    MakeRelease();
    WriteBytes(release / "x:y", "");
    WriteBytes(release / "a\\b", "");
    // Three independent faults in one run: the colon in x:y, the backslash in a\b and the scheme
    // of the URL base. With one line for each, the tool must go on past the first fault and check
    // options and files alike.
    const Result both = Run({release.string(), "--url-base", "gopher://h"});
    EXPECT_EQ(Lines(both.err).size(), 3u) << both.err;
}

// Command lines that cannot be carried out whatever the files hold: nothing given, a missing
// option or value, a second folder, an unknown option, --check without a folder to compare, and
// --check mixed with an option of generation. Each must end with status 2 and the usage text.
TEST_F(MakeManifestTest, WrongUsage) {
    MakeRelease();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {release.string()},
        {release.string(), "--url-base"},
        {release.string(), release.string(), "--url-base", "http://h"},
        {release.string(), "--url-base", "http://h", "--verbose"},
        {"--check", "Info.xml"},
        {"--check", "Info.xml", release.string(), "--url-base", "http://h"},
    };
    for (const std::vector<std::string>& args : cases) {
        const Result result = Run(args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("usage: make-manifest"), std::string::npos);
    }
    // Here the form of the command is right and only the folder turns out to be a file. That is a
    // fault of the input, so the status is 1 and not 2.
    EXPECT_EQ(Run({release.string() + "/Bin/QOVA.exe", "--url-base", "http://h"}).status, 1);
}

// The manifest describes the release as it was; then one thing in the folder changes and --check
// must tell exactly that. The number of lines is compared as well as their beginnings, so an
// additional complaint fails the test like a missing one.
TEST_F(MakeManifestTest, CheckFindsWhatDiffers) {
    struct Case {
        const char* name;
        std::function<void(MakeManifestTest&)> change;
        std::vector<std::string> report; // the start of each line
    } cases[] = {
        {"nothing changed", nullptr, {}},
        {"a changed byte",
         [](MakeManifestTest& t) {
             // The new content has the same length as the old, one byte, so no line about the Size
             // may appear, only the one about the digest.
             WriteBytes(t.release / "Data" / "R&D" / "it's <1> 100%.txt", "b");
         },
         {"\"Data\\R&D\\it's <1> 100%.txt\": Checksum \"0cc175b9c0f1b6a831c399e269772661\", but "
          "the file's MD5 is 92eb5ffee6ae2fec3ad71c777531578f"}},
        {"a changed byte in a signed program",
         [](MakeManifestTest& t) {
             std::string changed = Program();
             // One byte inside the code of a signed program breaks two separate checks: the
             // manifest's digest of the file, and the signature over the image. The length stays
             // the same, so two lines are expected and none about the Size.
             changed[kImageCodeOffset + 1] = 'x';
             WriteBytes(t.release / "Bin" / "QOVA.exe", changed);
         },
         {"\"Bin\\QOVA.exe\": Checksum \"" + Md5Hex(Program()) + "\", but the file's MD5 is ",
          "\"Bin\\QOVA.exe\": its signature does not verify over the file, which changed after "
          "it was signed (its image digest is "}},
        {"a missing file",
         [](MakeManifestTest& t) { fs::remove(t.release / "Data" / "R&D" / "it's <1> 100%.txt"); },
         {"\"Data\\R&D\\it's <1> 100%.txt\": missing from the release folder"}},
        {"an extra file",
         [](MakeManifestTest& t) { WriteBytes(t.release / "Bin" / "new.dll", "x"); },
         {"\"Bin\\new.dll\": in the release folder, but not in the manifest"}},
        {"a longer file",
         [](MakeManifestTest& t) { WriteBytes(t.release / "a b/c d/e f/g h/deep.txt", "abcd"); },
         {"\"a b\\c d\\e f\\g h\\deep.txt\": Size 3, but the file has 4 bytes",
          "\"a b\\c d\\e f\\g h\\deep.txt\": Checksum \"900150983cd24fb0d6963f7d28e17f72\", but "
          "the file's MD5 is e2fc714c4727ee9395f324cd2e7f331f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(release);
        MakeRelease();
        // The manifest has to be written before the change below. Made afterwards it would
        // describe the changed folder, and --check would have nothing to find there for most of
        // the cases.
        ASSERT_EQ(Generate({"-o", (dir / "Info.xml").string(), "--quiet"}).status, 0);
        if (c.change)
            c.change(*this);
        const Result result = Run({"--check", (dir / "Info.xml").string(), release.string()});
        EXPECT_EQ(result.status, c.report.empty() ? 0 : 1);
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_EQ(lines.size(), c.report.size()) << result.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].compare(0, c.report[i].size(), c.report[i]), 0) << lines[i];
        const std::size_t problems = c.report.size();
        // The 5 counts the entries of the manifest, not the files found, so it stays the same when
        // a file is missing or an extra one appears. The second number must equal the lines
        // reported, with the singular for exactly one: "1 problem" but "0 problems".
        EXPECT_NE(result.err.find("5 entries checked, " + std::to_string(problems) +
                                  (problems == 1 ? " problem\n" : " problems\n")),
                  std::string::npos)
            << result.err;
    }
}

TEST_F(MakeManifestTest, CheckReportsWhatTheUpdaterWouldDrop) {
    WriteBytes(release / "Bin" / "QOVA.exe", "abc");
    const std::string sum = kMd5Abc;
    WriteBytes(
        dir / "Info.xml",
        "<Info>\n"
        "<File Path=\"Bin/QOVA.exe\" Url=\"http://h/Bin/QOVA.exe\" Size=\"3\" Checksum=\"" +
            sum +
            " \"/>\n"
            "<File Path=\"..\\outside.dll\" Url=\"http://h/x\" Checksum=\"" +
            sum +
            "\"/>\n"
            "<file Path=\"Bin\\QOVA.exe\" Checksum=\"" +
            sum +
            "\"/>\n"
            "<File Path=\"Bin\\QOVA.exe\" Size=\"3\" Checksum=\"" +
            kMd5Abc +
            "\"/>\n"
            "<File Path=\"Bin\\QOVA.exe\" Url=\"http://h/Bin/QOVA.exe\" Size=\"3\" Checksum=\"" +
            kMd5Abc +
            "\"/>\n"
            "</Info>\n"
            "<Notes>\n");
    const Result result =
        Run({"--check", (dir / "Info.xml").string(), release.string(), "--quiet"});
    EXPECT_EQ(result.status, 1);
    const std::string manifest = (dir / "Info.xml").string();
    // The order is fixed: first what the reader drops, by line, then the faults of single entries,
    // then the code signature. Three entries were read that name the same program, with a slash or
    // a backslash, yet the signature line comes once, with the path as the first of them spells
    // it.
    EXPECT_EQ(
        Lines(result.out),
        (std::vector<std::string>{
            manifest + ":3: File: Path \"..\\outside.dll\" does not stay inside the install "
                       "folder",
            manifest + ":4: file: not an element the updater reads",
            manifest + ":8: Notes: only the first element of the document is read",
            manifest + ":9: XML: Error reading end tag at column 1; nothing after it is read",
            "\"Bin/QOVA.exe\": Checksum \"900150983cd24fb0d6963f7d28e17f72 \", but the file's "
            "MD5 is 900150983cd24fb0d6963f7d28e17f72",
            "\"Bin\\QOVA.exe\": no Url, so the updater cannot download it",
            "\"Bin/QOVA.exe\": not a Windows program or library (no MZ header), so it carries no "
            "code signature; the updater refuses it",
        }));
    EXPECT_EQ(result.err, "");
}

// The updater reads nothing of a manifest whose root element is not closed.
TEST_F(MakeManifestTest, CheckReportsARootThatIsNotClosed) {
    // The file itself agrees with its entry in size and digest, so what the report says can only
    // come from the unclosed root.
    WriteBytes(release / "Bin" / "QOVA.exe", "abc");
    WriteBytes(dir / "Info.xml",
               "<Info>\n<File Path=\"Bin\\QOVA.exe\" Url=\"http://h/Bin/QOVA.exe\" "
               "Size=\"3\" Checksum=\"" +
                   std::string(kMd5Abc) + "\"/>\n");
    const Result result =
        Run({"--check", (dir / "Info.xml").string(), release.string(), "--quiet"});
    EXPECT_EQ(result.status, 1);
    const std::string manifest = (dir / "Info.xml").string();
    // As nothing below the root counts, the one good entry is lost with it. The program is
    // therefore reported as a file the manifest does not name, and no line speaks of its missing
    // signature.
    EXPECT_EQ(Lines(result.out),
              (std::vector<std::string>{
                  manifest + ":1: Info: the root element is not closed: the updater reads "
                             "nothing of it",
                  manifest + ":3: XML: Error reading end tag at column 1; nothing after it is read",
                  "\"Bin\\QOVA.exe\": in the release folder, but not in the manifest",
              }));
}

TEST_F(MakeManifestTest, ProgressOnStandardErrorUnlessQuiet) {
    MakeRelease();
    Result result = Generate();
    ASSERT_EQ(result.status, 0);
    // The number of files is exact, while the time and the speed vary from run to run. That is why
    // the test fixes only the beginning of the line and the unit at its end.
    EXPECT_EQ(result.err.find("make-manifest: hashed 5 files, 0.0 MiB in "), 0u) << result.err;
    EXPECT_NE(result.err.find(" MiB/s\n"), std::string::npos);

    result = Generate({"--quiet"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

// The updater reads at most 16 MiB of a manifest and refuses a longer one whole: the check
// refuses what the updater refuses, and the tool writes none.
TEST_F(MakeManifestTest, ManifestsLongerThanTheUpdaterReads) {
    // 16777216 bytes. The limit is inclusive: a manifest of exactly this size passes, and one byte
    // more is refused.
    const std::size_t limit = 16 * 1024 * 1024;
    MakeRelease();
    const fs::path manifest = dir / "Info.xml";
    ASSERT_EQ(Generate({"-o", manifest.string(), "--quiet"}).status, 0);
    const std::string xml = ReadBytes(manifest);
    // A comment after the root pads it; the updater reads it as the same manifest.
    auto padded = [&](std::size_t size) {
        // The comment costs 8 bytes besides its filling: four for its opening, three for its end
        // and one for the line feed. With those taken off, the result has exactly the size asked
        // for. The size must be at least that of the manifest plus 8, as the unsigned subtraction
        // would otherwise wrap round to a huge number.
        return xml + "<!--" + std::string(size - xml.size() - 8, 'x') + "-->\n";
    };
    WriteBytes(manifest, padded(limit));
    Result result = Run({"--check", manifest.string(), release.string(), "--quiet"});
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    WriteBytes(manifest, padded(limit + 1));
    result = Run({"--check", manifest.string(), release.string(), "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // A manifest that is too long is an error on the file as a whole, not a problem found in it.
    // The message therefore goes to standard error, standard output stays empty, and --quiet does
    // not hold it back.
    EXPECT_EQ(result.err, "make-manifest: \"" + manifest.string() +
                              "\": longer than 16 MiB, the most the updater reads of a manifest\n");

    // A Log text long enough to carry the manifest past the limit, and one that is past it.
    const fs::path notes = dir / "notes.txt", out = dir / "Long.xml";
    // With the line feed the notes have limit - 1 bytes, so they are within the limit when read.
    // Only the manifest built around them exceeds it, which reaches the check on the finished
    // text.
    WriteBytes(notes, std::string(limit - 2, 'a') + "\n");
    result = Generate({"--log", notes.string(), "-o", out.string(), "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find("make-manifest: the manifest would be "), 0u) << result.err;
    EXPECT_NE(result.err.find(" bytes, longer than 16 MiB, the most the updater reads of a "
                              "manifest: give fewer earlier releases, a shorter --log, or publish "
                              "fewer files\n"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(out));
    // Now the notes alone have limit + 1 bytes, so the refusal names the --log file and not the
    // size of the manifest.
    WriteBytes(notes, std::string(limit, 'a') + "\n");
    result = Generate({"--log", notes.string(), "-o", out.string(), "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("--log \"" + notes.string() + "\": longer than 16 MiB"),
              std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(out));
}

// Signing with the test PKI of the host build (tools/make-test-pki.sh).
struct SignedManifestTest : MakeManifestTest {
    // TEST_PKI_DIR is set by the build, not by this code. The test certificates and their keys lie
    // in that folder side by side, told apart by the ending: .crt, .key and .chain.crt.
    static std::string Pki(const std::string& name) {
        return std::string(TEST_PKI_DIR) + "/" + name;
    }
    // Signs as the publisher, with the intermediate certificates from the chain file. It goes
    // through Generate, so the release and the URL base are already set; further options such as
    // --serial or -o come last. Since --quiet is included, standard error holds nothing but
    // errors.
    Result Sign(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {
            "--sign",  Pki("publisher.crt"),       "--key",  Pki("publisher.key"),
            "--chain", Pki("publisher.chain.crt"), "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return Generate(args);
    }
    // The strictest form of the check: given the test root, it follows the signer's chain to its
    // end as well as verifying the signature over the bytes.
    Result CheckAgainstRoot(const fs::path& manifest) {
        return Run({"--check", manifest.string(), release.string(), "--trust", Pki("root.crt"),
                    "--quiet"});
    }
};

TEST_F(SignedManifestTest, RoundTripAndTamperedCopies) {
    MakeRelease();
    const fs::path info = dir / "Info.xml";
    const Result made = Sign({"--serial", "42", "-o", info.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string xml = ReadBytes(info);

    // What the updater reads: the serial, a Sha256 for every file, the signature last.
    const Manifest manifest = ReadManifest(xml);
    EXPECT_TRUE(ReportManifest(xml).dropped.empty());
    EXPECT_EQ(manifest.serial, std::optional<std::string>("42"));
    // Keyed by the content of a file, not by its path, so each item can be looked up with the
    // bytes read from the release. The three short texts have their digests written out; those of
    // the images are computed from the same bytes.
    const std::map<std::string, std::string> sha256 = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"a", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Updater(), Sha256Hex(Updater())},
        {Program(), Sha256Hex(Program())},
    };
    ASSERT_EQ(manifest.items.size(), 5u);
    for (const ManifestItem& item : manifest.items) {
        std::string path = item.path;
        // Manifest paths use backslashes, which are ordinary characters in a name on the host, so
        // they must become slashes before the file can be opened. The lookup by at() throws when
        // the bytes are not one of the five known contents, which also fails the test.
        std::replace(path.begin(), path.end(), '\\', '/');
        EXPECT_EQ(item.sha256, sha256.at(ReadBytes(release / fs::u8path(path)))) << item.path;
    }
    const ManifestSignature signature = FindManifestSignature(xml);
    ASSERT_EQ(signature.form, ManifestSignature::Form::Present);
    // The signature covers the text from the first byte up to the comment that holds it. This
    // manifest has no other comment, so the first "<!--" marks that border.
    EXPECT_EQ(signature.signedLength, xml.find("<!--"));
    EXPECT_EQ(xml.compare(signature.signedLength, 16, "<!-- signature:\n"), 0);

    Result checked = CheckAgainstRoot(info);
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(checked.out, "");
    // Without a root the signature over the bytes is still checked; the chain is not.
    checked = Run({"--check", info.string(), release.string()});
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_NE(checked.err.find("signed by /O=Updater Test Publisher/CN=Updater Test Publisher; "
                               "its chain is not checked without --trust ROOT.pem"),
              std::string::npos)
        << checked.err;

    const std::string prefix = (dir / "tampered.xml").string() + ": signature: ";
    std::string changedBody = xml;
    // Serial=" takes 8 characters, so this is the first digit and 42 becomes 32. The document
    // stays well formed and its entries stay right, so the signature is what has to give the
    // change away.
    changedBody[xml.find("Serial=\"42\"") + 8] = '3';
    std::string changedSignature = xml;
    // Starting the search 6 characters before the end passes over the closing of the comment, and
    // going back 10 more from the line feed lands within the signature's text. Choosing between A
    // and B makes sure the character really changes: an A becomes B, and anything else becomes A.
    const std::size_t inSignature = xml.rfind('\n', xml.size() - 6) - 10;
    changedSignature[inSignature] = changedSignature[inSignature] == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        std::string text;
        // Only the case of another root varies this. There the manifest is untouched and the
        // signature verifies, but the chain ends in a root that is not the one given.
        std::string trust; // the root given
        std::string line;  // part of the report's first line
    } tampered[] = {
        {"a changed byte in the signed part", changedBody, "root.crt",
         prefix + "the signature does not verify"},
        {"a changed byte in the signature", changedSignature, "root.crt",
         prefix + "the signature does not verify"},
        {"another root", xml, "selfsigned.crt",
         prefix + "the signer's certificate is not trusted for code signing: the chain does not "
                  "end in a trusted root (it ends in /O=Updater Test/CN=Updater Test Root CA, not "
                  "a trusted root)"},
        {"the signature stripped", xml.substr(0, signature.signedLength), "root.crt",
         prefix + "not signed"},
        {"a comment after the signature", xml + "<!-- x -->", "root.crt",
         prefix + "the signature comment is not the last node of the document"},
    };
    for (const auto& t : tampered) {
        SCOPED_TRACE(t.name);
        WriteBytes(dir / "tampered.xml", t.text);
        const Result result = Run({"--check", (dir / "tampered.xml").string(), release.string(),
                                   "--trust", Pki(t.trust), "--quiet"});
        EXPECT_EQ(result.status, 1);
        ASSERT_FALSE(Lines(result.out).empty());
        // Only the first line is compared, so a tampered copy may cause further lines below it.
        EXPECT_EQ(Lines(result.out)[0].find(t.line), 0u) << result.out;
    }

    // A file changed after signing: its Sha256 is reported beside its MD5.
    WriteBytes(release / "Bin" / "QOVA.exe", "message digesT");
    // The manifest is still the genuine one, so its signature holds and the fault lies with the
    // file. The program is no longer an image either, so other lines appear too, and the test
    // looks for the digest line anywhere in the report.
    const Result changedFile = CheckAgainstRoot(info);
    EXPECT_EQ(changedFile.status, 1);
    EXPECT_NE(changedFile.out.find("\"Bin\\QOVA.exe\": Sha256 \"" + sha256.at(Program()) +
                                   "\", but the file's SHA-256 is "),
              std::string::npos)
        << changedFile.out;
}

TEST_F(SignedManifestTest, SerialIsTheUtcTimeUnlessGiven) {
    MakeRelease();
    // The tool takes its time somewhere between these two readings of the clock. Each second from
    // the first to the last is accepted, so a run that crosses into the next second does not fail.
    const std::time_t before = std::time(nullptr);
    const Result made = Sign();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::optional<std::string> serial = ReadManifest(made.out).serial;
    ASSERT_TRUE(serial);
    std::vector<std::string> allowed;
    for (std::time_t t = before; t <= after; ++t) {
        char text[16];
        // Fourteen digits, from the year down to the second, and the closing zero need 15 of the
        // 16 bytes. As the width is fixed, a later time gives a larger number. gmtime makes it
        // UTC, so the result does not depend on the machine's time zone.
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", std::gmtime(&t));
        allowed.push_back(text);
    }
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), *serial), allowed.end()) << *serial;
}

// The statuses divide the cases: 1 when the options fit together but what they name is unsuitable,
// such as a key of another certificate or a serial with letters, and 2 when options are combined
// in a way that makes no sense before any file is opened.
TEST_F(SignedManifestTest, Refusals) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"a key that does not match the certificate",
         {"--sign", Pki("publisher.crt"), "--key", Pki("other.key")},
         1,
         "--key \"" + Pki("other.key") + "\": the key does not belong to the certificate"},
        {"a certificate without the code-signing use",
         {"--sign", Pki("localhost.crt"), "--key", Pki("localhost.key")},
         1,
         "--sign \"" + Pki("localhost.crt") +
             "\": the updater refuses this certificate: the signer's certificate is not for code "
             "signing (/CN=localhost): issue the signing certificate again with "
             "extendedKeyUsage=codeSigning"},
        {"no certificate",
         {"--sign", Pki("none.crt"), "--key", Pki("publisher.key")},
         1,
         "no PEM certificate in it"},
        {"a key file that holds a certificate",
         {"--sign", Pki("publisher.crt"), "--key", Pki("publisher.crt")},
         1,
         "no PEM private key in it"},
        {"a serial with letters",
         {"--sign", Pki("publisher.crt"), "--key", Pki("publisher.key"), "--serial", "12a"},
         1,
         "--serial \"12a\": not a decimal number"},
        {"--sign without --key", {"--sign", Pki("publisher.crt")}, 2, "go together"},
        {"--serial without --sign", {"--serial", "5"}, 2, "go with --sign"},
        {"--trust without --check or --sign",
         {"--trust", Pki("root.crt")},
         2,
         "goes with --check or --sign"},
    };
    // One release serves all the cases, unlike in the test of the refused releases: the cases
    // differ only in their options, and nothing here changes the folder in between.
    MakeRelease();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = Generate(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// The updater applies a Remove only from a signed manifest, and none of a file that an entry of
// the same manifest names as Windows opens it: the check reports each Remove it would ignore.
TEST_F(SignedManifestTest, CheckReportsTheRemovesTheUpdaterIgnores) {
    std::vector<std::string> problems, notes;
    // The manifests of this test are written by hand, as they need Remove elements, so the test
    // signs them itself with the same functions as the tool. The problems found while loading
    // explain a failure in the assertion below.
    const SigningIdentityPtr identity = LoadSigningIdentity(
        {Pki("publisher.crt"), Pki("publisher.key"), Pki("publisher.chain.crt")}, nullptr, problems,
        notes);
    ASSERT_TRUE(identity) << (problems.empty() ? "" : problems[0]);
    WriteBytes(release / "Data" / "a.txt", "abc");
    const std::string file = "<File Path=\"Data\\a.txt\" Url=\"http://h/a\" Size=\"3\" "
                             "Checksum=\"" +
                             std::string(kMd5Abc) + "\"/>\n";
    // Names a file that the release does not hold, as a Remove is meant to. In a signed manifest
    // it must cause no line at all.
    const std::string gone =
        "<Remove Path=\"Data\\gone.txt\" Checksum=\"" + std::string(kMd5A) + "\"/>\n";
    // Differs from the entry's Data\a.txt in letter case and in the kind of slash. On Windows both
    // names open the same file, so comparing the plain texts would miss that the Remove aims at a
    // file the manifest also installs.
    const std::string named =
        "<Remove Path=\"data/A.TXT\" Checksum=\"" + std::string(kMd5Abc) + "\"/>\n";
    const fs::path manifest = dir / "Info.xml";
    const std::string shown = manifest.string() + ": ";
    const std::string namedLine = shown + "Remove \"data/A.TXT\": an entry of the manifest names "
                                          "the file, so the updater ignores the Remove";
    const struct {
        const char* name;
        std::string removes;
        bool sign;
        // The complete report, compared line by line. In the last case both rules are broken: the
        // count takes in both elements, including the one an entry names, and that one is reported
        // again for its own fault.
        std::vector<std::string> report;
    } cases[] = {
        {"signed", gone, true, {}},
        {"not signed",
         gone,
         false,
         {shown + "1 Remove element, but the manifest is not signed: the updater ignores it"}},
        {"signed, of a file an entry names", gone + named, true, {namedLine}},
        {"neither",
         named + gone,
         false,
         {shown + "2 Remove elements, but the manifest is not signed: the updater ignores them",
          namedLine}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml = "<Info Serial=\"7\">\n" + file + c.removes + "</Info>\n";
        if (c.sign) {
            std::string problem;
            // The signature is made over the finished text and the comment is appended afterwards.
            // Any change to the text between these two steps would make the signature fail to
            // verify.
            const std::optional<std::string> der = SignManifestBytes(xml, *identity, problem);
            ASSERT_TRUE(der) << problem;
            xml += MakeSignatureComment(*der);
        }
        WriteBytes(manifest, xml);
        // Checked without --trust, so the signature over the bytes counts but the chain is not
        // judged. --quiet keeps the note about that off standard error.
        const Result result = Run({"--check", manifest.string(), release.string(), "--quiet"});
        EXPECT_EQ(result.status, c.report.empty() ? 0 : 1) << result.err;
        EXPECT_EQ(Lines(result.out), c.report);
    }
}

// The objects of a content-addressed release: name -> bytes.
std::map<std::string, std::string> Objects(const fs::path& folder) {
    // Keys are paths relative to the folder, with forward slashes, such as "ba/" followed by the
    // full digest. That is the same form as the end of an object's URL, so the two can be compared
    // directly. The walk throws if the folder does not exist.
    std::map<std::string, std::string> objects;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            objects[entry.path().lexically_relative(folder).generic_string()] =
                ReadBytes(entry.path());
    return objects;
}

// The digest of "abc" is also the name of the object that holds it, in the subfolder "ba" named
// after its first two digits. The tests reach into the objects folder with it to remove or damage
// that object.
const char kSha256Abc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Objects are named by the digest of their bytes, so equal files share one and a new release adds
// only what is new. The test publishes twice into the same folder and compares the folder's
// content after each run.
TEST_F(MakeManifestTest, TwoReleasesShareOneObjectsFolder) {
    const fs::path objects = dir / "server" / "objects";
    const std::string base = "https://cdn.example/QOVA/objects";
    MakeRelease();
    WriteBytes(release / "Data" / "copy.txt", "abc"); // six files, two of them "abc"
    Result result = Run({release.string(), "--url-base", base, "--objects", objects.string(), "-o",
                         (dir / "Info-1.xml").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // Six files but five different contents: copy.txt and deep.txt both hold "abc", so the second
    // of them finds its object in place and counts as already there.
    EXPECT_NE(result.err.find("objects: 5 added (0.0 MiB), 1 already there\n"), std::string::npos)
        << result.err;
    const Manifest first = ReadManifest(ReadBytes(dir / "Info-1.xml"));
    ASSERT_EQ(first.items.size(), 6u);
    EXPECT_EQ(first.items[0].path, "Bin\\Updater.exe");
    const std::string updaterSha256 = Sha256Hex(Updater());
    EXPECT_EQ(first.items[0].url, base + "/" + updaterSha256.substr(0, 2) + "/" + updaterSha256);
    EXPECT_EQ(first.items[0].checksum, Md5Hex(Updater())); // the updater still checks the MD5
    const auto firstObjects = Objects(objects);
    EXPECT_EQ(firstObjects.size(), 5u);
    // Every Url names an object holding exactly the file's bytes.
    for (const ManifestItem& item : first.items) {
        std::string path = item.path;
        std::replace(path.begin(), path.end(), '\\', '/');
        // Cuts the URL base and the slash after it from the address, which leaves the name in the
        // form the map uses as its key.
        const std::string name = item.url.substr(base.size() + 1);
        ASSERT_EQ(firstObjects.count(name), 1u) << item.url;
        EXPECT_EQ(firstObjects.at(name), ReadBytes(release / fs::u8path(path))) << item.path;
    }
    // Kept to show later that an object already present is left alone. Equal bytes alone would not
    // tell whether the second run had written it again.
    const auto writeTime = fs::last_write_time(objects / "ba" / kSha256Abc);

    // The next release: one file changed, one added; the rest is neither copied nor changed.
    WriteBytes(release / "Data" / "R&D" / "it's <1> 100%.txt", "QOVA 2");
    WriteBytes(release / "Data" / "new.txt", "new");
    result = Run({release.string(), "--url-base", base, "--objects", objects.string(), "-o",
                  (dir / "Info-2.xml").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    // The release now has seven files. The changed text and the new one bring 2 objects; the
    // updater, the program, the empty file and the two copies of "abc" make up the 5 already
    // there. The folder grows from 5 to 7 objects because the object of the old text stays for the
    // first release.
    EXPECT_NE(result.err.find("objects: 2 added (0.0 MiB), 5 already there\n"), std::string::npos)
        << result.err;
    auto secondObjects = Objects(objects);
    EXPECT_EQ(secondObjects.size(), 7u);
    EXPECT_EQ(secondObjects["87/87c3868a972813f730a1ffdf56c55f529c6be1c67c34c5b0eaf8c9c62bb00c3b"],
              "QOVA 2");
    EXPECT_EQ(secondObjects["11/11507a0e2f5e69d5dfa40a62a1bd7b6ee57e6bcd85c67c9b8431b36fff21c437"],
              "new");
    for (const auto& [name, bytes] : firstObjects)
        EXPECT_EQ(secondObjects[name], bytes) << "the first release still works: " << name;
    EXPECT_EQ(fs::last_write_time(objects / "ba" / kSha256Abc), writeTime);
    EXPECT_EQ(Run({"--check", (dir / "Info-2.xml").string(), release.string(), "--quiet"}).status,
              0);
    // What the clients will fetch: both releases' objects, whole.
    for (const char* manifest : {"Info-1.xml", "Info-2.xml"}) {
        // No release folder is given here: with --objects the check takes the published objects in
        // its place. That is why the first manifest can still be checked, though the release
        // folder has meanwhile become the second release.
        const Result check =
            Run({"--check", (dir / manifest).string(), "--objects", objects.string()});
        EXPECT_EQ(check.status, 0) << manifest << ": " << check.out;
        EXPECT_NE(check.err.find("make-manifest: hashed "), std::string::npos) << check.err;
    }
}

// The objects folder checked as the clients will fetch it: every object the manifest names is
// there, holding the bytes of its name, of the item's size and digests; a program's object also
// passes the code signature test.
TEST_F(MakeManifestTest, CheckOfTheObjectsFolder) {
    const fs::path objects = dir / "objects";
    const std::string abcObject = std::string("ba/") + kSha256Abc;
    struct Case {
        // The change is made after publishing, to the objects folder or to the manifest, and may
        // be null. The release folder plays no part in the check that follows.
        const char* name;
        std::function<void(MakeManifestTest&)> change; // after the manifest was made
        std::vector<std::string> report;               // the start of each line
    } cases[] = {
        {"as published", nullptr, {}},
        {"an object missing",
         [](MakeManifestTest& t) { fs::remove(t.dir / "objects" / "ba" / kSha256Abc); },
         {"\"a b\\c d\\e f\\g h\\deep.txt\": its object \"" + abcObject +
          "\" is not in the objects folder"}},
        {"an object with other bytes of the same size",
         [](MakeManifestTest& t) { WriteBytes(t.dir / "objects" / "ba" / kSha256Abc, "abd"); },
         {"\"a b\\c d\\e f\\g h\\deep.txt\": its object \"" + abcObject +
          "\" holds other bytes (SHA-256 "
          "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9): damaged"}},
        {"a program's object that is not signed",
         [](MakeManifestTest& t) {
             // An unsigned image published as the program: its object and an entry that names
             // it, right in every other way.
             const std::string image = MinimalImage(9);
             // The object is filed under the digest of its own bytes, as the tool would do it, so
             // it does not count as damaged.
             const std::string name = Sha256Hex(image);
             WriteBytes(t.dir / "objects" / name.substr(0, 2) / name, image);
             Manifest manifest = ReadManifest(ReadBytes(t.dir / "Info.xml"));
             for (ManifestItem& item : manifest.items)
                 if (item.path == "Bin\\QOVA.exe") {
                     // URL, size and both digests are set to those of the unsigned image, so that
                     // the missing signature is the one fault left. The object of the real program
                     // stays in the folder without an entry that names it, and the report says
                     // nothing of it.
                     item.url =
                         "https://cdn.example/QOVA/objects/" + name.substr(0, 2) + "/" + name;
                     item.size = static_cast<long long>(image.size());
                     item.checksum = Md5Hex(image);
                     item.sha256 = name;
                 }
             const std::string xml = WriteManifest(manifest.items, std::nullopt);
             WriteBytes(t.dir / "Info.xml", xml);
         },
         {"\"Bin\\QOVA.exe\": not signed; the updater installs no unsigned program or library"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(release);
        // The objects must go as well as the release. A damaged object left by the case before
        // would make the tool refuse to publish, and the next case would fail for the wrong
        // reason.
        fs::remove_all(objects);
        MakeRelease();
        ASSERT_EQ(
            Generate({"--objects", objects.string(), "-o", (dir / "Info.xml").string(), "--quiet"})
                .status,
            0);
        if (c.change)
            c.change(*this);
        const Result result =
            Run({"--check", (dir / "Info.xml").string(), "--objects", objects.string(), "--quiet"});
        EXPECT_EQ(result.status, c.report.empty() ? 0 : 1);
        const std::vector<std::string> lines = Lines(result.out);
        ASSERT_EQ(lines.size(), c.report.size()) << result.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].compare(0, c.report[i].size(), c.report[i]), 0) << lines[i];
    }

    // A manifest of the install tree's layout names no objects.
    fs::remove_all(release);
    MakeRelease();
    ASSERT_EQ(Generate({"-o", (dir / "Info.xml").string(), "--quiet"}).status, 0);
    // The URLs of this manifest follow the folders of the release, so no object can be derived
    // from them. The check has to say so for the entry instead of looking for a file under a
    // made-up name.
    const Result plain =
        Run({"--check", (dir / "Info.xml").string(), "--objects", objects.string(), "--quiet"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("\"Bin\\Updater.exe\": its Url \"http://h/r/Bin/Updater.exe\" "
                             "names no object of the content-addressed layout"),
              std::string::npos)
        << plain.out;
}

TEST_F(MakeManifestTest, ObjectsFolderRefusals) {
    // The prepare step runs before publishing, unlike the change in the test of the objects
    // folder, since here the generation itself must refuse.
    struct Case {
        const char* name;
        std::function<void(MakeManifestTest&)> prepare;
        std::string objects; // "@x": dir/x, "@release/x": inside the release
        std::string message;
    } cases[] = {
        {"inside the release", nullptr, "@release/objects",
         "\": inside the release folder, where the next release would list every object"},
        {"a file", [](MakeManifestTest& t) { WriteBytes(t.dir / "objects", "x"); }, "@objects",
         "\": not a folder"},
        // A name never changes its bytes: an object of another size was damaged.
        {"a damaged object",
         [](MakeManifestTest& t) { WriteBytes(t.dir / "objects" / "ba" / kSha256Abc, "abcd"); },
         "@objects",
         "\"a b\\c d\\e f\\g h\\deep.txt\": its object \"ba/" + std::string(kSha256Abc) +
             "\" is there with 4 bytes instead of 3: damaged; remove it and run again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(release);
        fs::remove_all(dir / "objects");
        MakeRelease();
        if (c.prepare)
            c.prepare(*this);
        // "@release/" has 9 characters, so "@release/objects" gives "objects" below the release.
        // The other cases lose only the @ and lie in the scratch folder, beside the release.
        const fs::path objects = c.objects.compare(0, 9, "@release/") == 0
                                     ? release / c.objects.substr(9)
                                     : dir / c.objects.substr(1);
        const Result result = Generate({"--objects", objects.string(), "--quiet"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "") << "no manifest is written";
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_FALSE(fs::exists(release / "objects"));
    // The damaged object is reported but neither repaired nor removed, as the message leaves that
    // to the user. This relies on its case being the last of the table: the folder is cleared at
    // the start of each round and so keeps the state of the final one.
    EXPECT_EQ(ReadBytes(dir / "objects" / "ba" / kSha256Abc), "abcd");
    // A check compares the manifest either with a release folder or with an objects folder. Both
    // at once is wrong usage, hence status 2.
    const Result check = Run({"--check", "Info.xml", release.string(), "--objects", "o"});
    EXPECT_EQ(check.status, 2) << "--check takes no objects folder";
}

} // namespace
