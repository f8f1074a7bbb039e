// The release walk's rules, on real folders: which files a release holds, under which manifest
// Paths, and what the tool refuses to describe.

#include "tools/make-manifest/ReleaseWalk.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace release_tool;

namespace {

// Owns a fresh folder for one case. When mkdtemp fails, `path` stays empty: the tests assert on
// that before they write, and the destructor then has nothing to remove.
struct TempFolder {
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "release-walk-XXXXXX").string();
        // mkdtemp writes the real name over the X's in the string's own buffer, so `pattern` holds
        // the folder's path afterwards.
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code keeps remove_all from throwing, since an exception
        // leaving a destructor would end the whole test program.
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    fs::path path;
};

// An ofstream makes no folders, so those above the file come first. The stream is a temporary that
// closes at the end of its statement, so the full size is on disk before the walk looks. Size 0
// still makes a file.
void Write(const fs::path& file, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

// Sorts its own copy. Duplicates stay, so a problem told twice does not match one expected once.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each case builds a tree in a new folder and walks it. The files are compared in the order the
// walk gives them, the problems as a sorted list.
TEST(ReleaseWalk, WhichFilesAreTakenAndUnderWhichPaths) {
    // `release` is walked; `outside` is a folder beside it for links to point at.
    using Make = std::function<void(const fs::path& release, const fs::path& outside)>;
    struct Case {
        const char* name;
        Make make;
        std::vector<std::pair<std::string, unsigned long long>> files; // in the walk's order
        std::vector<std::string> problems;                             // in any order
    } cases[] = {
        {"nested folders, backslashes, byte order after the separator is turned",
         // With '/' still in place "Bin/QOVA.exe" would sort before "Bin0.txt" and "BinZ".
         [](const fs::path& r, const fs::path&) {
             // In byte values '.' is 0x2E, '/' 0x2F, '0' 0x30, 'Z' 0x5A, '\' 0x5C and '_' 0x5F. So
             // "Bin\QOVA.exe" belongs after "BinZ" and before "Bin_x", and sorting before the
             // separator is turned would put it right after "Bin.txt".
             for (const char* name : {"b.txt", "B.txt", "Bin.txt", "Bin0.txt", "BinZ", "Bin_x",
                                      "Bin/QOVA.exe", "a/b/c/d.txt"})
                 Write(r / name, 1);
         },
         {{"B.txt", 1},
          {"Bin.txt", 1},
          {"Bin0.txt", 1},
          {"BinZ", 1},
          {"Bin\\QOVA.exe", 1},
          {"Bin_x", 1},
          {"a\\b\\c\\d.txt", 1},
          {"b.txt", 1}},
         {}},
        {"sizes, empty files, and empty folders that give nothing",
         [](const fs::path& r, const fs::path&) {
             // An empty file is listed with size 0, while a folder without files gives neither an
             // entry nor a problem.
             Write(r / "empty.bin", 0);
             Write(r / "Data" / "four.bin", 4);
             fs::create_directories(r / "empty" / "deeper");
         },
         {{"Data\\four.bin", 4}, {"empty.bin", 0}},
         {}},
        {"names kept as they are: UTF-8, blanks, dots, specials",
         [](const fs::path& r, const fs::path&) {
             // The literals are split because a hex escape takes in every hex digit that follows:
             // unsplit, the "be" of "ber" would become part of \x9C.
             Write(r /
                       fs::u8path("\xC3\x9C"
                                  "ber") /
                       fs::u8path("\xE6\x97\xA5\xE6\x9C\xAC.txt"),
                   2);
             // The blanks and the dot at the ends of these names must survive. The blank, 0x20,
             // also puts this path first, and the name that starts with 0xC3 comes last because
             // bytes compare as unsigned.
             Write(r / " lead" / "trail. ", 1);
             Write(r / "R&D" / "it's <1> 100%.txt", 1);
         },
         {{" lead\\trail. ", 1},
          {"R&D\\it's <1> 100%.txt", 1},
          {"\xC3\x9C"
           "ber\\\xE6\x97\xA5\xE6\x9C\xAC.txt",
           2}},
         {}},
        {"a link to a file is taken under the link's name, with the target's size",
         [](const fs::path& r, const fs::path& o) {
             // The target lies outside the release, yet the location checked below is that of the
             // link in Bin, not of target.dll.
             Write(o / "target.dll", 5);
             fs::create_directories(r / "Bin");
             fs::create_symlink(o / "target.dll", r / "Bin" / "link.dll");
         },
         {{"Bin\\link.dll", 5}},
         {}},
        {"a link to a folder is not followed",
         [](const fs::path& r, const fs::path& o) {
             Write(o / "inside.txt", 1);
             Write(r / "kept.txt", 1);
             // inside.txt behind the link must not show up as a file. The link itself is told as a
             // problem, so it is not passed over in silence.
             fs::create_directory_symlink(o, r / "Linked");
         },
         {{"kept.txt", 1}},
         {"\"Linked\": a link to a folder, which is not followed"}},
        {"a link to nothing and a named pipe are neither file nor folder",
         [](const fs::path& r, const fs::path& o) {
             fs::create_directories(r / "Bin");
             // The problem names the link with '/', as the disk does; only the Paths of listed
             // files carry backslashes.
             fs::create_symlink(o / "missing", r / "Bin" / "dead");
             // Nothing ever writes to this pipe, so a walk that opened it for reading would block
             // instead of reporting it.
             ASSERT_EQ(mkfifo((r / "pipe").c_str(), 0600), 0);
         },
         {},
         {"\"Bin/dead\": not a file or a folder", "\"pipe\": not a file or a folder"}},
        {"names that are not UTF-8, an overlong slash among them",
         [](const fs::path& r, const fs::path&) {
             // 0xE9 announces a sequence of three bytes in UTF-8, but '.' cannot continue one.
             Write(r / "caf\xE9.txt", 1);
             // C0 AF is '/' (0x2F) spelled in two bytes, which UTF-8 forbids. A lenient decoder
             // would read this one name as "a/b".
             Write(r / "a\xC0\xAF"
                       "b",
                   1);
             // The bad name is the folder's, but the one problem expected names the file below it.
             Write(r / "d\xE9" / "x.txt", 1);
             // A good file beside the bad names is still listed: a problem does not stop the walk.
             Write(r / "ok.txt", 1);
         },
         {{"ok.txt", 1}},
         {"\"caf\xE9.txt\": a name that is not valid UTF-8",
          "\"a\xC0\xAF"
          "b\": a name that is not valid UTF-8",
          "\"d\xE9/x.txt\": a name that is not valid UTF-8"}},
        {"a backslash in a name, which the updater would read as a folder",
         [](const fs::path& r, const fs::path&) {
             // On this file system a backslash is an ordinary character, so this is one file
             // directly in the release. As a manifest Path the same text would lead out of the
             // folder.
             Write(r / "..\\outside.dll", 1);
             // Its Path would be "Bin\a\b", the same as that of a file b in a real folder Bin/a.
             Write(r / "Bin" / "a\\b", 1);
         },
         {},
         {"\"..\\outside.dll\": a backslash in a name, which the updater reads as a folder",
          "\"Bin/a\\b\": a backslash in a name, which the updater reads as a folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        // With an empty path, "release" and "outside" would be made in the current directory.
        ASSERT_FALSE(temp.path.empty());
        const fs::path release = temp.path / "release", outside = temp.path / "outside";
        fs::create_directories(release);
        fs::create_directories(outside);
        c.make(release, outside);

        const ReleaseWalk walk = WalkRelease(release);
        std::vector<std::pair<std::string, unsigned long long>> files;
        for (const ReleaseFile& file : walk.files) {
            files.emplace_back(file.path, file.size);
            std::string relative = file.path;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            // Turning the separators back must lead to the file on disk. That works for every
            // listed file because a name with a backslash of its own is a problem and never gets
            // into `files`.
            EXPECT_EQ(file.location, release / fs::u8path(relative)) << file.path;
        }
        EXPECT_EQ(files, c.files);
        // The order of problems is left open, so both sides are sorted; `files` above is not,
        // which makes its order part of the test.
        EXPECT_EQ(Sorted(walk.problems), Sorted(c.problems));
    }
}

TEST(ReleaseWalk, TheFolderAsTheCommandLineNamesIt) {
    struct Case {
        const char* text;
        const char* folder;
    } cases[] = {
        {"release", "release"},
        {"release/", "release"},
        {"release//", "release"},
        {"release/.", "release"},
        {"./release/", "release"},
        {"a/../release/", "release"},
        {"/srv/rel/", "/srv/rel"},
        {"/", "/"},
        {".", "."},
    };
    // Paths compare element by element, and "release/" has an empty last element that "release"
    // lacks, so a separator left at the end fails here. "/" must keep its only slash.
    for (const Case& c : cases)
        EXPECT_EQ(FolderFromUtf8(c.text), fs::path(c.folder)) << c.text;

    // What the trailing separator would break: every Path relative to the folder.
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    Write(temp.path / "release" / "Bin" / "QOVA.exe", 1);
    for (const std::string& spelling :
         {(temp.path / "release").string(), (temp.path / "release").string() + "/",
          (temp.path / "release").string() + "//."}) {
        const ReleaseWalk walk = WalkRelease(FolderFromUtf8(spelling));
        // An ASSERT, because the next line reads files[0].
        ASSERT_EQ(walk.files.size(), 1u) << spelling;
        EXPECT_EQ(walk.files[0].path, "Bin\\QOVA.exe") << spelling;
    }
}

// A missing folder must come back as a problem, not as an exception. Its text starts with the
// folder's full path, unquoted, where the problems inside a release quote a relative one.
TEST(ReleaseWalk, AFolderThatCannotBeWalkedIsAProblem) {
    TempFolder temp;
    ASSERT_FALSE(temp.path.empty());
    const fs::path missing = temp.path / "missing";
    const ReleaseWalk walk = WalkRelease(missing);
    EXPECT_TRUE(walk.files.empty());
    ASSERT_EQ(walk.problems.size(), 1u);
    EXPECT_EQ(walk.problems[0], missing.string() + ": No such file or directory");
}

// The files exist only as a path and a size, so a case of 1 TiB costs no disk space.
TEST(ReleaseWalk, WhatTheUpdaterWouldRefuseOfAWalkedFile) {
    // The bracket stays open here; each case adds its reason and closes it.
    const std::string drop = ": a path the updater would drop (it ";
    // The byte count is part of the text, so only cases of exactly 2147483648 bytes can use it.
    const std::string big = ": 2147483648 bytes; the manifest's Size is a signed 32-bit number, "
                            "so a file must be smaller than 2 GiB";
    struct Case {
        std::string path;
        unsigned long long size;
        std::vector<std::string> problems;
    } cases[] = {
        {"Bin\\QOVA.exe", 3, {}},
        {"Data\\R&D\\it's <1> 100%.txt", 0, {}},
        {"Bin\\a:b.dll",
         1,
         {"\"Bin\\a:b.dll\"" + drop + "does not stay inside the install folder)"}},
        {"Bin\\AUX.txt", 1, {"\"Bin\\AUX.txt\"" + drop + "names a device)"}},
        {"Data\\com1\\x.bin", 1, {"\"Data\\com1\\x.bin\"" + drop + "names a device)"}},
        {"Bin\\LPT\xC2\xB3", 1, {"\"Bin\\LPT\xC2\xB3\"" + drop + "names a device)"}},
        {"Bin\\ .\\QOVA.exe",
         1,
         {"\"Bin\\ .\\QOVA.exe\"" + drop +
          "has an empty or \".\" segment (or one of dots and blanks only), which Windows opens as "
          "another name)"}},
        // The install's memory of accepted signatures, in spellings Windows opens as it.
        {"Bin\\SignatureState.dat",
         1,
         {"\"Bin\\SignatureState.dat\"" + drop + "names its signature state or a path under it)"}},
        {"bin\\SIGNATURESTATE.DAT. ",
         1,
         {"\"bin\\SIGNATURESTATE.DAT. \"" + drop +
          "names its signature state or a path under it)"}},
        {"Data\\SignatureState.dat", 1, {}},
        // The install's bucket of staged rollouts.
        {"Bin\\UpdateBucket.dat",
         1,
         {"\"Bin\\UpdateBucket.dat\"" + drop + "names its update bucket or a path under it)"}},
        {"bin\\updatebucket.dat\\x",
         1,
         {"\"bin\\updatebucket.dat\\x\"" + drop + "names its update bucket or a path under it)"}},
        {"Data\\UpdateBucket.dat", 1, {}},
        // The manifest's Size is a signed 32-bit number.
        {"Data\\almost.bin", 2147483647ULL, {}},
        {"Data\\big.bin", 2147483648ULL, {"\"Data\\big.bin\"" + big}},
        {"Data\\huge.bin",
         1ULL << 40,
         {"\"Data\\huge.bin\": 1099511627776 bytes; the manifest's Size is a signed 32-bit number, "
          "so a file must be smaller than 2 GiB"}},
        // Every fault of a file is told, not only the first.
        {"NUL", 2147483648ULL, {"\"NUL\"" + drop + "names a device)", "\"NUL\"" + big}},
    };
    for (const Case& c : cases) {
        ReleaseFile file;
        file.path = c.path;
        file.size = c.size;
        // The whole list is compared, so count and order matter: "NUL" at 2 GiB gives the path's
        // problem first, then the size's. One byte less, 2147483647, is accepted.
        EXPECT_EQ(PublishingProblems(file), c.problems) << c.path;
    }
}

// A manifest may separate folders with '/', '\' or both; the walk uses '\' alone, so a Path needs
// this form before the two can be compared as text.
TEST(ReleaseWalk, ManifestPathsAsTheWalkNamesThem) {
    struct Case {
        const char* manifestPath;
        const char* walked;
    } cases[] = {
        {"Bin\\QOVA.exe", "Bin\\QOVA.exe"},
        {"Bin/QOVA.exe", "Bin\\QOVA.exe"},
        {"a/b\\c/d", "a\\b\\c\\d"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ManifestPathToRelease(c.manifestPath), c.walked) << c.manifestPath;
}

// An output of the tool must not lie inside the release folder.
TEST(ReleaseWalk, InsideTheReleaseFolder) {
    // Whole path elements decide, not leading text: "/srv/release" starts with "/srv/rel" but lies
    // outside it. A slash at the end of the outer folder changes nothing.
    struct Case {
        const char* inner;
        const char* outer;
        bool inside;
    } cases[] = {
        {"/srv/rel/Info.xml", "/srv/rel", true},
        {"/srv/rel/Bin/Info.xml", "/srv/rel", true},
        {"/srv/rel", "/srv/rel", true}, // the folder itself
        {"/srv/rel/Info.xml", "/srv/rel/", true},
        {"/srv/release/Info.xml", "/srv/rel", false}, // a longer name is another folder
        {"/srv/Info.xml", "/srv/rel", false},
        {"/srv", "/srv/rel", false},
        {"/", "/srv/rel", false},
        {"/srv/Rel/Info.xml", "/srv/rel", false}, // names differ by letter case here
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInside(c.inner, c.outer), c.inside) << c.inner << " in " << c.outer;
}

} // namespace
