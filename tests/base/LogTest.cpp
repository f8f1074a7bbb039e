#include "base/Log.h"
#include "tests/support/HostCommand.h"
#include "tests/support/LogFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A clock the test sets: records take its time, and the log its day.
struct TestLogClock final : ILogClock {
    LogTime now{2014, 8, 2, 9, 5, 3};
    LogTime LocalNow() override { return now; }
};

struct LogTest : testing::Test {
    TempDir dir;
    std::wstring logDir;
    TestLogClock clock;

    void SetUp() override {
        logDir = dir.path() + L"log\\";
        SetLogConfig(L"Updater.exe", logDir);
    }
    void TearDown() override {
        SetLogClock(nullptr);
        // Lets go of the file it holds, so that the folder goes with the test.
        SetLogConfig(L"", L"");
    }

    // The name depends on the local date alone, so the time fields are left at zero. The date is
    // read at the call, not when the record was written.
    std::wstring TodaysFile() const {
        SYSTEMTIME now;
        GetLocalTime(&now);
        return FormatLogFileName(logDir, {now.wYear, now.wMonth, now.wDay, 0, 0, 0});
    }
    std::string Contents() const { return ReadFileBytes(TodaysFile()); }

    void UseClock(const LogTime& t) {
        clock.now = t;
        SetLogClock(&clock);
    }
    std::wstring FileOf(const LogTime& t) const { return FormatLogFileName(logDir, t); }
};

// A record of this program at t, as it lands in the file, with the last error 0 (Write).
std::string Record(const LogTime& t, const std::wstring& message) {
    return Narrow(FormatLogRecord(LOG_INFO, t, 0, L"Updater.exe", message));
}
void Write(const std::wstring& message) {
    SetLastError(0);
    WriteLog(LOG_INFO, message);
}

bool OpensWithoutSharing(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// This executable's LogChild.WriteRecords in a process of its own: 300 records in the folder,
// as the new updater copy writes them during the hand-off.
bool StartLogChild(const std::wstring& logDir, PROCESS_INFORMATION& child) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=LogChild.WriteRecords";
    SetEnvironmentVariableW(L"UPDATER_TEST_LOG_CHILD", logDir.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(L"UPDATER_TEST_LOG_CHILD", nullptr);
    return started;
}

bool WaitForLogChild(PROCESS_INFORMATION& child) {
    const bool ended = WaitForSingleObject(child.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended)
        TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return ended;
}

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

    PROCESS_INFORMATION child{};
    ASSERT_TRUE(StartLogChild(logDir, child));

    constexpr int threads = 8, records = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < records; ++i)
                WriteLogFormat(LOG_INFO, L"thread %d record %d", t, i);
        });
    for (auto& w : writers)
        w.join();
    EXPECT_TRUE(WaitForLogChild(child));

    const std::string text = Contents();
    std::set<std::string> seen;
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
    EXPECT_EQ(lines, 1u + threads * records + 300);
    EXPECT_EQ(seen.size(), 1u + threads * records + 300);
}

// A program that holds the day's file without sharing when the log comes to open it (here the
// next day's: the file the log holds cannot be taken so) delays the record and loses nothing.
TEST_F(LogTest, WriterThatHoldsTheFileBrieflyDelaysButLosesNothing) {
    const LogTime evening{2014, 8, 2, 23, 59, 59}, midnight{2014, 8, 3, 0, 0, 0};
    UseClock(evening);
    Write(L"before");
    HANDLE exclusive = CreateFileW(FileOf(midnight).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    std::thread release([exclusive] {
        Sleep(100);
        CloseHandle(exclusive);
    });
    clock.now = midnight;
    Write(L"after");
    release.join();
    EXPECT_EQ(ReadFileBytes(FileOf(midnight)), Record(midnight, L"after"));
}

// The day's file stays open from record to record; the first record of a new local day opens
// that day's file and lets the old one go.
TEST_F(LogTest, NewDayOpensItsFileAndLetsTheOldOneGo) {
    const LogTime evening{2014, 8, 2, 23, 59, 59}, midnight{2014, 8, 3, 0, 0, 0};
    UseClock(evening);
    Write(L"last of the day");
    EXPECT_FALSE(OpensWithoutSharing(FileOf(evening)));
    clock.now = midnight;
    Write(L"first of the next");
    EXPECT_EQ(ReadFileBytes(FileOf(evening)), Record(evening, L"last of the day"));
    EXPECT_EQ(ReadFileBytes(FileOf(midnight)), Record(midnight, L"first of the next"));
    EXPECT_TRUE(OpensWithoutSharing(FileOf(evening)));
    EXPECT_FALSE(OpensWithoutSharing(FileOf(midnight)));
}

// Another process's records appended while the log holds the file land whole between ours, and
// ours after them: each record goes where the file ends by then.
TEST_F(LogTest, AnotherProcessAppendsBetweenOurRecords) {
    SYSTEMTIME today;
    GetLocalTime(&today);
    // Ours in one second, so that the file stays held across the other process's records.
    const LogTime noon{today.wYear, today.wMonth, today.wDay, 12, 0, 0};
    UseClock(noon);
    Write(L"ours before");
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(StartLogChild(logDir, child));
    ASSERT_TRUE(WaitForLogChild(child));
    Write(L"ours after");

    const std::vector<LogFileRecord> records = ReadLogRecords(logDir);
    ASSERT_EQ(records.size(), 302u);
    EXPECT_EQ(records.front().raw, Record(noon, L"ours before"));
    const std::regex whole(R"(\[INFO\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d _std err:\d+ \t)"
                           R"(\[New Updater\.exe child record \d+\]\r\n)");
    for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(std::regex_match(records[1 + i].raw, whole)) << records[1 + i].raw;
        EXPECT_EQ(records[1 + i].text, L"New Updater.exe child record " + std::to_wstring(i));
    }
    EXPECT_EQ(records.back().raw, Record(noon, L"ours after"));
}

