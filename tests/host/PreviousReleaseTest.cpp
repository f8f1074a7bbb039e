// make-manifest --previous, run as a real process on real release folders in one objects folder:
// the patches it makes from each previous version, decoded by the zstd command line, the
// Removes it writes for what the previous releases had, and --check decoding the patches
// against their old versions.

#include "tests/host/SignedImages.h"
#include "tests/host/ToolRun.h"
#include "tests/support/NoiseBytes.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kBase[] = "https://cdn.example/QOVA/objects";

// A data file as a build makes it: mostly as in the version before, a few records changed.
std::string Records(unsigned version, const std::string& kind) {
    std::string bytes;
    for (unsigned i = 0; i < 4000; ++i) {
        const unsigned changedIn = i % 397 == 0 ? i % 5 : 0; // the version a record changed in
        bytes += kind + " record " + std::to_string(i) + ": " +
                 std::to_string(changedIn <= version ? i * 7919u + changedIn : i * 7919u) + "\n";
        if (i % 997 == version)
            bytes += NoiseBytes(64, i); // and a little that is new in this version
    }
    return bytes;
}

using Files = std::map<std::string, std::string>; // relative path (slashes) -> bytes

struct PreviousReleaseTest : testing::Test {
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        dir = scratch.path();
        objects = dir / "objects";
    }

    // Writes release N's folder and makes its manifest, Info-N.xml, into the objects folder.
    ToolResult Publish(int n, const Files& files, std::vector<std::string> more = {}) {
        const fs::path folder = Folder(n);
        fs::remove_all(folder);
        for (const auto& [path, bytes] : files)
            WriteBytes(folder / path, bytes);
        std::vector<std::string> args = {folder.string(), "--url-base",     kBase,
                                         "--objects",     objects.string(), "-o",
                                         Info(n).string()};
        args.insert(args.end(), more.begin(), more.end());
        return RunMakeManifest(args, dir);
    }
    fs::path Folder(int n) const { return dir / ("release-" + std::to_string(n)); }
    fs::path Info(int n) const { return dir / ("Info-" + std::to_string(n) + ".xml"); }
    Manifest Read(int n) const { return ReadManifest(ReadBytes(Info(n))); }
    fs::path ObjectOf(const std::string& url) const {
        const std::string name = url.substr(url.rfind('/') + 1);
        return objects / name.substr(0, 2) / name;
    }
    // `zstd -d --patch-from=OLD PATCH`: what the command line makes of a patch.
    std::optional<std::string> Unpatch(const fs::path& old, const fs::path& patch) const {
        const fs::path out = dir / "unpatched";
        const ToolResult zstd =
            RunProgram({"zstd", "-d", "-q", "-f", "--patch-from=" + old.string(), patch.string(),
                        "-o", out.string()},
                       dir);
        if (zstd.status != 0)
            return std::nullopt;
        return ReadBytes(out);
    }
    ToolResult Check(int n, std::vector<std::string> previous) const {
        std::vector<std::string> args = {"--check", Info(n).string(), "--objects", objects.string(),
                                         "--quiet"};
        for (const std::string& name : previous)
            args.insert(args.end(), {"--previous", name});
        return RunMakeManifest(args, dir);
    }

    ScratchFolder scratch;
    fs::path dir, objects;
};

const ManifestItem* ItemOf(const Manifest& manifest, const std::string& path) {
    for (const ManifestItem& item : manifest.items)
        if (item.path == path)
            return &item;
    return nullptr;
}

