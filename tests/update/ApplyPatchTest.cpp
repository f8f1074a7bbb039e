/*
 * Applies real patch files with ApplyPatch in a temporary folder and checks three things: the
 * Outcome, the PatchFailure passed back, and what is left at the output path. MakePatch produces
 * each patch from an old and a new file, and the refusal cases then damage, cut or join those
 * bytes in memory. An expected size of 0 stands for a manifest that gives no size, so the size has
 * to come from the frame itself. Other tests use a reference that is in use, files near the
 * address space limit, and files over the size bound.
 */
#include "update/install/ApplyPatch.h"

#include "tests/support/AddressSpaceHog.h"
#include "tests/support/HostCommand.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/PatchFiles.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "update/trust/FileDigest.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// GoogleTest builds a fresh fixture for each test, so no test sees the files of another. Within
// one test the names are shared, and each round overwrites "old", "new", "patch" and "out".
class ApplyPatchTest : public testing::Test {
protected:
    TempDir dir;
    // Adds no separator of its own, so it relies on dir.path() ending in one.
    std::wstring Path(const wchar_t* name) const { return dir.path() + name; }

    // Writes old and new, makes the patch with zstd and the options, applies it.
    Outcome Roundtrip(const std::string& oldBytes, const std::string& newBytes,
                      const std::string& options, unsigned long long expected) {
        // The checks here are EXPECT, because GoogleTest's ASSERT macros return without a value
        // and cannot be used in a function that returns an Outcome. After a failed setup step
        // ApplyPatch still runs, and the first reported failure is the one to read.
        EXPECT_TRUE(WriteFileBytes(Path(L"old"), oldBytes));
        EXPECT_TRUE(WriteFileBytes(Path(L"new"), newBytes));
        EXPECT_TRUE(MakePatch(Path(L"old"), Path(L"new"), Path(L"patch"), options));
        return ApplyPatch(Path(L"old"), Path(L"patch"), Path(L"out"), expected);
    }
};

