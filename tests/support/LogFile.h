#pragma once
// Reads the diagnostic log that the program under test wrote: the dated files
// "LogRecordYYYYMMDD.log" of a log folder, split into records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct LogFileRecord {
    std::string level; // "INFO", "WARN", "ERROR", "NULL"
    std::string time;  // "2014-08-02 09:05:03"
    long lastError = 0;
    std::wstring text; // between "\t[" and the closing "]": program name and message
    std::string raw;   // the record's bytes, line end included
};

// Every record of every dated log file in the folder, oldest file first (a run that passes
// midnight writes two). A record ends with "]\r\n" before the next record's level tag, so
// messages holding line breaks stay whole. This process's own log lets go of its file first, so
// that the test may delete what it has read (CloseLogFile).
std::vector<LogFileRecord> ReadLogRecords(const std::wstring& logDir);

// Succeeds when each text is contained in a record, each in a later record than the one before.
testing::AssertionResult LogHasInOrder(const std::vector<LogFileRecord>& records,
                                       const std::vector<std::wstring>& texts);

// How many records contain the text.
int CountLogRecords(const std::vector<LogFileRecord>& records, const std::wstring& text);
