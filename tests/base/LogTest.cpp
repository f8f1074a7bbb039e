/*
 * Pins down the log's text format to the byte and then checks that records survive awkward writing
 * conditions. The fixture points the process-wide log settings at a folder below a fresh temporary
 * directory; a test then writes through WriteLog or WriteLogFormat and reads the day's file back
 * as raw bytes. The later tests add competition for that file: threads, a second process, a handle
 * that shares nothing, and a program that is exiting. Because the settings are shared by the whole
 * process, SetLogConfig has to run before a test's first record.
 */
#include "base/Log.h"
#include "tests/support/LogFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LogTest : testing::Test {
    TempDir dir;
    std::wstring logDir;

    // Only the path is set here; the folder itself is left for the first record to create, which
    // FirstRecordCreatesTheFolderAndAppendsUtf8 relies on.
    void SetUp() override {
        logDir = dir.path() + L"log\\";
        SetLogConfig(L"Updater.exe", logDir);
    }

    // The name depends on the local date alone, so the time fields are left at zero. The date is
    // read at the call, not when the record was written.
    std::wstring TodaysFile() const {
        SYSTEMTIME now;
        GetLocalTime(&now);
        return FormatLogFileName(logDir, {now.wYear, now.wMonth, now.wDay, 0, 0, 0});
    }
    std::string Contents() const { return ReadFileBytes(TodaysFile()); }
};

TEST_F(LogTest, RecordAndFileNameToTheByte) {
    const LogTime t{2014, 8, 2, 9, 5, 3};
    EXPECT_EQ(FormatLogRecord(1, t, 0, L"Updater.exe", L"Start loop"),
              L"[INFO] 2014-08-02 09:05:03 _std err:0 \t[Updater.exe Start loop]\r\n");
    EXPECT_EQ(FormatLogFileName(L"C:\\App\\Bin\\log\\", t),
              L"C:\\App\\Bin\\log\\LogRecord20140802.log");

    // Levels other than 1 to 3 print NULL, a negative error keeps its sign, and an empty program
    // name also drops the space after it, giving [m] and not [ m].
    struct Case {
        int level;
        long error;
        const wchar_t* program;
        const wchar_t* expected;
    } cases[] = {
        {2, 5, L"Updater.exe", L"[WARN] 2014-08-02 09:05:03 _std err:5 \t[Updater.exe m]\r\n"},
        {3, 0, L"X", L"[ERROR] 2014-08-02 09:05:03 _std err:0 \t[X m]\r\n"},
        {7, 0, L"X", L"[NULL] 2014-08-02 09:05:03 _std err:0 \t[X m]\r\n"},
        {0, 0, L"X", L"[NULL] 2014-08-02 09:05:03 _std err:0 \t[X m]\r\n"},
        {1, -2, L"", L"[INFO] 2014-08-02 09:05:03 _std err:-2 \t[m]\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatLogRecord(c.level, t, c.error, c.program, L"m"), c.expected);
    // The year is not padded to four digits: 987 stays 987.
    EXPECT_EQ(FormatLogRecord(1, {987, 12, 31, 23, 59, 59}, 0, L"", L"m"),
              L"[INFO] 987-12-31 23:59:59 _std err:0 \t[m]\r\n");
}

TEST_F(LogTest, FirstRecordCreatesTheFolderAndAppendsUtf8) {
    ASSERT_FALSE(FileExists(logDir));
    // A record shows the caller's last error, so it is zeroed to make "_std err:0" predictable.
    // The second record shows 0 too because WriteLog leaves the value as it found it.
    SetLastError(0);
    WriteLog(LOG_INFO, L"Start loop");
    WriteLog(LOG_ERROR, L"caf\u00e9 \u66f4\u65b0");
    ASSERT_TRUE(FileExists(logDir));
    const std::string text = Contents();
    // regex_match must cover the whole file, so a byte-order mark, a third record or a missing CR
    // LF would fail it.
    const std::regex expected(
        "\\[INFO\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d _std err:0 \t"
        "\\[Updater\\.exe Start loop\\]\r\n"
        "\\[ERROR\\] \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d _std err:0 \t"
        "\\[Updater\\.exe caf\xC3\xA9 \xE6\x9B\xB4\xE6\x96\xB0\\]\r\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogTest, CallersLastErrorIsKeptAndShown) {
    SetLastError(2);
    WriteLog(LOG_INFO, L"a");
    // Read before Contents(), whose own system calls may change the last error.
    EXPECT_EQ(GetLastError(), 2u);
    SetLastError(183);
    WriteLogFormat(LOG_INFO, L"b %d", 1);
    EXPECT_EQ(GetLastError(), 183u);
    const std::string text = Contents();
    EXPECT_NE(text.find("_std err:2 \t[Updater.exe a]"), std::string::npos) << text;
    EXPECT_NE(text.find("_std err:183 \t[Updater.exe b 1]"), std::string::npos) << text;
}

// The limit counts the message without the program name: 300 x's come out as 259 directly followed
// by the closing bracket, while 259 y's pass uncut.
TEST_F(LogTest, FormatTakesWideTextAndCutsAt259) {
    WriteLogFormat(LOG_INFO, L"replace:[%s] TO [%s] ", L"C:\\a", L"C:\\b");
    const std::wstring long300(300, L'x');
    WriteLogFormat(LOG_INFO, L"%s", long300.c_str());
    const std::wstring exact259(259, L'y');
    WriteLogFormat(LOG_INFO, L"%s", exact259.c_str());
    const std::string text = Contents();
    EXPECT_NE(text.find("[Updater.exe replace:[C:\\a] TO [C:\\b] ]\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Updater.exe " + std::string(259, 'x') + "]\r\n"), std::string::npos);
    EXPECT_NE(text.find("[Updater.exe " + std::string(259, 'y') + "]\r\n"), std::string::npos);
}

// The log folder's parent is missing as well, and the logger must not build the whole chain of
// folders. The record is dropped and the caller's error 5 survives.
TEST_F(LogTest, FolderThatCannotBeCreatedLosesTheRecordOnly) {
    SetLogConfig(L"Updater.exe", dir.path() + L"no\\such\\parent\\log\\");
    SetLastError(5);
    WriteLog(LOG_INFO, L"lost");
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_FALSE(FileExists(dir.path() + L"no"));
}

// The second process of the concurrency test: the same executable, started with the log folder
// in its environment, writes records as the new updater copy would during the hand-off.
TEST(LogChild, WriteRecords) {
    wchar_t dir[MAX_PATH];
    if (!GetEnvironmentVariableW(L"UPDATER_TEST_LOG_CHILD", dir, MAX_PATH))
        GTEST_SKIP() << "runs only as the second process of ConcurrentWritersLoseNoRecord";
    SetLogConfig(L"New Updater.exe", dir);
    for (int i = 0; i < 300; ++i)
        WriteLogFormat(LOG_INFO, L"child record %d", i);
}

// Records are never lost when threads of this process and another process write at once.
TEST_F(LogTest, ConcurrentWritersLoseNoRecord) {
    WriteLog(LOG_INFO, L"first");

    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=LogChild.WriteRecords";
    // The child inherits this environment, so the variable is set before the start. It is removed
    // again before the assertion, so that LogChild still skips in this process even if the start
    // failed.
    SetEnvironmentVariableW(L"UPDATER_TEST_LOG_CHILD", logDir.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into its command line, hence the modifiable buffer.
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"UPDATER_TEST_LOG_CHILD", nullptr);
    ASSERT_TRUE(started);

    constexpr int threads = 8, records = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < records; ++i)
                WriteLogFormat(LOG_INFO, L"thread %d record %d", t, i);
        });
    for (auto& w : writers)
        w.join();
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    const std::string text = Contents();
    std::set<std::string> seen;
    // The first group takes the program name and the message, which together are unique for each
    // record written here.
    const std::regex record("\\[INFO\\] [-0-9]+ [:0-9]+ _std err:\\d+ \t"
                            "\\[((New )?Updater\\.exe (thread \\d+ record \\d+|child record \\d+|first))\\]");
    size_t start = 0, lines = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        const std::string line = text.substr(start, end - start);
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, record)) << "broken line: " << line;
        seen.insert(m[1]);
        ++lines;
        start = end + 2;
    }
    // 1 + 8 * 150 + 300 = 1501. The line count finds lost records, and the set's size finds a
    // duplicate that would hide a loss.
    EXPECT_EQ(lines, 1u + threads * records + 300);
    EXPECT_EQ(seen.size(), 1u + threads * records + 300);
}

