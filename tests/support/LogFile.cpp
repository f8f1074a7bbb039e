/*
 * Splits log files into records and searches the result. ReadLogRecords goes through the files of
 * a folder in name order, cuts the bytes of each where StartsRecord sees the next level tag, and
 * has ParseRecord take each piece apart. LogHasInOrder and CountLogRecords work only on the list
 * it returns, so one reading serves many checks.
 */
#include "tests/support/LogFile.h"

#include "base/Log.h"
#include "tests/support/TempDir.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace {

// `at` must not lie past the end of `bytes`, or compare throws. A tail shorter than a tag simply
// does not match.
bool StartsRecord(const std::string& bytes, size_t at) {
    for (const char* tag : {"[INFO] ", "[WARN] ", "[ERROR] ", "[NULL] "})
        if (bytes.compare(at, std::char_traits<char>::length(tag), tag) == 0)
            return true;
    return false;
}

LogFileRecord ParseRecord(const std::string& raw) {
    LogFileRecord record;
    record.raw = raw;
    const size_t levelEnd = raw.find("] ");
    const size_t errAt = raw.find(" _std err:");
    const size_t textAt = raw.find(" \t[");
    // A piece that lacks one of the three marks keeps only its raw bytes, so it still appears in
    // the list and in failure texts.
    if (levelEnd == std::string::npos || errAt == std::string::npos || textAt == std::string::npos)
        return record;
    record.level = raw.substr(1, levelEnd - 1);
    record.time = raw.substr(levelEnd + 2, errAt - levelEnd - 2);
    // The 10 skips " _std err:" itself; strtol stops at the first character that is no digit, so
    // the number's end need not be found.
    record.lastError = std::strtol(raw.c_str() + errAt + 10, nullptr, 10);
    std::string text = raw.substr(textAt + 3);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);
    if (!text.empty() && text.back() == ']')
        text.pop_back();
    record.text = Widen(text);
    return record;
}

} // namespace

std::vector<LogFileRecord> ReadLogRecords(const std::wstring& logDir) {
    CloseLogFile();
    std::wstring dir = logDir;
    if (!dir.empty() && dir.back() != L'\\')
        dir += L'\\';
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"LogRecord????????.log").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do
            files.push_back(data.cFileName);
        while (FindNextFileW(find, &data));
        FindClose(find);
    }
    // The search promises no order. With the date written year first, order by name is order by
    // time.
    std::sort(files.begin(), files.end());

    std::vector<LogFileRecord> records;
    for (const std::wstring& name : files) {
        const std::string bytes = ReadFileBytes(dir + name);
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find("]\r\n", start);
            // In "a [b]\r\nc]\r\n[WARN] " the first "]\r\n" is followed by "c" and is passed over;
            // the second stands before a tag and ends the record.
            while (end != std::string::npos && end + 3 < bytes.size() &&
                   !StartsRecord(bytes, end + 3))
                end = bytes.find("]\r\n", end + 1);
            // Without a proper ending the rest of the file becomes one record, so `start` moves on
            // in every round.
            end = end == std::string::npos ? bytes.size() : end + 3;
            records.push_back(ParseRecord(bytes.substr(start, end - start)));
            start = end;
        }
    }
    return records;
}

testing::AssertionResult LogHasInOrder(const std::vector<LogFileRecord>& records,
                                       const std::vector<std::wstring>& texts) {
    size_t next = 0;
    for (const std::wstring& text : texts) {
        while (next < records.size() && records[next].text.find(text) == std::wstring::npos)
            ++next;
        if (next == records.size()) {
            std::string all;
            for (const LogFileRecord& record : records)
                all += "  " + record.raw;
            return testing::AssertionFailure()
                   << "no record \"" << Narrow(text) << "\" in order; the log holds:\n"
                   << all;
        }
        // Moves past the match, so that one record cannot satisfy two texts: for "a", "a" two
        // records must hold it.
        ++next;
    }
    return testing::AssertionSuccess();
}

int CountLogRecords(const std::vector<LogFileRecord>& records, const std::wstring& text) {
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const auto& r) {
        return r.text.find(text) != std::wstring::npos;
    }));
}
