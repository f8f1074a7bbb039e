#include "base/Log.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <string>

namespace {

// Plain arrays and a slim lock, all constant-initialised and never destroyed: workers still
// write records while the C runtime's exit destroys the program's objects, and after it.
wchar_t g_programName[260];
wchar_t g_logDir[260];

// Serialises the records of this process; other processes (the new updater copy during the
// hand-off) are met by the file's sharing mode and a short retry.
SRWLOCK g_logLock = SRWLOCK_INIT;

struct LogLockScope {
    LogLockScope() { AcquireSRWLockExclusive(&g_logLock); }
    ~LogLockScope() { ReleaseSRWLockExclusive(&g_logLock); }
    LogLockScope(const LogLockScope&) = delete;
    LogLockScope& operator=(const LogLockScope&) = delete;
};

void CopyCut(wchar_t (&to)[260], const std::wstring& from) {
    const size_t length = from.size() < 259 ? from.size() : 259;
    from.copy(to, length);
    to[length] = L'\0';
}

const wchar_t* LevelLabel(int level) {
    switch (level) {
    case 1: return L"INFO";
    case 2: return L"WARN";
    case 3: return L"ERROR";
    default: return L"NULL";
    }
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string bytes(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                            size, nullptr, nullptr);
    return bytes;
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
    {
        LogLockScope lock;
        std::wstring dir = g_logDir;
        if (dir.empty() || dir.back() != L'\\')
            dir += L'\\';
        if (CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
            SYSTEMTIME now;
            GetLocalTime(&now);
            const LogTime t{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
            HANDLE file = OpenForAppend(FormatLogFileName(dir, t));
            if (file != INVALID_HANDLE_VALUE) {
                const std::string bytes = ToUtf8(FormatLogRecord(
                    level, t, static_cast<long>(savedError), g_programName, message));
                AppendRecord(file, bytes);
                CloseHandle(file);
            }
        }
    }
    SetLastError(savedError);
}

void WriteLogFormatV(int level, const wchar_t* pattern, ...) {
    const DWORD savedError = GetLastError();
    wchar_t buffer[260];
    va_list values;
    va_start(values, pattern);
    // _vsnwprintf leaves no terminator when the output fills the buffer; the cut keeps 259.
    _vsnwprintf(buffer, 259, pattern, values);
    buffer[259] = L'\0';
    va_end(values);
    SetLastError(savedError);
    WriteLog(level, buffer);
}