// What an administrator's rotation or a cleanup may do to the day's file while the log holds it
// (its sharing lets them): at most the records of the second it was deleted in go with it, none
// where the system tells, and a renamed file takes those of that second only.
TEST_F(LogTest, FileDeletedOrRenamedUnderTheOpenHandle) {
    // Whether the system marks a file deleted under an open handle: Windows does (DeletePending),
    // Wine 8 does not, and keeps the name until the last handle closes.
    const std::wstring probe = dir.path() + L"probe";
    ASSERT_TRUE(WriteFileBytes(probe, "x"));
    HANDLE open = CreateFileW(probe.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DeleteFileW(probe.c_str()));
    FILE_STANDARD_INFO info{};
    ASSERT_TRUE(GetFileInformationByHandleEx(open, FileStandardInfo, &info, sizeof info));
    CloseHandle(open);
    const bool deletionShows = info.DeletePending;

    // The name taken away at once, as the delete of recent Windows 10 and 11 does on NTFS (POSIX
    // semantics): Wine 8 refuses that disposition, so the name goes from its Linux side.
    const auto unlink = [](const std::wstring& file) {
        return RunHostCommand("rm -f -- " + ShellQuote(UnixPath(file))) == 0 && !FileExists(file);
    };
    const LogTime first{2014, 8, 2, 9, 5, 3}, second{2014, 8, 2, 9, 5, 4};
    struct Case {
        const wchar_t* name;
        std::function<bool(const std::wstring& folder, const std::wstring& file,
                           const std::wstring& moved)>
            remove;
        // The records found at the file's name in the end, and at the name it was moved to.
        std::string atName, moved;
    } cases[] = {
        {L"unlinked", [&](auto&, auto& file, auto&) { return unlink(file); },
         Record(first, L"same second") + Record(second, L"next second"), ""},
        {L"folder removed",
         [&](auto& folder, auto& file, auto&) {
             return unlink(file) && RemoveDirectoryW(folder.c_str());
         },
         Record(first, L"same second") + Record(second, L"next second"), ""},
        {L"deleted", [](auto&, auto& file, auto&) { return DeleteFileW(file.c_str()) != 0; },
         (deletionShows ? Record(first, L"same second") : "") + Record(second, L"next second"), ""},
        {L"renamed",
         [](auto&, auto& file, auto& moved) {
             return MoveFileExW(file.c_str(), moved.c_str(), 0) != 0;
         },
         Record(second, L"next second"), Record(first, L"before") + Record(first, L"same second")},
    };
    UseClock(first);
    for (const Case& c : cases) {
        const std::wstring folder = dir.path() + c.name + L"\\";
        const std::wstring file = FormatLogFileName(folder, first);
        const std::wstring moved = dir.path() + c.name + L".old";
        SetLogConfig(L"Updater.exe", folder);
        clock.now = first;
        Write(L"before");
        ASSERT_TRUE(c.remove(folder, file, moved)) << Narrow(c.name);
        Write(L"same second");
        clock.now = second;
        Write(L"next second");
        EXPECT_EQ(ReadFileBytes(file), c.atName) << Narrow(c.name);
        EXPECT_EQ(ReadFileBytes(moved), c.moved) << Narrow(c.name);
    }
}

// The open handle of this process on the file, found among its handles.
HANDLE FindHandleOn(const std::wstring& path) {
    const auto finalPath = [](HANDLE h) {
        wchar_t name[1024];
        const DWORD length = GetFinalPathNameByHandleW(h, name, 1024, 0);
        return length > 0 && length < 1024 ? std::wstring(name, length) : std::wstring();
    };
    HANDLE mine = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (mine == INVALID_HANDLE_VALUE)
        return nullptr;
    const std::wstring wanted = finalPath(mine);
    CloseHandle(mine);
    for (ULONG_PTR value = 4; value < 0x10000 && !wanted.empty(); value += 4) {
        const HANDLE h = reinterpret_cast<HANDLE>(value);
        if (GetFileType(h) == FILE_TYPE_DISK && finalPath(h) == wanted)
            return h;
    }
    return nullptr;
}

// The log's handle is not inherited by the programs it starts, and one that fails under it (here
// closed behind its back, as a double close elsewhere would) is opened again for the record.
TEST_F(LogTest, HandleIsNotInheritableAndOneThatFailsIsOpenedAgain) {
    const LogTime t{2014, 8, 2, 9, 5, 3};
    UseClock(t);
    Write(L"before");
    const HANDLE held = FindHandleOn(FileOf(t));
    ASSERT_NE(held, nullptr);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(held, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    ASSERT_TRUE(CloseHandle(held));
    Write(L"after");
    EXPECT_EQ(ReadFileBytes(FileOf(t)), Record(t, L"before") + Record(t, L"after"));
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
