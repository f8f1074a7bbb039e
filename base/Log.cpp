#include "base/Log.h"

#include "base/UniqueHandle.h"
#include "base/Utf8.h"

#include <windows.h>

#include <new>

#include <cstdarg>
#include <cwchar>
#include <string>

namespace {

// Plain arrays and a slim lock, all constant-initialised and never destroyed: workers still
// write records while the C runtime's exit destroys the program's objects, and after it.
constexpr size_t kNameChars = 260; // MAX_PATH, terminator included
wchar_t g_programName[kNameChars];
wchar_t g_logDir[kNameChars];

// Serialises the records of this process; other processes (the new updater copy during the
// hand-off) are serialised by a lock on the file's first byte (LockFileEx), and an open that
// another process's sharing refuses is retried briefly.
SRWLOCK g_logLock = SRWLOCK_INIT;

struct LogLockScope {
    LogLockScope() { AcquireSRWLockExclusive(&g_logLock); }
    ~LogLockScope() { ReleaseSRWLockExclusive(&g_logLock); }
    LogLockScope(const LogLockScope&) = delete;
    LogLockScope& operator=(const LogLockScope&) = delete;
};

void CopyCut(wchar_t (&to)[kNameChars], const std::wstring& from) {
    const size_t length = from.size() < kNameChars - 1 ? from.size() : kNameChars - 1;
    from.copy(to, length);
    to[length] = L'\0';
}

const wchar_t* LevelLabel(int level) {
    switch (level) {
    case LOG_INFO:
        return L"INFO";
    case LOG_WARN:
        return L"WARN";
    case LOG_ERROR:
        return L"ERROR";
    default:
        return L"NULL";
    }
}

HANDLE OpenForAppend(const std::wstring& path) {
    // Another process appending or reading must not make the open fail; one that holds the
    // file without sharing gets a few short retries before the record is given up.
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_LOCK_VIOLATION)
            return INVALID_HANDLE_VALUE;
        Sleep(10);
    }
    return INVALID_HANDLE_VALUE;
}

// Appends as one piece. Writers of other processes (the updater and its new copy share the
// day's file) take the same lock on a byte past any real end, so records never interleave.
void AppendRecord(HANDLE file, const std::string& bytes) {
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFF;
    region.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (locked)
        UnlockFileEx(file, 0, 1, 0, &region);
}

} // namespace

void SetLogConfig(const std::wstring& programName, const std::wstring& logDir) {
    LogLockScope lock;
    CopyCut(g_programName, programName);
    CopyCut(g_logDir, logDir);
}

std::wstring FormatLogRecord(int level, const LogTime& t, long lastError,
                             const std::wstring& programName, const std::wstring& message) {
    std::wstring text = programName.empty() ? message : programName + L" " + message;
    wchar_t head[128];
    swprintf(head, 128, L"[%ls] %d-%02d-%02d %02d:%02d:%02d _std err:%ld \t[", LevelLabel(level),
             t.year, t.month, t.day, t.hour, t.minute, t.second, lastError);
    return head + text + L"]\r\n";
}

std::wstring FormatLogFileName(const std::wstring& logDir, const LogTime& t) {
    wchar_t name[64];
    swprintf(name, 64, L"LogRecord%04d%02d%02d.log", t.year, t.month, t.day);
    return logDir + name;
}

void WriteLog(int level, const std::wstring& message) {
    const DWORD savedError = GetLastError();
    // A record that cannot be built for want of memory is lost, never thrown at its writer:
    // records are written from the workers' out-of-memory paths and from noexcept code.
    try {
        LogLockScope lock;
        std::wstring dir = g_logDir;
        if (dir.empty() || dir.back() != L'\\')
            dir += L'\\';
        if (CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            const LogTime t{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
            const UniqueFileHandle file(OpenForAppend(FormatLogFileName(dir, t)));
            if (file) {
                const std::string bytes = Utf8FromWide(FormatLogRecord(
                    level, t, static_cast<long>(savedError), g_programName, message));
                AppendRecord(file.get(), bytes);
            }
        }
    } catch (const std::bad_alloc&) {
    }
    SetLastError(savedError);
}

void WriteLogFormatV(int level, const wchar_t* pattern, ...) {
    const DWORD savedError = GetLastError();
    wchar_t buffer[kFormattedChars];
    va_list values;
    va_start(values, pattern);
    // _vsnwprintf leaves no terminator when the output fills the buffer.
    _vsnwprintf(buffer, kFormattedChars - 1, pattern, values);
    buffer[kFormattedChars - 1] = L'\0';
    va_end(values);
    SetLastError(savedError);
    WriteLog(level, buffer);
}