// Three releases, the third made against the other two: a patch straight from each old version
// of a changed file, none for what did not change, is new, is empty or does not shrink, and a
// Remove for what a previous release had and this one does not, but never for a file the
// updater keeps.
TEST_F(PreviousReleaseTest, PatchesFromEachOldVersionAndRemovesForWhatWasDropped) {
    const std::string program[] = {"", SignedImage(1, PkiDir(), "publisher"),
                                   SignedImage(2, PkiDir(), "publisher"),
                                   SignedImage(3, PkiDir(), "publisher")};
    ASSERT_FALSE(program[1].empty() || program[2].empty() || program[3].empty());
    Files first = {
        {"Bin/QOVA.exe", program[1]},
        {"Data/world.map", Records(1, "world")},
        {"Bin/Language/en_us.txt", Records(1, "text")},
        {"Data/same.txt", "the same in every release"},
        {"Data/noise.bin", NoiseBytes(40000, 1)},
        {"Data/soon empty.txt", "has bytes until release 3"},
        {"Data/dropped in 2.txt", "only in release 1"},
        {"Data/dropped in 3.txt", "in releases 1 and 2"},
        {"Bin/Config.ini", "[CONFIG]\r\n"},
        {"Bin/log/LogRecord20250101.log", "a log the release shipped"},
    };
    ASSERT_EQ(Publish(1, first, {"--quiet"}).status, 0);
    Files second = first;
    second.erase("Data/dropped in 2.txt");
    second["Bin/QOVA.exe"] = program[2];
    second["Data/world.map"] = Records(2, "world");
    second["Data/noise.bin"] = NoiseBytes(40000, 2);
    ASSERT_EQ(Publish(2, second, {"--previous", Info(1).string(), "--quiet"}).status, 0);
    ASSERT_EQ(ItemOf(Read(2), "Data\\world.map")->patches.size(), 1u);

    Files third = second;
    for (const char* gone : {"Data/dropped in 3.txt", "Bin/Config.ini",
                             "Bin/log/LogRecord20250101.log", "Data/world.map"})
        third.erase(gone);
    third["Bin/QOVA.exe"] = program[3];
    third["DATA/World.MAP"] = Records(3, "world"); // the same file, as Windows opens it
    third["Bin/Language/en_us.txt"] = Records(3, "text");
    third["Data/noise.bin"] = NoiseBytes(40000, 3);
    third["Data/soon empty.txt"] = "";
    third["Data/new.txt"] = "new in release 3";
    const ToolResult made =
        Publish(3, third, {"--previous", Info(1).string(), "--previous", Info(2).string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const Manifest manifest = Read(3);
    ASSERT_EQ(manifest.status, ManifestStatus::Read);

    // The old version of each patch, by the path it had in each release.
    const struct {
        const char* path;
        std::vector<std::pair<int, std::string>> from; // release, path in its folder
        std::string now;
    } patched[] = {
        {"Bin\\QOVA.exe", {{1, "Bin/QOVA.exe"}, {2, "Bin/QOVA.exe"}}, program[3]},
        {"DATA\\World.MAP", {{1, "Data/world.map"}, {2, "Data/world.map"}}, Records(3, "world")},
        // The same in releases 1 and 2: one old version, one patch.
        {"Bin\\Language\\en_us.txt", {{1, "Bin/Language/en_us.txt"}}, Records(3, "text")},
    };
    for (const auto& p : patched) {
        SCOPED_TRACE(p.path);
        const ManifestItem* item = ItemOf(manifest, p.path);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->patches.size(), p.from.size());
        for (std::size_t i = 0; i < p.from.size(); ++i) {
            const ManifestPatch& patch = item->patches[i];
            const fs::path old = Folder(p.from[i].first) / p.from[i].second;
            EXPECT_EQ(patch.from, Md5Hex(ReadBytes(old)));
            EXPECT_EQ(patch.url,
                      std::string(kBase) + "/" + patch.sha256.substr(0, 2) + "/" + patch.sha256);
            const std::string object = ReadBytes(ObjectOf(patch.url));
            EXPECT_EQ(Sha256Hex(object), patch.sha256);
            EXPECT_EQ(patch.size, static_cast<long long>(object.size()));
            EXPECT_LT(patch.size * 2, item->size) << "below half the file";
            EXPECT_EQ(Unpatch(old, ObjectOf(patch.url)), std::optional<std::string>(p.now));
        }
    }
    for (const char* path :
         {"Data\\same.txt", "Data\\noise.bin", "Data\\soon empty.txt", "Data\\new.txt"}) {
        ASSERT_NE(ItemOf(manifest, path), nullptr) << path;
        EXPECT_TRUE(ItemOf(manifest, path)->patches.empty()) << path;
    }
    EXPECT_NE(made.err.find("make-manifest: patches: 5 made"), std::string::npos) << made.err;
    EXPECT_NE(made.err.find(", 2 not below half their file's size\n"), std::string::npos)
        << made.err;

    ASSERT_EQ(manifest.removals.size(), 2u);
    EXPECT_EQ(manifest.removals[0].path, "Data\\dropped in 2.txt");
    EXPECT_EQ(manifest.removals[0].checksum, Md5Hex("only in release 1"));
    EXPECT_EQ(manifest.removals[1].path, "Data\\dropped in 3.txt");
    EXPECT_EQ(manifest.removals[1].checksum, Md5Hex("in releases 1 and 2"));
    for (const char* kept : {"Bin\\Config.ini", "Bin\\log\\LogRecord20250101.log"})
        EXPECT_NE(made.err.find(std::string("\"") + kept +
                                "\": dropped, but the updater never removes it: no Remove"),
                  std::string::npos)
            << made.err;

    // Checked as the clients will fetch it: every patch decodes against its old version. The
    // manifest is not signed, so the updater would ignore its Remove.
    const std::vector<std::string> unsignedRemove = {
        Info(3).string() +
        ": 2 Remove elements, but the manifest is not signed: the updater ignores them"};
    const ToolResult checked = Check(3, {Info(1).string(), Info(2).string()});
    EXPECT_EQ(checked.status, 1) << checked.out;
    EXPECT_EQ(Lines(checked.out), unsignedRemove);
    // Checked against the release folder, the patches are left for the objects' check.
    const ToolResult folder =
        RunMakeManifest({"--check", Info(3).string(), Folder(3).string()}, dir);
    EXPECT_EQ(folder.status, 1) << folder.out;
    EXPECT_EQ(Lines(folder.out), unsignedRemove);
    EXPECT_NE(folder.err.find("Patch elements not checked: 5;"), std::string::npos) << folder.err;
}

// A file whose window is larger than a level's own search reaches: the patch takes the long
// matches (at level 19, libzstd's optimal parser in one thread misses most of them here, for a
// patch more than ten times as large).
TEST_F(PreviousReleaseTest, ALargeFilesPatchTakesTheLongMatches) {
    // A table of 1.2 million records, one in 500 of them changed in the new version.
    std::string oldData, newData;
    unsigned state = 5;
    for (unsigned i = 0; i < 1200000; ++i) {
        state = state * 1103515245u + 12345u;
        const char* words[] = {"alpha", "beta", "gamma", "delta"};
        const std::string line = "record " + std::to_string(i) + ": " + words[state >> 30] + " " +
                                 std::to_string(state % 1000000000u) + "\n";
        oldData += line;
        newData += i % 500 == 0 ? "changed " + std::to_string(i * 7919u) + "\n" : line;
    }
    ASSERT_EQ(Publish(1, {{"Data/table.txt", oldData}}, {"--quiet"}).status, 0);
    ASSERT_EQ(Publish(2, {{"Data/table.txt", newData}}, {"--previous", Info(1).string(), "--quiet"})
                  .status,
              0);
    const ManifestItem& item = Read(2).items.at(0);
    ASSERT_EQ(item.patches.size(), 1u);
    // One record in 500 changed: the patch is about that share of the file, or less.
    EXPECT_LT(item.patches[0].size, item.size / 500);
    EXPECT_EQ(Unpatch(Folder(1) / "Data/table.txt", ObjectOf(item.patches[0].url)),
              std::optional<std::string>(newData));
}

// The Removes reach every install, also one that skipped releases: one for each copy a dropped
// path ever had, and the Removes of the releases before, carried on until a release lists the
// path again. A path spelt otherwise is the same file, no drop.
TEST_F(PreviousReleaseTest, TheRemovesReachEveryInstall) {
    using Removes = std::vector<std::pair<std::string, std::string>>; // path, checksum
    auto removes = [&](int n) {
        Removes found;
        for (const ManifestRemoval& removal : Read(n).removals)
            found.emplace_back(removal.path, removal.checksum);
        return found;
    };
    ASSERT_EQ(Publish(1,
                      {{"Data/a.txt", "a1"},
                       {"Data/b.txt", "b1"},
                       {"Data/c.txt", "c1"},
                       {"Data/kept.txt", "k"}},
                      {"--quiet"})
                  .status,
              0);
    ASSERT_EQ(Publish(2, {{"Data/a.txt", "a2"}, {"Data/c.txt", "c1"}, {"Data/kept.txt", "k"}},
                      {"--previous", Info(1).string(), "--quiet"})
                  .status,
              0);
    EXPECT_EQ(removes(2), (Removes{{"Data\\b.txt", Md5Hex("b1")}}));

    // Made knowing only release 2: its Remove is carried, and said so.
    const Files third = {{"DATA/C.TXT", "c1"}, {"Data/kept.txt", "k"}};
    const ToolResult onlyTwo = Publish(3, third, {"--previous", Info(2).string()});
    ASSERT_EQ(onlyTwo.status, 0) << onlyTwo.err;
    EXPECT_EQ(removes(3), (Removes{{"Data\\a.txt", Md5Hex("a2")}, {"Data\\b.txt", Md5Hex("b1")}}));
    EXPECT_NE(onlyTwo.err.find("make-manifest: Remove \"Data\\b.txt\" " + Md5Hex("b1") +
                               ": carried over from an earlier release\n"),
              std::string::npos)
        << onlyTwo.err;
    // Knowing both: each copy of a.txt that an install may have.
    ASSERT_EQ(Publish(3, third,
                      {"--previous", Info(1).string(), "--previous", Info(2).string(), "--quiet"})
                  .status,
              0);
    const Removes both = {{"Data\\a.txt", Md5Hex("a1")},
                          {"Data\\a.txt", Md5Hex("a2")},
                          {"Data\\b.txt", Md5Hex("b1")}};
    EXPECT_EQ(removes(3), both);
    // A release that lists b.txt again ends its Removes; a.txt's go on.
    ASSERT_EQ(Publish(4, {{"data/b.txt", "b4"}, {"Data/kept.txt", "k"}},
                      {"--previous", Info(3).string(), "--quiet"})
                  .status,
              0);
    EXPECT_EQ(removes(4), (Removes{{"DATA\\C.TXT", Md5Hex("c1")},
                                   {"Data\\a.txt", Md5Hex("a1")},
                                   {"Data\\a.txt", Md5Hex("a2")}}));
}

// The newest previous release names the publisher: a manifest of another signer, or none, after
// it is refused by every install that accepted it, so the check reports it and the tool writes
// no such manifest.
TEST_F(PreviousReleaseTest, TheNewestPreviousReleasesSignerIsKept) {
    const std::string pki = PkiDir();
    auto signing = [&](const std::string& who) -> std::vector<std::string> {
        return {"--sign",  pki + "/" + who + ".crt",       "--key",  pki + "/" + who + ".key",
                "--chain", pki + "/" + who + ".chain.crt", "--quiet"};
    };
    const Files files = {{"Data/a.txt", "a"}};
    ASSERT_EQ(Publish(1, files, signing("publisher")).status, 0);
    const std::string earlier = "the newest earlier release, \"" + Info(1).string() + "\" (Serial ";
    const std::string how =
        " (O is \"Other Publisher\" where the earlier one's is \"Updater Test Publisher\")";
    std::vector<std::string> other = signing("other");
    other.insert(other.end(), {"--previous", Info(1).string()});
    ToolResult made = Publish(2, files, other);
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find("signature: signed by /O=Other Publisher/CN=Other Publisher" + how +
                            ", but " + earlier),
              std::string::npos)
        << made.err;
    EXPECT_NE(made.err.find("byte for byte"), std::string::npos) << made.err;
    EXPECT_FALSE(fs::exists(Info(2)));
    made = Publish(2, files, {"--previous", Info(1).string(), "--quiet"});
    EXPECT_EQ(made.status, 1);
    EXPECT_NE(made.err.find(": not signed, but " + earlier), std::string::npos) << made.err;

    // Made without knowing release 1, then checked against it.
    ASSERT_EQ(Publish(2, files, signing("other")).status, 0);
    const ToolResult checked =
        RunMakeManifest({"--check", Info(2).string(), "--objects", objects.string(), "--previous",
                         Info(1).string(), "--trust", pki + "/root.crt", "--quiet"},
                        dir);
    EXPECT_EQ(checked.status, 1);
    ASSERT_EQ(Lines(checked.out).size(), 1u) << checked.out;
    EXPECT_EQ(Lines(checked.out)[0].find(Info(2).string() +
                                         ": signature: signed by /O=Other Publisher/CN=Other "
                                         "Publisher" +
                                         how + ", but " + earlier),
              0u)
        << checked.out;
    // The publisher's own next release passes.
    std::vector<std::string> same = signing("publisher");
    same.insert(same.end(), {"--previous", Info(1).string()});
    EXPECT_EQ(Publish(3, files, same).status, 0);
}

