#include "base/Log.h"

#include "base/Utf8.h"

#include <windows.h>

#include <new>

#include <cstdarg>
#include <cwchar>
#include <string>

namespace {

// Plain values and a slim lock, all constant-initialised and never destroyed: workers still
// write records while the C runtime's exit destroys the program's objects, and after it. For
// the same reason the file it holds is a bare handle that nothing closes at exit: the system
// does when the process ends, and every record is written through, never buffered.
constexpr size_t kNameChars = 260; // MAX_PATH, terminator included
wchar_t g_programName[kNameChars];
wchar_t g_logDir[kNameChars];
ILogClock* g_clock = nullptr;

// The day's file, held from the record that opened it to the first record stamped with another
// second (null when none: INVALID_HANDLE_VALUE is no constant expression). A record then costs a
// lock, a look and a write, where opening costs a folder, an open and a close besides. Why not
// the whole day: a file deleted under an open handle keeps its name until that handle closes,
// and Wine 8 tells nothing of it (no DeletePending, the same link count), so what it takes
// meanwhile goes with it at the close; and a renamed file (a rotation) would take the rest of the
// day's records. Where the system does tell, the next record goes to a new file at once.
HANDLE g_file = nullptr;
long long g_fileSecond = 0; // the local time it was opened in, as YYYYMMDDhhmmss

// Serialises the records of this process; other processes (the new updater copy during the
// hand-off) are serialised by a lock on the file's last possible byte (LockFileEx), and an open
// that another process's sharing refuses is retried briefly.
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

LogTime LocalNow() {
    if (g_clock)
        return g_clock->LocalNow();
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

long long SecondOf(const LogTime& t) {
    return ((((t.year * 100LL + t.month) * 100 + t.day) * 100 + t.hour) * 100 + t.minute) * 100 +
           t.second;
}

void LetFileGo() {
    if (g_file)
        CloseHandle(g_file);
    g_file = nullptr;
}

HANDLE OpenForAppend(const std::wstring& path) {
    // Not inheritable: a program started meanwhile must not keep the file. Readers, writers of
    // other processes, and whoever deletes or renames it are let in; one that holds the file
    // without sharing gets a few short retries before the record is given up.
    SECURITY_ATTRIBUTES notInherited{sizeof notInherited, nullptr, FALSE};
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  &notInherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_LOCK_VIOLATION)
            return nullptr;
        Sleep(10);
    }
    return nullptr;
}

// The file for a record at t: the one held, while t is the second it was opened in; else the
// folder made (one level) and t's day's file opened. False loses the record.
bool HoldFileFor(const LogTime& t) {
    if (g_file && g_fileSecond == SecondOf(t))
        return true;
    LetFileGo();
    std::wstring dir = g_logDir;
    if (dir.empty() || dir.back() != L'\\')
        dir += L'\\';
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return false;
    g_file = OpenForAppend(FormatLogFileName(dir, t));
    g_fileSecond = SecondOf(t);
    return g_file != nullptr;
}

enum class Appended { whole, partly, nothing };

Appended AppendAtEnd(HANDLE file, const std::string& bytes) {
    // A deleted file is let go before it takes the record: Windows marks it DeletePending, and
    // an unlink from the Linux side under Wine leaves it no link.
    FILE_STANDARD_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) ||
        info.DeletePending || info.NumberOfLinks == 0)
        return Appended::nothing;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_END))
        return Appended::nothing;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr) ||
            written == 0)
            return done == 0 ? Appended::nothing : Appended::partly;
        done += written;
    }
    return Appended::whole;
}

// Appends at the file's end as one piece. Writers of other processes (the updater and its new
// copy share the day's file) take the same lock on a byte past any real end, so records never
// interleave, and each write goes where the file ends by then, whoever wrote last.
Appended AppendRecord(HANDLE file, const std::string& bytes) {
    OVERLAPPED region{};
    region.Offset = 0xFFFFFFFF;
    region.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
    const Appended result = AppendAtEnd(file, bytes);
    if (locked)
        UnlockFileEx(file, 0, 1, 0, &region);
    return result;
}

} // namespace

void SetLogConfig(const std::wstring& programName, const std::wstring& logDir) {
    LogLockScope lock;
    CopyCut(g_programName, programName);
    CopyCut(g_logDir, logDir);
    LetFileGo();
}

void CloseLogFile() {
    LogLockScope lock;
    LetFileGo();
}

void SetLogClock(ILogClock* clock) {
    LogLockScope lock;
    g_clock = clock;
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
        const LogTime t = LocalNow();
        const std::string bytes = Utf8FromWide(
            FormatLogRecord(level, t, static_cast<long>(savedError), g_programName, message));
        // A held file that fails or went away is let go and the record written into the file
        // opened again, once; a record partly written is not written again, which would double
        // its first part.
        for (int attempt = 0; attempt < 2 && HoldFileFor(t); ++attempt) {
            if (AppendRecord(g_file, bytes) != Appended::nothing)
                break;
            LetFileGo();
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
