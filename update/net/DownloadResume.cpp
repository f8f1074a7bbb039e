/*
 * Holds the rules for continuing a partial download and the small text record that remembers it.
 * ChooseValidator picks what identifies the server's copy, and the record keeps it with the URL
 * and the full length. RangeRequestHeaders turns the kept byte count and the validator into a
 * request for the rest; ParseContentRange and ContinuesCopy then tell whether an answer is exactly
 * that rest. Formatting and parsing a record apply the same limits to URL, length and validator,
 * so the file is checked again when read and not taken at its word.
 */
#include "update/net/DownloadResume.h"

#include "base/UniqueHandle.h"
#include "base/Utf8.h"

#include <windows.h>

#include <cwctype>

namespace {

// The parser compares these bytes exactly, so changing them makes it refuse the records already on
// disk.
constexpr char kRecordHeader[] = "QOVA-partial 1\r\n";

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Digits at `text[at]...` up to a character that is no digit: a plain decimal number without a
// leading zero, at most 19 digits (so it fits 64 bits). Moves `at` past it.
template <typename Char>
bool ReadNumber(std::basic_string_view<Char> text, size_t& at, std::uint64_t& value) {
    // The loop reads up to a 20th digit only so that the count exceeds 19 and the number is
    // refused; `value` may have wrapped by then. Nineteen nines still fit 64 bits. "0" passes,
    // "007" does not. On failure `at` and `value` have changed all the same.
    const size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 20) {
        value = value * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
    }
    const size_t digits = at - start;
    return digits > 0 && digits <= 19 && !(digits > 1 && text[start] == '0');
}

