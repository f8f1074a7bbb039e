#pragma once
// The diagnostic log: one UTF-8 file per local day in logDir ("LogRecordYYYYMMDD.log"), one
// line per record. Callable from any thread, also while the process ends; a record never changes
// the caller's last error. The day's file stays open from one record to the next within a
// second of local time, shared for reading, writing and deleting.

#include <string>

enum LogLevel { LOG_INFO = 1, LOG_WARN = 2, LOG_ERROR = 3 };

// Set once at start-up, before any worker thread exists. Lets go of the file it holds.
void SetLogConfig(const std::wstring& programName, const std::wstring& logDir);

// Lets go of the day's file now; the next record opens it again. For tests that delete the files
// they have read: under Wine 8 a file deleted while a handle is open on it keeps its name, and
// takes what is written into it meanwhile, until that handle closes.
void CloseLogFile();

void WriteLog(int level, const std::wstring& message);

// The formatted text of WriteLogFormat, its terminator included: longer text is cut.
constexpr size_t kFormattedChars = 260;

// Formats into kFormattedChars characters (at most 259 kept). The pattern must be a constant:
// outside text only ever goes in as a value.
template <size_t N, typename... Args>
void WriteLogFormat(int level, const wchar_t (&pattern)[N], Args... values);

// The pieces of a record, split out so the exact bytes can be tested for any date.
struct LogTime {
    int year, month, day, hour, minute, second;
};
std::wstring FormatLogRecord(int level, const LogTime& time, long lastError,
                             const std::wstring& programName, const std::wstring& message);
std::wstring FormatLogFileName(const std::wstring& logDir, const LogTime& time);

// Where records take their local time: the system's (GetLocalTime) unless a test sets its own,
// so that a day can change without waiting for one.
class ILogClock {
public:
    virtual LogTime LocalNow() = 0;

protected:
    ~ILogClock() = default;
};
// nullptr restores the system's clock. Set while no other thread writes.
void SetLogClock(ILogClock* clock);

// Implementation detail of WriteLogFormat.
void WriteLogFormatV(int level, const wchar_t* pattern, ...);

template <size_t N, typename... Args>
void WriteLogFormat(int level, const wchar_t (&pattern)[N], Args... values) {
    WriteLogFormatV(level, pattern, values...);
}