// A previous manifest that cannot be read stops the run; an old version that cannot be had
// costs its patch, with a note that says why.
TEST_F(PreviousReleaseTest, WhatAPreviousReleaseCannotGive) {
    const Files first = {{"Data/world.map", Records(1, "world")}};
    const Files second = {{"Data/world.map", Records(2, "world")}};
    const std::string bad = (dir / "bad.xml").string();
    auto objectOfTheOldMap = [](PreviousReleaseTest& t) {
        return t.ObjectOf(ItemOf(t.Read(1), "Data\\world.map")->url);
    };
    const struct {
        const char* name;
        std::function<void(PreviousReleaseTest&)> change; // after release 1 was published
        std::string previous;                             // empty: release 1's manifest
        int status;
        std::string said; // on standard error
    } cases[] = {
        {"a manifest that is not there", nullptr, (dir / "none.xml").string(), 1,
         "--previous \"" + (dir / "none.xml").string() + "\": cannot be read"},
        {"a root that is not closed",
         [&](PreviousReleaseTest&) { WriteBytes(bad, "<Info><File Path=\"a\" Checksum=\"b\"/>"); },
         bad, 1,
         "--previous \"" + bad +
             "\": its root element is not closed, so the updater reads nothing of it"},
        {"longer than the updater reads",
         [&](PreviousReleaseTest&) { WriteBytes(bad, "<Info/>" + std::string(16 << 20, ' ')); },
         bad, 1, "--previous \"" + bad + "\": longer than 16 MiB"},
        {"an old version's object missing",
         [&](PreviousReleaseTest& t) { fs::remove(objectOfTheOldMap(t)); }, "", 0,
         "\"Data\\world.map\": no patch from the version in \"" + Info(1).string() +
             "\": its object \""},
        {"an old version's object damaged",
         [&](PreviousReleaseTest& t) {
             const fs::path object = objectOfTheOldMap(t);
             std::string bytes = ReadBytes(object);
             bytes[100] ^= 1;
             WriteBytes(object, bytes);
         },
         "", 0, "holds other bytes"},
        {"an entry whose object holds other bytes than its Checksum",
         [&](PreviousReleaseTest& t) {
             Manifest manifest = t.Read(1);
             manifest.items[0].checksum = Md5Hex("something else");
             WriteBytes(t.Info(1), WriteManifest(manifest.items, std::nullopt));
         },
         "", 0, "has the MD5 "},
        {"an entry with neither Sha256 nor an object's Url",
         [&](PreviousReleaseTest& t) {
             Manifest manifest = t.Read(1);
             manifest.items[0].url = "http://h/r/Data/world.map";
             WriteBytes(t.Info(1), WriteManifest(manifest.items, std::nullopt));
         },
         "", 0,
         "its entry has no Sha256, and its Url names no object of the content-addressed layout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(objects);
        ASSERT_EQ(Publish(1, first, {"--quiet"}).status, 0);
        if (c.change)
            c.change(*this);
        const std::string previous = c.previous.empty() ? Info(1).string() : c.previous;
        fs::remove(Info(2));
        const ToolResult made = Publish(2, second, {"--previous", previous});
        EXPECT_EQ(made.status, c.status) << made.err;
        EXPECT_NE(made.err.find(c.said), std::string::npos) << made.err;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(Info(2))) << "no manifest is written";
            continue;
        }
        ASSERT_EQ(Read(2).items.size(), 1u);
        EXPECT_TRUE(Read(2).items[0].patches.empty());
        // Quiet: the note is left out, not the release.
        const ToolResult quiet = Publish(2, second, {"--previous", previous, "--quiet"});
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
    }
}

