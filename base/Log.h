#pragma once
// The diagnostic log: one UTF-8 file per local day in logDir ("LogRecordYYYYMMDD.log"), one
// line per record. Callable from any thread; a record never changes the caller's last error.

#include <string>

enum LogLevel { LOG_INFO = 1, LOG_WARN = 2, LOG_ERROR = 3 };

// Set once at start-up, before any worker thread exists.
void SetLogConfig(const std::wstring& programName, const std::wstring& logDir);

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

// Implementation detail of WriteLogFormat.
void WriteLogFormatV(int level, const wchar_t* pattern, ...);

template <size_t N, typename... Args>
void WriteLogFormat(int level, const wchar_t (&pattern)[N], Args... values) {
    WriteLogFormatV(level, pattern, values...);
}
