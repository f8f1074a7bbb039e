#pragma once
// When a download may go on from the bytes an earlier try kept, instead of starting again, and
// the record that lets a later run do the same. The rules, each a pure function over header
// text so that a table can test it:
// - A try asks for the rest ("Range: bytes=N-") only with a validator of the first whole answer
//   ("If-Range"): a strong ETag, else a Last-Modified that the answer's Date shows to be at
//   least a second old (a younger one may name two versions within its second). Without one,
//   only a URL that names its content (its last segment is the entry's SHA-256) is resumed.
// - Only a 206 whose Content-Range starts at N, runs to the end and gives the first answer's
//   total keeps the bytes; anything else starts the copy again from zero.
// Whatever is kept, the copy is still verified as a whole at the end: these rules save bytes,
// the digest keeps a mixture out.

#include <cstdint>
#include <string>
#include <string_view>

// What a download carries from one try to the next (and, through its record, to the next run).
struct DownloadResume {
    // Set by the caller.
    bool contentAddressed = false; // the URL names its bytes: no validator is needed
    std::wstring recordPath;       // the record beside the copy; empty: none is kept

    // The whole answer the copy is made of; the transfer sets them.
    std::wstring validator;   // sent back in If-Range; empty: none
    bool lengthKnown = false; // the answer gave the body's whole length ...
    std::uint64_t total = 0;  // ... of this many bytes
    std::uint64_t kept = 0;   // bytes in the copy when the transfer returned
    bool recorded = false;    // the record at recordPath names this copy

    bool Resumable() const { return lengthKnown && (!validator.empty() || contentAddressed); }
    // The copy holds the whole body (or, without a length, all there was).
    bool Whole() const { return !lengthKnown || kept >= total; }
    // The answer is forgotten; the record, when there is one, is the caller's to delete.
    void Forget() {
        validator.clear();
        lengthKnown = false;
        total = 0;
        kept = 0;
    }
};

// A body shorter than this gets no record: a later run fetches it again whole in less time than
// the record costs to write and delete (under Wine every file operation is a few round trips
// to the wine server, and a release may hold thousands of small files).
constexpr std::uint64_t kMinRecordedBytes = 64 * 1024;

// A strong entity tag as the ETag header gives it: a quoted string of visible ASCII without a
// quote, at most kMaxValidatorChars in all; "W/..." (weak) is not one.
bool IsStrongEntityTag(std::wstring_view text);
constexpr size_t kMaxValidatorChars = 128;

// An HTTP date in its preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"), as seconds since
// 1970; false for anything else (the two obsolete forms included: a server that sends one is
// simply not resumed).
bool ParseHttpDate(std::wstring_view text, std::int64_t& seconds);

// The validator for If-Range from an answer's ETag, Last-Modified and Date headers (empty
// strings when absent); empty when the answer has none that may be used.
std::wstring ChooseValidator(std::wstring_view etag, std::wstring_view lastModified,
                             std::wstring_view date);

// "bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL, plain decimal numbers (no sign, no
// leading zero, no blank but the one after "bytes"); false for anything else, "*" included.
struct ContentRange {
    std::uint64_t first = 0, last = 0, total = 0;
};
bool ParseContentRange(std::wstring_view text, ContentRange& range);

// Whether a ranged answer continues a copy of `kept` bytes of a body of `total` bytes.
bool ContinuesCopy(const ContentRange& range, std::uint64_t kept, std::uint64_t total);

// The headers of a request for the rest of a copy of `kept` bytes: Range, and If-Range when
// there is a validator.
std::wstring RangeRequestHeaders(std::uint64_t kept, const std::wstring& validator);

// Whether the URL's last path segment (before any query or fragment) is the SHA-256, 64
// hexadecimal digits, letter case ignored.
bool IsContentAddressedUrl(std::wstring_view url, std::string_view sha256);

// The record beside a kept copy: the URL it was fetched from, the whole body's length and the
// validator (empty for a content-addressed URL). UTF-8 text of four CR LF lines:
//     QOVA-partial 1
//     Url=<url>
//     Length=<decimal>
//     Validator=<validator>
// It is read back as hostile input: at most kMaxResumeRecordBytes, exactly these lines in this
// order, a URL of printable characters, a length from 1 to kMaxResumeLength, a validator that
// IsStrongEntityTag or ParseHttpDate accepts, or none.
struct ResumeRecord {
    std::wstring url;
    std::uint64_t length = 0;
    std::wstring validator;
};
constexpr size_t kMaxResumeRecordBytes = 4096;
constexpr std::uint64_t kMaxResumeLength = 0x7FFFFFFF; // the largest Size a manifest states
// Empty when the record cannot be written within its bound.
std::string FormatResumeRecord(const ResumeRecord& record);
bool ParseResumeRecord(std::string_view text, ResumeRecord& record);

// The record's file: written whole (false on failure, the file then deleted), and read within
// its bound: false with ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND as the last error when
// there is none, with ERROR_INVALID_DATA when the file is too long or not a record.
bool WriteResumeRecord(const std::wstring& path, const ResumeRecord& record);
bool ReadResumeRecord(const std::wstring& path, ResumeRecord& record);