TEST_F(ApplyPatchTest, BuildsTheNewFileFromWhatZstdWrites) {
    // The same arguments must give the same bytes on every call: the patch size check at the end
    // of this test builds EditedBytes(program, 2) again and relies on it matching the first case.
    const std::string program = NoiseBytes(300000, 1);
    struct Case {
        const char* name;
        std::string oldBytes, newBytes;
        std::string options;
        // False passes 0 to ApplyPatch, so only the size stated in the frame is left to go by. The
        // row with --no-content-size therefore needs true: without either size the patch is
        // refused as SizeUnknown.
        bool sizeGiven;
    } cases[] = {
        {"a rebuilt program", program, EditedBytes(program, 2), "", true},
        {"the same at level 19 with long matching", program, EditedBytes(program, 3), "-19 --long",
         true},
        {"level 1, size not given by the manifest", program, EditedBytes(program, 4), "-1", false},
        {"a frame that does not state its size", program, EditedBytes(program, 5),
         "--no-content-size", true},
        {"no checksum in the frame", program, EditedBytes(program, 6), "--no-check", true},
        // zstd 1.5.4 cannot make a patch to an empty file (an assertion fails in its command
        // line tool); from one it can.
        {"old file empty", "", program, "", true},
        {"no change", program, program, "", true},
        {"unrelated contents", NoiseBytes(5000, 7), NoiseBytes(9000, 8), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome =
            Roundtrip(c.oldBytes, c.newBytes, c.options, c.sizeGiven ? c.newBytes.size() : 0);
        EXPECT_TRUE(outcome.ok()) << Narrow(outcome.reason());
        EXPECT_EQ(FileSizeOf(Path(L"out")), c.newBytes.size());
        EXPECT_TRUE(ReadFileBytes(Path(L"out")) == c.newBytes);
        // Compared after the patch has run, so a reference changed in place would show up here
        // even when the output is right.
        EXPECT_TRUE(ReadFileBytes(Path(L"old")) == c.oldBytes) << "the reference is only read";
    }
    // The rebuilt program's patch is a small part of it, or delta updates would save nothing.
    Roundtrip(program, EditedBytes(program, 2), "", 0);
    // The call above is there for the patch file it leaves behind, since the last case of the loop
    // left one between unrelated contents. The limit is 300000 / 20 = 15000 bytes.
    EXPECT_LT(FileSizeOf(Path(L"patch")), program.size() / 20);
}

TEST_F(ApplyPatchTest, RefusesWhatIsNotOnePatchOfTheRightSize) {
    const std::string oldBytes = NoiseBytes(200000, 11);
    const std::string newBytes = EditedBytes(oldBytes, 12);
    ASSERT_TRUE(WriteFileBytes(Path(L"old"), oldBytes));
    ASSERT_TRUE(WriteFileBytes(Path(L"new"), newBytes));
    ASSERT_TRUE(MakePatch(Path(L"old"), Path(L"new"), Path(L"good")));
    ASSERT_TRUE(MakePatch(Path(L"old"), Path(L"new"), Path(L"sizeless"), "--no-content-size"));
    // Both patches are kept in memory so that each row below can cut, extend or double the bytes
    // while the files themselves stay intact.
    const std::string good = ReadFileBytes(Path(L"good"));
    const std::string sizeless = ReadFileBytes(Path(L"sizeless"));
    ASSERT_TRUE(WriteFileBytes(Path(L"other-old"), NoiseBytes(200000, 13)));
    std::string flipped = good;
    // XOR with a value other than zero is certain to change the byte. The row expects Decode and
    // not NotOneFrame, so the damage has to sit where the frame still reads as one whole frame and
    // only decoding its contents fails.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    // A skippable frame: its magic number, a length, the bytes it skips.
    const std::string skippable = std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00", 8) + "abcd";

    struct Case {
        const char* name;
        std::string patch;
        // A name in the test folder. "missing" is not written by this test, which makes the
        // reference unreadable.
        const wchar_t* reference;
        // 0 where the manifest gives no size. The sizeless patch is tried with 0, one byte too few
        // and one too many: the first is SizeUnknown, the other two SizeDiffers.
        unsigned long long expected;
        PatchFailure failure;
        // The default covers every row but the last, where a file cannot be read and the patch
        // itself is not at fault.
        Failure kind = Failure::Undecodable;
    } cases[] = {
        {"not Zstandard at all", "<html>404</html>", L"old", 0, PatchFailure::NotOneFrame},
        {"empty", "", L"old", 0, PatchFailure::NotOneFrame},
        {"cut inside its header", good.substr(0, 3), L"old", 0, PatchFailure::NotOneFrame},
        {"cut short", good.substr(0, good.size() / 2), L"old", 0, PatchFailure::NotOneFrame},
        {"last byte missing", good.substr(0, good.size() - 1), L"old", 0,
         PatchFailure::NotOneFrame},
        {"bytes after the frame", good + "x", L"old", 0, PatchFailure::NotOneFrame},
        {"two frames", good + good, L"old", 0, PatchFailure::NotOneFrame},
        {"a skippable frame", skippable, L"old", 0, PatchFailure::NotOneFrame},
        {"a changed byte", flipped, L"old", 0, PatchFailure::Decode},
        {"against another old file", good, L"other-old", 0, PatchFailure::Decode},
        {"a size other than the manifest's", good, L"old", newBytes.size() + 1,
         PatchFailure::SizeDiffers},
        {"no size anywhere", sizeless, L"old", 0, PatchFailure::SizeUnknown},
        {"decodes to more than the manifest's size", sizeless, L"old", newBytes.size() - 1,
         PatchFailure::SizeDiffers},
        {"decodes to less than the manifest's size", sizeless, L"old", newBytes.size() + 1,
         PatchFailure::SizeDiffers},
        {"no old file", good, L"missing", 0, PatchFailure::ReferenceUnreadable,
         Failure::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(Path(L"patch"), c.patch));
        // An older output is planted before each case, so the check that "out" is gone covers
        // refusals that come before any writing as well. Without it, a refusal that left a stale
        // copy in place would pass.
        ASSERT_TRUE(WriteFileBytes(Path(L"out"), "an older copy"));
        // Reset for each case, so a failure that does not set it is caught as None and cannot pass
        // on the value of the case before.
        PatchFailure why = PatchFailure::None;
        const Outcome outcome =
            ApplyPatch(Path(c.reference), Path(L"patch"), Path(L"out"), c.expected, &why);
        EXPECT_EQ(why, c.failure) << Narrow(outcome.reason());
        EXPECT_EQ(outcome.what(), c.kind);
        EXPECT_FALSE(FileExists(Path(L"out"))) << "a failed build leaves no copy";
        EXPECT_FALSE(outcome.reason().empty());
    }
    PatchFailure why = PatchFailure::None;
    EXPECT_EQ(ApplyPatch(Path(L"old"), Path(L"no-patch"), Path(L"out"), 0, &why).what(),
              Failure::Unreadable);
    EXPECT_EQ(why, PatchFailure::PatchUnreadable);
    // The old file and the patch are both good here, so the missing folder of the output is the
    // only thing that can fail.
    EXPECT_EQ(ApplyPatch(Path(L"old"), Path(L"good"), Path(L"no-folder\\out"), 0, &why).what(),
              Failure::CannotWrite);
    EXPECT_EQ(why, PatchFailure::OutputFailed);
    // The decoder's own reason reaches the record.
    ASSERT_TRUE(WriteFileBytes(Path(L"patch"), flipped));
    // Called without the last argument: the PatchFailure is optional, and the reason text is there
    // either way.
    const std::wstring reason = ApplyPatch(Path(L"old"), Path(L"patch"), Path(L"out"), 0).reason();
    EXPECT_EQ(reason.rfind(L"the patch does not decode: ", 0), 0u) << Narrow(reason);
    // The prefix is 27 characters long, so a longer text means that something follows it.
    EXPECT_GT(reason.size(), 27u);
}

// The reference is only read, with every sharing allowed: a running program, and a file that
// another program holds open for writing, can each be patched.
TEST_F(ApplyPatchTest, AFileInUseIsAReference) {
    const std::wstring program = Path(L"Bin\\Busy.exe");
    RunningProgram running(program);
    ASSERT_TRUE(running.started());
    std::string changed = ReadFileBytes(program);
    ASSERT_FALSE(changed.empty());
    // Five bytes replace five, so the changed program keeps its length and differs only in the
    // middle.
    changed.replace(changed.size() / 2, 5, "CHNGD");
    ASSERT_TRUE(WriteFileBytes(Path(L"new.exe"), changed));
    ASSERT_TRUE(MakePatch(program, Path(L"new.exe"), Path(L"exe.patch")));
    Outcome outcome = ApplyPatch(program, Path(L"exe.patch"), Path(L"out.exe"), 0);
    EXPECT_TRUE(outcome.ok()) << Narrow(outcome.reason());
    EXPECT_TRUE(ReadFileBytes(Path(L"out.exe")) == changed);
    EXPECT_TRUE(running.Running());

    const std::string data = NoiseBytes(100000, 21);
    ASSERT_TRUE(WriteFileBytes(Path(L"data"), data));
    ASSERT_TRUE(WriteFileBytes(Path(L"data.new"), EditedBytes(data, 22)));
    ASSERT_TRUE(MakePatch(Path(L"data"), Path(L"data.new"), Path(L"data.patch")));
    // Opened after MakePatch, and held until the test ends. As this handle has write access,
    // Windows refuses any later open that does not share writing, so ApplyPatch succeeds only if
    // it opens the reference with FILE_SHARE_WRITE.
    UniqueFileHandle writer(CreateFileW(Path(L"data").c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    outcome = ApplyPatch(Path(L"data"), Path(L"data.patch"), Path(L"data.out"), 0);
    EXPECT_TRUE(outcome.ok()) << Narrow(outcome.reason());
    EXPECT_TRUE(ReadFileBytes(Path(L"data.out")) == EditedBytes(data, 22));
}

// Above 128 MiB the library's default window limit refuses the frame: the limit is set. The
// decoder allocates no window of its own either: with room for little more than the two files
// in the address space, the patch still applies.
TEST_F(ApplyPatchTest, APatchAbove128MiB) {
    // 157,286,400 bytes: above the 128 MiB window limit and below the 256 MiB bound on patched
    // files, so neither size refusal applies.
    constexpr unsigned long long kBytes = 150ULL << 20;
    ASSERT_TRUE(MakeChangedDataFiles(Path(L"big.old"), Path(L"big.new"), kBytes, 100));
    // The digest stands for the contents of the new file in both rounds. An output that cannot be
    // read does not compare equal either, because this optional is known to hold a value.
    const std::optional<std::string> wanted = GetFileMd5(Path(L"big.new"));
    ASSERT_TRUE(wanted);
    for (const char* options : {"", "--no-content-size"}) {
        SCOPED_TRACE(options);
        ASSERT_TRUE(MakePatch(Path(L"big.old"), Path(L"big.new"), Path(L"big.patch"), options));
        EXPECT_LT(FileSizeOf(Path(L"big.patch")), kBytes / 20);
        // Declared outside the block so that the result outlives the hog, whose hold on the
        // address space ends before the output is read back.
        Outcome outcome;
        {
            // Two files of 150 MiB plus 48 MiB make 348 MiB. A decoder window of another 150 MiB
            // would not fit in that.
            const AddressSpaceHog hog(2 * kBytes + (48ULL << 20));
            // The expected size is given in both rounds, as the frame made with --no-content-size
            // states none.
            outcome = ApplyPatch(Path(L"big.old"), Path(L"big.patch"), Path(L"big.out"), kBytes);
        }
        EXPECT_TRUE(outcome.ok()) << Narrow(outcome.reason());
        EXPECT_EQ(FileSizeOf(Path(L"big.out")), kBytes);
        EXPECT_EQ(GetFileMd5(Path(L"big.out")), wanted);
        // Removed so that the second round cannot be judged by the output of the first.
        DeleteFileW(Path(L"big.out").c_str());
    }
}

TEST_F(ApplyPatchTest, FilesAbove256MiBAreRefused) {
    // Sparse files: their size counts, not their bytes.
    const auto sized = [&](const wchar_t* name, unsigned long long size) {
        // The command runs on the host, so the path is first turned into its Unix form and then
        // quoted for the shell.
        const std::string command =
            "truncate -s " + std::to_string(size) + " " + ShellQuote(UnixPath(Path(name)));
        return RunHostCommand(command) == 0;
    };
    ASSERT_TRUE(sized(L"huge.old", kMaxPatchedFileBytes + 1));
    ASSERT_TRUE(sized(L"small.old", 4096));
    ASSERT_TRUE(WriteFileBytes(Path(L"small.new"), NoiseBytes(5000, 31)));
    ASSERT_TRUE(MakePatch(Path(L"small.old"), Path(L"small.new"), Path(L"small.patch")));
    PatchFailure why = PatchFailure::None;
    // The patch was made from small.old, so it does not belong to this reference. The expected
    // failure is still ReferenceTooLarge, which means the size is checked before any decoding
    // could fail.
    const Outcome old = ApplyPatch(Path(L"huge.old"), Path(L"small.patch"), Path(L"out"), 0, &why);
    EXPECT_EQ(old.what(), Failure::TooLong);
    EXPECT_EQ(old.reason(), L"the installed file is larger than 256 MiB");
    EXPECT_EQ(why, PatchFailure::ReferenceTooLarge);
    // The same patch applies to its own old file, so the refusal above came from the reference. It
    // also leaves an "out" behind, which the last check of this test expects to be gone.
    EXPECT_TRUE(ApplyPatch(Path(L"small.old"), Path(L"small.patch"), Path(L"out"), 0).ok());
    // A frame that states a size above the bound is refused before anything is written.
    ASSERT_TRUE(sized(L"huge.new", kMaxPatchedFileBytes + 1));
    ASSERT_TRUE(MakePatch(Path(L"small.old"), Path(L"huge.new"), Path(L"huge.patch"), "-1"));
    // With 0 as the expected size, the refusal can rest only on the size the frame states.
    EXPECT_EQ(ApplyPatch(Path(L"small.old"), Path(L"huge.patch"), Path(L"out"), 0, &why).what(),
              Failure::TooLong);
    EXPECT_EQ(why, PatchFailure::TooLarge);
    EXPECT_FALSE(FileExists(Path(L"out")));
}

} // namespace