// Two digits at text[at], as a number.
bool TwoDigits(std::wstring_view text, size_t at, int& value) {
    // There is no bounds check: the caller must know that text[at + 1] exists, as ParseHttpDate
    // does from the fixed length.
    if (!IsDigit(text[at]) || !IsDigit(text[at + 1]))
        return false;
    value = (text[at] - L'0') * 10 + (text[at + 1] - L'0');
    return true;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so that a leap day is the last day of its year and shifts no
    // month after it.
    year -= month <= 2;
    // An era is 400 years, always 146097 days. The year - 399 makes the division round down for
    // negative years too.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // (153 * m + 2) / 5 gives the days before month m, counted from March as 0. For 1970-01-01 the
    // year is 1969 and m is 10: dayOfYear 306, dayOfEra 135080, and with 4 eras (584388 days) the
    // sum is 719468, which the last line brings to 0.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Besides an empty URL, control characters are refused: a CR or LF would break the record's lines.
bool IsPrintableUrl(std::wstring_view url) {
    if (url.empty())
        return false;
    for (wchar_t c : url)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The value of the line "<key><value>\r\n" at `at`; moves `at` past it.
bool ReadLine(std::string_view text, size_t& at, std::string_view key, std::string_view& value) {
    // The keys must come in the order in which the parser asks for them; another key at this place
    // fails.
    if (text.substr(at, key.size()) != key)
        return false;
    const size_t start = at + key.size();
    const size_t end = text.find("\r\n", start);
    if (end == std::string_view::npos)
        return false;
    value = text.substr(start, end - start);
    at = end + 2;
    // A lone CR or LF inside the value is refused, so a line can end in one way only.
    return value.find('\r') == std::string_view::npos && value.find('\n') == std::string_view::npos;
}

// An empty validator is allowed and means that the server gave none that could be used.
bool IsUsableValidator(std::wstring_view validator) {
    std::int64_t seconds = 0;
    return validator.empty() || IsStrongEntityTag(validator) || ParseHttpDate(validator, seconds);
}

} // namespace

bool IsStrongEntityTag(std::wstring_view text) {
    // A weak tag begins with W/ and so fails at the first quote. The shortest tag that passes is
    // the two quotes with nothing between.
    if (text.size() < 2 || text.size() > kMaxValidatorChars || text.front() != L'"' ||
        text.back() != L'"')
        return false;
    // Visible ASCII but the quote: what RFC 9110 allows besides obs-text, which would not come
    // back through the wide header functions as it went.
    for (size_t i = 1; i + 1 < text.size(); ++i)
        if (text[i] < 0x21 || text[i] > 0x7E || text[i] == L'"')
            return false;
    return true;
}

// Accepts only the fixed 29-character form, with its exact letter case, and leaves `seconds`
// untouched on failure. The length is tested first, which keeps every later index and substr
// inside the text.
bool ParseHttpDate(std::wstring_view text, std::int64_t& seconds) {
    static const wchar_t* const kDays[] = {L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat", L"Sun"};
    static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() != 29 || text.substr(3, 2) != L", " || text[7] != L' ' || text[11] != L' ' ||
        text[16] != L' ' || text[19] != L':' || text[22] != L':' || text.substr(25) != L" GMT")
        return false;
    bool dayName = false;
    // The day's name must be one of the seven, but it is not compared with the date.
    for (const wchar_t* name : kDays)
        dayName = dayName || text.substr(0, 3) == name;
    unsigned month = 0;
    for (unsigned m = 0; m < 12; ++m)
        if (text.substr(8, 3) == kMonths[m])
            month = m + 1;
    int day = 0, century = 0, yearInCentury = 0, hour = 0, minute = 0, second = 0;
    if (!dayName || month == 0 || !TwoDigits(text, 5, day) || !TwoDigits(text, 12, century) ||
        !TwoDigits(text, 14, yearInCentury) || !TwoDigits(text, 17, hour) ||
        !TwoDigits(text, 20, minute) || !TwoDigits(text, 23, second))
        return false;
    const int year = century * 100 + yearInCentury;
    static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int daysInMonth = kDaysIn[month - 1] + (month == 2 && IsLeapYear(year));
    // A leap second (60) is allowed by the grammar.
    if (day < 1 || day > daysInMonth || hour > 23 || minute > 59 || second > 60)
        return false;
    // The example above gives 9075 days and 31777 seconds, together 784111777. A second of 60
    // counts as the first second of the next minute.
    seconds = DaysFromCivil(year, month, static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second;
    return true;
}

std::wstring ChooseValidator(std::wstring_view etag, std::wstring_view lastModified,
                             std::wstring_view date) {
    // A strong tag wins over the date. A tag that is present but weak or malformed gives no
    // validator at all, even beside a good Last-Modified, because the date is tried only when
    // `etag` is empty.
    if (IsStrongEntityTag(etag))
        return std::wstring(etag);
    // A date may stand in only where there is no entity tag at all, and only when it is
    // strong: at least a second before the answer's own Date (RFC 9110, If-Range).
    std::int64_t modified = 0, answered = 0;
    if (etag.empty() && ParseHttpDate(lastModified, modified) && ParseHttpDate(date, answered) &&
        answered - modified >= 1)
        return std::wstring(lastModified);
    return {};
}

bool ParseContentRange(std::wstring_view text, ContentRange& range) {
    if (text.substr(0, 6) != L"bytes ")
        return false;
    // `at` walks through "bytes 100-199/200", each number leaving it on the separator. The end is
    // tested before text[at++] is read. A "*" for the range or the total is no number and is
    // refused. `range` may be partly filled when the result is false.
    size_t at = 6;
    if (!ReadNumber(text, at, range.first) || at >= text.size() || text[at++] != L'-' ||
        !ReadNumber(text, at, range.last) || at >= text.size() || text[at++] != L'/' ||
        !ReadNumber(text, at, range.total) || at != text.size())
        return false;
    // Since `last` is below `total`, ContinuesCopy can add 1 to it without overflow.
    return range.first <= range.last && range.last < range.total;
}

bool ContinuesCopy(const ContentRange& range, std::uint64_t kept, std::uint64_t total) {
    // The answer must begin at the first byte not yet kept and run to the end of a file of the
    // expected size: with 100 of 200 bytes kept, only 100-199/200 will do. An overlap, a gap or a
    // part that stops early is refused.
    return range.first == kept && range.total == total && range.last + 1 == total;
}

std::wstring RangeRequestHeaders(std::uint64_t kept, const std::wstring& validator) {
    // The range is open at the end, so it asks for everything from byte `kept`, the first one not
    // yet held, as offsets count from 0.
    std::wstring headers = L"Range: bytes=" + std::to_wstring(kept) + L"-\r\n";
    // If-Range makes the server send the whole file when its copy no longer matches the validator;
    // without the line the range is asked for unconditionally.
    if (!validator.empty())
        headers += L"If-Range: " + validator + L"\r\n";
    return headers;
}

bool IsContentAddressedUrl(std::wstring_view url, std::string_view sha256) {
    if (sha256.size() != 64)
        return false;
    const size_t scheme = url.find(L"://");
    if (scheme == std::wstring_view::npos)
        return false;
    // The query and the fragment are cut off first, so that a slash or a hash inside them is not
    // taken for the last path segment.
    const std::wstring_view address = url.substr(0, url.find_first_of(L"?#"));
    const size_t slash = address.rfind(L'/');
    // The slash must end the authority's path, not be one of the scheme's.
    if (slash == std::wstring_view::npos || slash <= scheme + 2)
        return false;
    // The whole last segment must be the hash; one with a file extension has the wrong length.
    const std::wstring_view segment = address.substr(slash + 1);
    if (segment.size() != 64)
        return false;
    for (size_t i = 0; i < 64; ++i) {
        const char digit = sha256[i];
        // Both characters must be hexadecimal digits, so two equal strings of other characters do
        // not pass. Letter case is ignored.
        if (!std::iswxdigit(static_cast<wint_t>(static_cast<unsigned char>(digit))) ||
            !std::iswxdigit(segment[i]) || std::towlower(segment[i]) != std::towlower(digit))
            return false;
    }
    return true;
}

std::string FormatResumeRecord(const ResumeRecord& record) {
    // The parser's limits, applied before writing; an empty string reports a record that cannot be
    // stored.
    if (!IsPrintableUrl(record.url) || record.length == 0 || record.length > kMaxResumeLength ||
        !IsUsableValidator(record.validator))
        return {};
    std::string url, validator;
    if (!StrictUtf8FromWide(record.url, url) || url.empty() ||
        !StrictUtf8FromWide(record.validator, validator))
        return {};
    // The parentheses make "Url=" + url a std::string first; without them two character arrays
    // would be added, which does not compile.
    const std::string text = kRecordHeader + ("Url=" + url) +
                             "\r\nLength=" + std::to_string(record.length) +
                             "\r\nValidator=" + validator + "\r\n";
    return text.size() <= kMaxResumeRecordBytes ? text : std::string();
}

bool ParseResumeRecord(std::string_view text, ResumeRecord& record) {
    // Cleared at once, so a caller that gets false holds no values of an earlier record.
    record = {};
    if (text.size() > kMaxResumeRecordBytes ||
        text.substr(0, sizeof kRecordHeader - 1) != std::string_view(kRecordHeader))
        return false;
    size_t at = sizeof kRecordHeader - 1;
    std::string_view url, length, validator;
    // After the third line the text must be at its end: an extra line or byte makes the record
    // invalid.
    if (!ReadLine(text, at, "Url=", url) || !ReadLine(text, at, "Length=", length) ||
        !ReadLine(text, at, "Validator=", validator) || at != text.size())
        return false;
    size_t digits = 0;
    std::uint64_t value = 0;
    ResumeRecord read;
    // `digits` starts as the position 0 and ends as the number of characters read, so a length
    // such as "12x" stops at 2 of 3 and is refused. The values gather in `read` and reach `record`
    // only when all have passed.
    if (!ReadNumber(length, digits, value) || digits != length.size() || value == 0 ||
        value > kMaxResumeLength || !StrictWideFromUtf8(url, read.url) ||
        !IsPrintableUrl(read.url) || !StrictWideFromUtf8(validator, read.validator) ||
        !IsUsableValidator(read.validator))
        return false;
    read.length = value;
    record = std::move(read);
    return true;
}

bool WriteResumeRecord(const std::wstring& path, const ResumeRecord& record) {
    const std::string text = FormatResumeRecord(record);
    bool written = false;
    if (!text.empty()) {
        // The handle belongs to this block and must be closed before DeleteFileW below: the file
        // is opened without FILE_SHARE_DELETE, so deleting it while open would fail. CREATE_ALWAYS
        // empties an older record at once. One that cannot be formatted skips this block, and the
        // old file is deleted.
        UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD done = 0;
        written =
            file &&
            WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
            done == text.size();
    }
    // A torn record would be refused when read; no record at all says the same sooner.
    if (!written)
        DeleteFileW(path.c_str());
    return written;
}

bool ReadResumeRecord(const std::wstring& path, ResumeRecord& record) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size{};
    std::string text;
    DWORD read = 0;
    // The size is limited before the buffer is made, so a huge file costs no memory, and an empty
    // one is refused here.
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
        size.QuadPart <= static_cast<LONGLONG>(kMaxResumeRecordBytes)) {
        text.resize(static_cast<size_t>(size.QuadPart));
        // A short read is refused as well, since the buffer's tail would be zero bytes and not
        // file content.
        if (ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) &&
            read == text.size() && ParseResumeRecord(text, record))
            return true;
    }
    // Set for every failure after the file was opened: size, reading or content.
    SetLastError(ERROR_INVALID_DATA);
    return false;
}
