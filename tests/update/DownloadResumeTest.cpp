/*
 * Table-driven tests for continuing an interrupted download: which response headers can vouch for
 * a half-finished file, how a partial answer is read and matched to the bytes already kept, and
 * how the facts needed for a later attempt are written down and read back. The header and URL
 * tests work on plain strings, and only the last test touches the disk and the thread's last error
 * code. The refused rows matter as much as the accepted ones, because a wrong yes would join bytes
 * of two different bodies into one file.
 */
#include "update/net/DownloadResume.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// These are 64 hex digits in lower case, with letters among them, so that the upper-case variant
// made further down really is a different string.
const std::string kSha = "b26d7ab0e3b1c2d4f5a6978812345678abcdef0123456789fedcba9876543210";
// Copying char by char widens correctly because the digest is plain ASCII. It must stay below
// kSha, since globals in one file are initialised in the order they are defined.
const std::wstring kShaWide(kSha.begin(), kSha.end());

// A strong tag is a pair of double quotes around printable ASCII with no space or inner quote, and
// a leading W/ makes it weak. The two long rows sit on the length limit, which counts the quotes:
// kMaxValidatorChars - 2 letters plus two quotes just fit, and one letter more does not. The row
// with CR LF matters because a tag is later sent back inside a request header, where a line break
// would start a header of its own.
TEST(DownloadResume, StrongEntityTags) {
    const struct {
        std::wstring text;
        bool strong;
    } cases[] = {
        {L"\"5f4c1a2b-600000\"", true}, // as nginx writes it
        {L"\"\"", true},                // empty, but a tag
        {L"\"a!#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~\"", true},
        {L"W/\"5f4c1a2b\"", false}, // weak
        {L"5f4c1a2b", false},       // unquoted
        {L"\"abc", false},
        {L"abc\"", false},
        {L"\"", false},
        {L"", false},
        {L"\"a\"b\"", false},
        {L"\"a b\"", false},
        {L"\"a\tb\"", false},
        {L"\"a\r\nX-Injected: 1\"", false},
        {L"\"\x7f\"", false},
        {L"\"caf\x00e9\"", false}, // obs-text would not come back through the wide functions
        {L"\"" + std::wstring(kMaxValidatorChars - 2, L'x') + L"\"", true},
        {L"\"" + std::wstring(kMaxValidatorChars - 1, L'x') + L"\"", false},
        {L" \"a\"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsStrongEntityTag(c.text), c.strong) << Narrow(c.text);
}

// The accepted rows fix the width of each field, the case of the names and the closing GMT. A leap
// second counts as the first second of the next day, so 31 Dec 2016 23:59:60 gives 1483228800, the
// same as 1 Jan 2017 00:00:00, while a second of 61 is refused.
TEST(DownloadResume, HttpDatesInThePreferredFormOnly) {
    const struct {
        const wchar_t* text;
        bool ok;
        // Seconds since 1 Jan 1970 UTC. The zeros in the refused rows are filler and are not
        // compared.
        std::int64_t seconds;
    } cases[] = {
        {L"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {L"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {L"Tue, 29 Feb 2000 23:59:59 GMT", true, 951868799},
        {L"Sat, 31 Dec 2016 23:59:60 GMT", true, 1483228800}, // a leap second
        {L"Mon, 29 Feb 1900 00:00:00 GMT", false, 0},         // no leap year
        {L"Fri, 31 Apr 2021 00:00:00 GMT", false, 0},
        {L"Sun, 00 Nov 1994 08:49:37 GMT", false, 0},
        {L"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {L"Sun, 06 Nov 1994 08:60:00 GMT", false, 0},
        {L"Sun, 06 Nov 1994 08:49:61 GMT", false, 0},
        {L"Sunday, 06-Nov-94 08:49:37 GMT", false, 0}, // the obsolete forms
        {L"Sun Nov  6 08:49:37 1994", false, 0},
        {L"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
        {L"sun, 06 Nov 1994 08:49:37 GMT", false, 0},
        {L"Sun, 06 nov 1994 08:49:37 GMT", false, 0},
        {L"Xyz, 06 Nov 1994 08:49:37 GMT", false, 0},
        {L"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
        {L"Sun, 06 Nov 94 08:49:37 GMT", false, 0},
        {L"Sun, 06 Nov 1994 08:49:37 GMT ", false, 0},
        {L"Sun, 06 Nov 1994 8:49:37 GMT", false, 0},
        {L"Sun, 0x Nov 1994 08:49:37 GMT", false, 0},
        {L"", false, 0},
    };
    for (const auto& c : cases) {
        // Starting at -1 lets the 1970 row, whose right answer is 0, prove that the result was
        // really written.
        std::int64_t seconds = -1;
        EXPECT_EQ(ParseHttpDate(c.text, seconds), c.ok) << Narrow(c.text);
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds) << Narrow(c.text);
        }
    }
}

// An entity tag wins whenever it is strong, and then neither date is looked at. The modification
// date stands in only when there is no tag at all, and only if the answer's own date is later:
// 08:49:38 against 08:49:37 is enough, while an equal, earlier or absent date gives no validator.
TEST(DownloadResume, ValidatorIsAStrongTagElseAnOldEnoughDate) {
    const wchar_t* modified = L"Sun, 06 Nov 1994 08:49:37 GMT";
    const wchar_t* secondLater = L"Sun, 06 Nov 1994 08:49:38 GMT";
    const wchar_t* sameSecond = L"Sun, 06 Nov 1994 08:49:37 GMT";
    const wchar_t* before = L"Sun, 06 Nov 1994 08:49:36 GMT";
    const struct {
        const wchar_t* etag;
        const wchar_t* lastModified;
        const wchar_t* date;
        // The chosen header text comes back unchanged, because a server compares it with its own.
        // Empty means that nothing can vouch for the file.
        const wchar_t* validator;
    } cases[] = {
        {L"\"v1\"", modified, secondLater, L"\"v1\""},
        {L"\"v1\"", L"", L"", L"\"v1\""},
        {L"", modified, secondLater, modified},
        // A file changed within the second of the answer may change again unseen.
        {L"", modified, sameSecond, L""},
        {L"", modified, before, L""},
        {L"", modified, L"", L""},
        {L"", L"Sunday, 06-Nov-94 08:49:37 GMT", secondLater, L""},
        // There is an entity tag, only a weak one (or one of no use): no date instead.
        {L"W/\"v1\"", modified, secondLater, L""},
        {L"?", modified, secondLater, L""},
        {L"", L"", secondLater, L""},
        {L"", L"", L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseValidator(c.etag, c.lastModified, c.date), c.validator)
            << Narrow(c.etag) << " | " << Narrow(c.lastModified) << " | " << Narrow(c.date);
}

// Positions count from 0 and the last one is included, so a range holds when first <= last <
// total: 5-5/6 is a single byte, and 0-100/100 runs one past the end at 99. Of the two overlong
// totals, 18446744073709551616 is 2^64 and would wrap to 0, but 99999999999999999999 would wrap to
// 7766279631452241919, which looks plausible next to 0-99. Overflow therefore has to be caught
// while the digits are read, not by comparing the numbers afterwards.
TEST(DownloadResume, ContentRangeIsReadStrictly) {
    const struct {
        const wchar_t* text;
        bool ok;
        std::uint64_t first, last, total;
    } cases[] = {
        {L"bytes 0-99/100", true, 0, 99, 100},
        {L"bytes 2621440-6291455/6291456", true, 2621440, 6291455, 6291456},
        {L"bytes 5-5/6", true, 5, 5, 6},
        {L"bytes 0-9223372036854775806/9223372036854775807", true, 0, 9223372036854775806ULL,
         9223372036854775807ULL},
        {L"bytes 5-4/10", false, 0, 0, 0},
        {L"bytes 0-100/100", false, 0, 0, 0},
        {L"bytes */100", false, 0, 0, 0},
        {L"bytes 0-99/*", false, 0, 0, 0},
        {L"bytes  0-99/100", false, 0, 0, 0},
        {L"Bytes 0-99/100", false, 0, 0, 0},
        {L"items 0-99/100", false, 0, 0, 0},
        {L"bytes 00-99/100", false, 0, 0, 0},
        {L"bytes 0-099/100", false, 0, 0, 0},
        {L"bytes 0-99/0100", false, 0, 0, 0},
        {L"bytes -1-99/100", false, 0, 0, 0},
        {L"bytes +1-99/100", false, 0, 0, 0},
        {L"bytes 0-99/100 ", false, 0, 0, 0},
        {L"bytes 0 -99/100", false, 0, 0, 0},
        {L"bytes 0-99/100, 0-9", false, 0, 0, 0},
        {L"bytes 0-99/18446744073709551616", false, 0, 0, 0},
        {L"bytes 0-99/99999999999999999999", false, 0, 0, 0},
        {L"bytes 0-99", false, 0, 0, 0},
        {L"bytes 0-/100", false, 0, 0, 0},
        {L"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that numbers from an earlier row cannot pass for the result
        // of this one.
        ContentRange range;
        EXPECT_EQ(ParseContentRange(c.text, range), c.ok) << Narrow(c.text);
        if (c.ok) {
            EXPECT_EQ(range.first, c.first) << Narrow(c.text);
            EXPECT_EQ(range.last, c.last) << Narrow(c.text);
            EXPECT_EQ(range.total, c.total) << Narrow(c.text);
        }
    }
}

// Three things must hold together: the range starts at the number of bytes kept, ends at the last
// byte of the body, and names the total already known. With 1000 bytes kept, offsets 0 to 999 are
// on disk, so the rest of a 5000-byte body is exactly 1000-4999/5000. Starting at 999 would repeat
// a byte and starting at 1001 would leave a hole.
TEST(DownloadResume, OnlyTheRestOfTheSameBodyContinuesACopy) {
    const struct {
        ContentRange range;
        // The bytes already on disk, and the full length expected of the finished file.
        std::uint64_t kept, total;
        bool continues;
    } cases[] = {
        {{1000, 4999, 5000}, 1000, 5000, true},
        {{0, 4999, 5000}, 1000, 5000, false},    // from the start
        {{999, 4999, 5000}, 1000, 5000, false},  // one byte early
        {{1001, 4999, 5000}, 1000, 5000, false}, // a byte missing
        {{1000, 3999, 5000}, 1000, 5000, false}, // short of the end
        {{1000, 5999, 6000}, 1000, 5000, false}, // another total: the file changed
        {{1000, 3999, 4000}, 1000, 5000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContinuesCopy(c.range, c.kept, c.total), c.continues)
            << c.range.first << "-" << c.range.last << "/" << c.range.total;
    // The range is left open at the end to ask for everything that remains. If-Range has the
    // server send the whole body instead when the validator no longer matches, so a changed file
    // is not continued by mistake.
    EXPECT_EQ(RangeRequestHeaders(2621440, L"\"v1\""),
              L"Range: bytes=2621440-\r\nIf-Range: \"v1\"\r\n");
    // Without a validator the If-Range line is left out entirely rather than sent empty, and the
    // request is then unconditional.
    EXPECT_EQ(RangeRequestHeaders(5, L""), L"Range: bytes=5-\r\n");
}

// The digest must be the whole last segment of the path, compared without regard to case and after
// any query or fragment is cut off. Both sides must also be 64 hex digits: equal strings of 63
// digits or of 64 letters z are refused, and so are 64 Arabic-Indic zeros (U+0660) against 64
// ASCII ones, which a digit test that follows Unicode could let through.
TEST(DownloadResume, ContentAddressedUrlsEndInTheDigest) {
    std::string upperSha = kSha;
    // The cast to unsigned char is what toupper requires, since a negative char would be undefined
    // behaviour.
    for (char& c : upperSha)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::wstring otherWide = kShaWide;
    // The digest ends in 0, so this copy differs in its last digit alone and shows that the
    // comparison runs to the end.
    otherWide.back() = L'1';
    const struct {
        std::wstring url;
        std::string sha256;
        bool named;
    } cases[] = {
        {L"https://cdn.example/QOVA/objects/b2/" + kShaWide, kSha, true},
        {L"http://127.0.0.1:8080/" + kShaWide, kSha, true},
        {L"http://h/o/" + kShaWide, upperSha, true},
        {L"http://h/o/" + Widen(upperSha), kSha, true},
        {L"http://h/o/" + kShaWide + L"?x=1", kSha, true},
        {L"http://h/o/" + kShaWide + L"#part", kSha, true},
        {L"http://h/o/" + otherWide, kSha, false},
        {L"http://h/o/" + kShaWide + L"/", kSha, false},
        {L"http://h/o/" + kShaWide + L".bin", kSha, false},
        {L"http://h/o/x" + kShaWide, kSha, false},
        {L"http://h/o/" + kShaWide, "", false},
        {L"http://h/o/" + kShaWide.substr(1), kSha.substr(1), false},
        {L"http://" + kShaWide, kSha, false}, // the host, not a segment of the path
        {kShaWide, kSha, false},
        {L"http://h/o/" + std::wstring(64, L'z'), std::string(64, 'z'), false},
        {L"http://h/o/" + std::wstring(64, L'\x0660'), std::string(64, '0'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsContentAddressedUrl(c.url, c.sha256), c.named)
            << Narrow(c.url) << " | " << c.sha256;
}

// Covers both directions of the record's text form: what can be written reads back the same, and
// anything that departs from the exact layout is refused. The layout is a version line, then Url,
// Length and Validator in that order, each line ended by CR LF, with nothing after the last one.
TEST(DownloadResume, RecordsRoundTripAndHostileOnesAreRefused) {
    // These reach the edges of what is allowed: lengths of 1 and of 2147483647, an empty
    // validator, a date as validator, and a URL outside ASCII that has to survive the trip through
    // UTF-8.
    const ResumeRecord records[] = {
        {L"http://127.0.0.1:8080/files/Data/big.bin", 6291456, L"\"5f4c-600000\""},
        {L"https://cdn.example/o/" + kShaWide, 1, L""},
        {L"http://h/Data/\x5730\x56fe \x00e9.bin", 2147483647, L"Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    for (const ResumeRecord& record : records) {
        SCOPED_TRACE(Narrow(record.url));
        const std::string text = FormatResumeRecord(record);
        // An empty string is how formatting reports a refusal, so there would be nothing to parse.
        ASSERT_FALSE(text.empty());
        ResumeRecord read;
        ASSERT_TRUE(ParseResumeRecord(text, read)) << text;
        EXPECT_EQ(read.url, record.url);
        EXPECT_EQ(read.length, record.length);
        EXPECT_EQ(read.validator, record.validator);
    }
    // Fixes the exact bytes. The round trip above would still pass if writer and reader changed
    // together, yet records already on disk would no longer be readable.
    EXPECT_EQ(FormatResumeRecord(records[0]), "QOVA-partial 1\r\n"
                                              "Url=http://127.0.0.1:8080/files/Data/big.bin\r\n"
                                              "Length=6291456\r\n"
                                              "Validator=\"5f4c-600000\"\r\n");

    // What is never written.
    const ResumeRecord unwritable[] = {
        {L"", 10, L""},
        {L"http://h/a\r\nLength=1", 10, L""},
        {L"http://h/a\x0001", 10, L""},
        {L"http://h/a", 0, L""},
        {L"http://h/a", kMaxResumeLength + 1, L""},
        {L"http://h/a", 10, L"W/\"weak\""},
        {L"http://h/a", 10, L"\"a\"\r\nX: 1"},
        {L"http://h/" + std::wstring(kMaxResumeRecordBytes, L'a'), 10, L""},
        {L"http://h/\xd800", 10, L""}, // half a surrogate pair: no UTF-8 for it
    };
    // The second row shows why control characters are refused: its URL would add a line Length=1
    // ahead of the real Length=10. The row of kMaxResumeRecordBytes letters is over the limit
    // because that limit covers the whole record, not the URL alone.
    for (const ResumeRecord& record : unwritable)
        EXPECT_EQ(FormatResumeRecord(record), "") << Narrow(record.url);

    // What is never read, whoever wrote it.
    const std::string head = "QOVA-partial 1\r\n";
    // The valid text that the rows below depart from, mostly by a single change. In the last row
    // the NUL goes in at index 20, after 16 characters of head and the 4 of "Url=", so it becomes
    // the first character of the URL, where code that treats the text as a C string would stop.
    const std::string good = head + "Url=http://h/a\r\nLength=100\r\nValidator=\"v\"\r\n";
    const std::string hostile[] = {
        "",
        "QOVA-partial 2\r\nUrl=http://h/a\r\nLength=100\r\nValidator=\"v\"\r\n",
        "qova-partial 1\r\nUrl=http://h/a\r\nLength=100\r\nValidator=\"v\"\r\n",
        "QOVA-partial 1\nUrl=http://h/a\nLength=100\nValidator=\"v\"\n",
        head + "Url=http://h/a\r\nLength=100\r\nValidator=\"v\"",
        head + "Url=http://h/a\r\nLength=100\r\nValidator=\"v\"\r\n\r\n",
        head + "Url=http://h/a\r\nLength=100\r\nValidator=\"v\"\r\nExtra=1\r\n",
        head + "Length=100\r\nUrl=http://h/a\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nValidator=\"v\"\r\n",
        head + "url=http://h/a\r\nLength=100\r\nValidator=\"v\"\r\n",
        head + "Url =http://h/a\r\nLength=100\r\nValidator=\"v\"\r\n",
        head + "Url=\r\nLength=100\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/\x01\r\nLength=100\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/\xff\xfe\r\nLength=100\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\rb\r\nLength=100\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=0\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=0100\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=-100\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength= 100\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=100 \r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=2147483648\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=99999999999999999999999\r\nValidator=\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=100\r\nValidator=W/\"v\"\r\n",
        head + "Url=http://h/a\r\nLength=100\r\nValidator=v\r\n",
        head + "Url=http://h/a\r\nLength=100\r\nValidator=\"v\" \r\n",
        head + "Url=http://h/a\r\nLength=100\r\nValidator=Sun, 6 Nov 1994 08:49:37 GMT\r\n",
        head + "Url=http://h/" + std::string(kMaxResumeRecordBytes, 'a') +
            "\r\nLength=100\r\nValidator=\"v\"\r\n",
        std::string(good).insert(20, 1, '\0'),
    };
    ResumeRecord read;
    // Shows first that the unchanged text is accepted; otherwise the refusals below could all stem
    // from a mistake in the common part.
    ASSERT_TRUE(ParseResumeRecord(good, read));
    for (const std::string& text : hostile) {
        // A refused record must also clear the URL from an earlier read, so that a caller cannot
        // go on with a stale one.
        read.url = L"left over";
        EXPECT_FALSE(ParseResumeRecord(text, read)) << text;
        EXPECT_TRUE(read.url.empty()) << text;
    }
}

// Takes the same record through a file, and fixes the error codes by which a caller can tell an
// absent record from a damaged one.
TEST(DownloadResume, RecordFilesAreWrittenWholeAndReadWithinTheirBound) {
    TempDir dir;
    const std::wstring path = dir.path() + L"big.bin.partial.record";
    const ResumeRecord record{L"http://h/big.bin", 6291456, L"\"v1\""};
    ASSERT_TRUE(WriteResumeRecord(path, record));
    ResumeRecord read;
    ASSERT_TRUE(ReadResumeRecord(path, read));
    EXPECT_EQ(read.url, record.url);
    EXPECT_EQ(read.length, record.length);
    EXPECT_EQ(read.validator, record.validator);
    // The file holds the formatted text and nothing else, with no byte order mark or line-end
    // conversion.
    EXPECT_EQ(ReadFileBytes(path), FormatResumeRecord(record));

    // One that cannot be written leaves none, not the one before it.
    EXPECT_FALSE(WriteResumeRecord(path, {L"http://h/big.bin", 0, L""}));
    // A length of 0 cannot be formatted. Had the old record stayed, it would go on describing a
    // partial file it may no longer belong to.
    EXPECT_FALSE(FileExists(path));

    const struct {
        const char* name;
        std::string bytes; // of the file; none when empty and `missing`
        // Tells the first two rows apart, as both have empty bytes: one has no file at all, the
        // other a file of length zero.
        bool missing;
        DWORD error;
    } cases[] = {
        {"no file", "", true, ERROR_FILE_NOT_FOUND},
        {"empty", "", false, ERROR_INVALID_DATA},
        {"beyond the bound", FormatResumeRecord(record) + std::string(kMaxResumeRecordBytes, 'x'),
         false, ERROR_INVALID_DATA},
        {"not a record", "MZ\x90\x00", false, ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous row left. The result is ignored because for the first row
        // there is nothing to delete.
        DeleteFileW(path.c_str());
        if (!c.missing) {
            ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        }
        // Deleting an absent file itself sets ERROR_FILE_NOT_FOUND, the very code the first row
        // expects. Clearing it here makes sure the code comes from ReadResumeRecord.
        SetLastError(0);
        EXPECT_FALSE(ReadResumeRecord(path, read));
        // Must stay directly after the read, since another Windows call in between could overwrite
        // the code.
        EXPECT_EQ(GetLastError(), c.error);
    }
    // An absent folder gives a different code from an absent file, so a caller that treats "no
    // record" as normal has to allow for both.
    EXPECT_FALSE(ReadResumeRecord(dir.path() + L"no folder\\x.partial.record", read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

} // namespace