// --check decodes every patch against the old version it starts from, by the updater's rules,
// and reports each one that the updater would not apply or that would not give the file.
TEST_F(PreviousReleaseTest, CheckDecodesEveryPatchAgainstItsOldVersion) {
    // Data that only a patch's reference makes small. The new version has bytes of the other
    // old file where the two old files differ, so that a patch from it gives other bytes there.
    const std::string oldMap = NoiseBytes(60000, 1), otherOldMap = ChangedBytes(oldMap, 3),
                      newMap = ChangedBytes(otherOldMap, 2);
    // Rewrites release 2's patch of the map: the object, its Url, Size and Sha256.
    auto replacePatch = [](PreviousReleaseTest& t, const std::string& bytes) {
        const std::string name = Sha256Hex(bytes);
        WriteBytes(t.objects / name.substr(0, 2) / name, bytes);
        Manifest manifest = t.Read(2);
        ManifestPatch& patch = manifest.items[0].patches.at(0);
        patch.url = std::string(kBase) + "/" + name.substr(0, 2) + "/" + name;
        patch.size = static_cast<long long>(bytes.size());
        patch.sha256 = name;
        WriteBytes(t.Info(2), WriteManifest(manifest.items, std::nullopt));
    };
    // A patch the zstd command line makes from the old map, with `options`, of `newBytes`.
    auto zstdPatch = [&](PreviousReleaseTest& t, const std::string& newBytes,
                         const std::string& options) {
        WriteBytes(t.dir / "zstd-new", newBytes);
        EXPECT_EQ(RunShell("zstd -qq -f " + options + " --patch-from=" +
                           ShellQuote((t.Folder(1) / "Data/world.map").string()) + " " +
                           ShellQuote((t.dir / "zstd-new").string()) + " -o " +
                           ShellQuote((t.dir / "zstd-patch").string())),
                  0);
        return ReadBytes(t.dir / "zstd-patch");
    };
    // The new map as one frame of window 2^log that does not state its size (the Size gives it).
    auto windowed = [&](PreviousReleaseTest& t, int log) {
        WriteBytes(t.dir / "zstd-new", newMap);
        EXPECT_EQ(RunShell("zstd -qq -f --long=" + std::to_string(log) +
                           " --no-content-size -c < " + ShellQuote((t.dir / "zstd-new").string()) +
                           " > " + ShellQuote((t.dir / "zstd-patch").string())),
                  0);
        return ReadBytes(t.dir / "zstd-patch");
    };
    auto patchObject = [](PreviousReleaseTest& t) {
        return t.ObjectOf(t.Read(2).items[0].patches.at(0).url);
    };
    const std::string line = "\"Data\\world.map\": its Patch from " + Md5Hex(oldMap) + ": ";
    const std::string against = line + "against the old version in \"" + Info(1).string() + "\"";
    const struct {
        const char* name;
        std::function<void(PreviousReleaseTest&)> change; // after release 2 was published
        bool withPrevious;
        std::string report;      // the start of the first line reported; empty: none
        std::string detail = {}; // and what else it says
    } cases[] = {
        {"as made", nullptr, true, ""},
        {"made by zstd --patch-from, its size not in the frame: the Size gives it",
         [&](PreviousReleaseTest& t) {
             replacePatch(t, zstdPatch(t, newMap, "-19 --no-content-size"));
         },
         true, ""},
        {"a byte of the patch's object changed",
         [&](PreviousReleaseTest& t) {
             std::string bytes = ReadBytes(patchObject(t));
             bytes[bytes.size() / 2] ^= 0x10;
             WriteBytes(patchObject(t), bytes);
         },
         true, line + "its object \"", "holds other bytes"},
        {"a Size that is not the object's",
         [](PreviousReleaseTest& t) {
             Manifest manifest = t.Read(2);
             manifest.items[0].patches.at(0).size += 1;
             WriteBytes(t.Info(2), WriteManifest(manifest.items, std::nullopt));
         },
         true, line + "its object \"", " bytes, but the Size is "},
        {"a patch against another old file",
         [&](PreviousReleaseTest& t) {
             WriteBytes(t.dir / "other-old", otherOldMap);
             WriteBytes(t.dir / "zstd-new", newMap);
             EXPECT_EQ(RunShell("zstd -qq -f -19 --patch-from=" +
                                ShellQuote((t.dir / "other-old").string()) + " " +
                                ShellQuote((t.dir / "zstd-new").string()) + " -o " +
                                ShellQuote((t.dir / "zstd-patch").string())),
                       0);
             replacePatch(t, ReadBytes(t.dir / "zstd-patch"));
         },
         true, against + ": the patch does not decode: "},
        {"a patch of other bytes of the same size",
         [&](PreviousReleaseTest& t) {
             std::string other = newMap;
             other[10] ^= 1;
             replacePatch(t, zstdPatch(t, other, "-3"));
         },
         true, against + " it gives the MD5 "},
        {"two frames",
         [&](PreviousReleaseTest& t) {
             const std::string patch = ReadBytes(patchObject(t));
             replacePatch(t, patch + patch);
         },
         true, against + ": the patch is not one Zstandard frame: bytes after the frame"},
        // A frame of standard input keeps the window asked for, whatever its size.
        {"a window of 2^28: above the library's default, within the updater's limit",
         [&](PreviousReleaseTest& t) { replacePatch(t, windowed(t, 28)); }, true, ""},
        {"a window of 2^30, beyond the updater's limit",
         [&](PreviousReleaseTest& t) { replacePatch(t, windowed(t, 30)); }, true,
         against + ": the patch does not decode: Frame requires too much memory"},
        {"the old version's object missing",
         [](PreviousReleaseTest& t) {
             fs::remove(t.ObjectOf(ItemOf(t.Read(1), "Data\\world.map")->url));
         },
         true, line + "the old version in \"" + Info(1).string() + "\": its object \""},
        {"a From that no previous release had",
         [](PreviousReleaseTest& t) {
             Manifest manifest = t.Read(2);
             manifest.items[0].patches.at(0).from = Md5Hex("never shipped");
             WriteBytes(t.Info(2), WriteManifest(manifest.items, std::nullopt));
         },
         true,
         "\"Data\\world.map\": its Patch from " + Md5Hex("never shipped") +
             ": no --previous manifest lists \"Data\\world.map\" with that Checksum, so the old "
             "version it starts from is not known"},
        {"no --previous", nullptr, false,
         line + "no --previous manifest is given, so the old version it starts from is not "
                "known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(objects);
        ASSERT_EQ(Publish(1, {{"Data/world.map", oldMap}}, {"--quiet"}).status, 0);
        ASSERT_EQ(
            Publish(2, {{"Data/world.map", newMap}}, {"--previous", Info(1).string(), "--quiet"})
                .status,
            0);
        ASSERT_EQ(Read(2).items.at(0).patches.size(), 1u);
        if (c.change)
            c.change(*this);
        const ToolResult checked =
            Check(2, c.withPrevious ? std::vector<std::string>{Info(1).string()}
                                    : std::vector<std::string>{});
        const std::vector<std::string> lines = Lines(checked.out);
        EXPECT_EQ(checked.status, c.report.empty() ? 0 : 1) << checked.out;
        if (c.report.empty()) {
            EXPECT_TRUE(lines.empty()) << checked.out;
            continue;
        }
        ASSERT_GE(lines.size(), 1u) << checked.out;
        EXPECT_EQ(lines[0].compare(0, c.report.size(), c.report), 0) << checked.out;
        EXPECT_NE(lines[0].find(c.detail), std::string::npos) << checked.out;
    }
}

} // namespace
