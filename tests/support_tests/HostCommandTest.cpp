/*
 * Runs shell commands on the Linux side and checks what comes back: exit status, captured output,
 * the end of a command that takes too long, and a background process that lives until it is
 * stopped. Whether a process is gone is asked through a second command, since its id is a Linux
 * one. The last test checks the wait for a local port.
 */
#include "tests/support/HostCommand.h"
#include "tests/support/HttpServer.h"

#include <gtest/gtest.h>

namespace {

TEST(HostCommand, CapturesStandardOutputWithTheStatus) {
    std::string output;
    // The text on standard error must stay out of the output, and the missing newline after "two"
    // must not be added.
    EXPECT_EQ(RunHostCommand("printf 'one\\ntwo'; echo err >&2; exit 3", &output), 3);
    EXPECT_EQ(output, "one\ntwo");
    EXPECT_EQ(RunHostCommand("uname -s", &output), 0);
    EXPECT_EQ(output, "Linux\n");
    EXPECT_EQ(UnixPath(WindowsPathOfUnix("/tmp/a b")), "/tmp/a b");
}

// A command that outlives its time-out is ended, with what it started in the background, and
// counts as failed; one that ends in time keeps its status.
TEST(HostCommand, EndsACommandAtItsTimeOut) {
    TempDir dir;
    const std::string pids = ShellQuote(UnixPath(dir.path() + L"pids"));
    std::string output;
    const ULONGLONG start = GetTickCount64();
    // The file receives two ids, the background sleep's and the shell's own; the closing wait
    // keeps the shell alive past the 1000 ms.
    EXPECT_EQ(RunHostCommand("sleep 60 & echo $! > " + pids + "; echo $$ >> " + pids +
                                 "; echo started; wait",
                             &output, 1000),
              -1);
    EXPECT_LT(GetTickCount64() - start, 15000u);
    const std::string started = ReadFileBytes(dir.path() + L"pids");
    ASSERT_FALSE(started.empty());
    for (size_t at = 0, end; (end = started.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string pid = started.substr(at, end - at);
        // An ended process that nobody has collected still answers kill -0, so the state in field
        // 3 of its stat file is read too, and Z counts as ended.
        EXPECT_NE(RunHostCommand("kill -0 " + pid + " 2>/dev/null && [ \"$(cut -d' ' -f3 /proc/" +
                                 pid + "/stat)\" != Z ]"),
                  0)
            << "process " << pid << " still runs";
    }
    EXPECT_EQ(RunHostCommand("sleep 0.2; exit 4", &output, 1000), 4);
}

TEST(HostCommand, BackgroundProcessRunsUntilStopped) {
    HostProcess sleeper("sleep 60");
    ASSERT_GT(sleeper.pid(), 0);
    EXPECT_TRUE(sleeper.Running());
    const int pid = sleeper.pid();
    // The id is the program's own, not a shell's around it.
    std::string name;
    EXPECT_EQ(RunHostCommand("cat /proc/" + std::to_string(pid) + "/comm", &name), 0);
    EXPECT_EQ(name, "sleep\n");
    sleeper.Stop();
    EXPECT_FALSE(sleeper.Running());
    EXPECT_NE(RunHostCommand("kill -0 " + std::to_string(pid) +
                             " 2>/dev/null && [ \"$(cut -d' ' "
                             "-f3 /proc/" +
                             std::to_string(pid) + "/stat)\" != Z ]"),
              0);

    HostProcess talker("pwd", "/usr/bin");
    // The output arrives while the process runs, so this polls for up to 200 times 10 ms.
    for (int i = 0; i < 200 && talker.Output().empty(); ++i)
        Sleep(10);
    EXPECT_EQ(talker.Output(), "/usr/bin\n");
    HostProcess nowhere("pwd", "/no/such/folder");
    EXPECT_EQ(nowhere.pid(), 0);
}

TEST(HostCommand, WaitsForALocalPort) {
    HttpServer server;
    EXPECT_TRUE(WaitForLocalPort(server.port(), 2000));
    const unsigned short unused = FreeLocalPort();
    ASSERT_NE(unused, 0);
    EXPECT_FALSE(WaitForLocalPort(unused, 200));
}

} // namespace
