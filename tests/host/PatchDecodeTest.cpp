// The release tool's decoding of a patch, in the tool's own process: it decodes into one buffer
// of the new size, as the updater decodes into its output, so a frame that asks for a large
// window without stating its size costs no window of that size.

#include "tests/host/SignedImages.h"
#include "tests/host/ToolRun.h"
#include "tests/support/NoiseBytes.h"
#include "tools/make-manifest/PatchCheck.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// The address space the process has mapped now (Linux: the first field of /proc/self/statm).
unsigned long long MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

TEST(PatchDecode, AWindowOf2To29WithoutItsSizeCostsNoWindow) {
    ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const std::string reference = NoiseBytes(60000, 1), now = ChangedBytes(reference, 2);
    WriteBytes(scratch.path() / "new", now);
    // From standard input the frame keeps the window asked for.
    const ToolResult zstd = RunProgram({"sh", "-c",
                                        "zstd -qq -f --long=29 --no-content-size < '" +
                                            (scratch.path() / "new").string() + "' > '" +
                                            (scratch.path() / "patch").string() + "'"},
                                       scratch.path());
    ASSERT_EQ(zstd.status, 0) << zstd.err;
    const std::string patch = ReadBytes(scratch.path() / "patch");
    ZSTD_frameHeader header{};
    ASSERT_EQ(ZSTD_getFrameHeader(&header, patch.data(), patch.size()), 0u);
    ASSERT_EQ(header.windowSize, 1ULL << 29);
    ASSERT_EQ(header.frameContentSize, ZSTD_CONTENTSIZE_UNKNOWN);

    // In a child whose address space ends 128 MiB past what it has: a decoder that made its
    // own window of 512 MiB would run out of memory.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlim_t limit = MappedBytes() + (128ULL << 20);
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            _exit(3);
        std::istringstream in(patch);
        const release_tool::DecodedPatch decoded =
            release_tool::DecodePatch(in, reference, now.size());
        if (decoded.failure != PatchFailure::None)
            _exit(1);
        _exit(decoded.sha256 == Sha256Hex(now) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not decoded, 2: other bytes, 3: no limit set";
}

} // namespace