TEST_F(LogTest, WriterThatHoldsTheFileBrieflyDelaysButLosesNothing) {
    WriteLog(LOG_INFO, L"before");
    // Share mode 0 makes other opens of the file fail until the handle is closed. Another thread
    // closes it after 100 ms, since this one is busy inside WriteLog.
    HANDLE exclusive = CreateFileW(TodaysFile().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    std::thread release([exclusive] {
        Sleep(100);
        CloseHandle(exclusive);
    });
    WriteLog(LOG_INFO, L"after");
    release.join();
    EXPECT_NE(Contents().find("[Updater.exe after]"), std::string::npos);
}

// Workers may write while the C runtime's exit destroys the program's objects: every record the
// thread of log-at-exit.exe writes then is whole and lands in its folder, and the process ends.
TEST_F(LogTest, RecordsStayWholeWhileTheRuntimeExits) {
    // The folder's last backslash is doubled, or it would escape the closing quote.
    std::wstring command =
        L"\"" + BesideTestProgram(L"log-at-exit.exe") + L"\" \"" + logDir + L"\\\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &child));
    CloseHandle(child.hThread);
    // The result is kept and asserted only after the process has been killed if necessary and its
    // handle closed, because a failed ASSERT returns at once.
    const bool ended = WaitForSingleObject(child.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(child.hProcess, 1);
    // Starts as a failure, so an exit code that cannot be read does not pass for 0.
    DWORD exitCode = 1;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hProcess);
    ASSERT_TRUE(ended);
    EXPECT_EQ(exitCode, 0u);

    const std::regex whole(R"(\[INFO\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d _std err:-?\d+ \t)"
                           R"(\[log-at-exit\.exe (record \d+|main returns)\]\r\n)");
    // Stays -1 until the "main returns" record, which sets it to 0; later records then add one
    // each. Two records after it give 2, and if it never appears the -1 fails the final check.
    int afterReturn = -1;
    for (const LogFileRecord& record : ReadLogRecords(logDir)) {
        EXPECT_TRUE(std::regex_match(record.raw, whole)) << record.raw;
        if (record.text == L"log-at-exit.exe main returns")
            afterReturn = 0;
        else if (afterReturn >= 0)
            ++afterReturn;
    }
    // The exit lingers 300 ms after the program's objects are gone: many records fall into it.
    EXPECT_GE(afterReturn, 50);
}

} // namespace
