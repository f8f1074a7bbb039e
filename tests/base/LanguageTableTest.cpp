#include "base/LanguageTable.h"

#include "base/Log.h"
#include "base/UniqueHandle.h"
#include "tests/support/AddressSpaceHog.h"
#include "tests/support/HostCommand.h"
#include "tests/support/LogFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

struct LanguageTableTest : testing::Test {
    TempDir dir;
    void TearDown() override { ClearLanguageTable(); }

    bool Load(const std::string& bytes) {
        const std::wstring path = dir.path() + L"lang.txt";
        WriteFileBytes(path, bytes);
        return LoadLanguageFile(path);
    }
    static std::wstring Text(const wchar_t* key) { return GetLanguageText(key); }
};

// The keys the program asks for: the update window's captions (ui/DlgUpdate.cpp), the questions
// of the update sequence (update/UpdateSequence.cpp) and the message box's buttons
// (ui/MessageBoxWnd.cpp).
const wchar_t* const kProgramKeys[] = {L"dlg_updater",
                                       L"Updater",
                                       L"title_tip",
                                       L"want_to_stop_update",
                                       L"tip_error",
                                       L"file_download_error",
                                       L"file_replace_error",
                                       L"btn_ok",
                                       L"btn_cancel",
                                       L"btn_yes",
                                       L"btn_no",
                                       L"btn_retry",
                                       L"btn_contiue",
                                       L"ok"};

// The language files shipped in resources/Language: each loads through the updater's own
// reader, as UTF-8 without an encoding mark in CR LF lines, and gives a text of its own language
// for every key the program asks for.
TEST_F(LanguageTableTest, TheShippedLanguageFilesGiveEveryKeyItsText) {
    const std::wstring folder =
        WindowsPathOfUnix(std::string(UPDATER_SOURCE_DIR) + "/resources/Language/");
    std::vector<std::wstring> english;
    for (const wchar_t* language : {L"en_us", L"de_de", L"fr_fr", L"es_es"}) {
        SCOPED_TRACE(Narrow(language));
        const std::wstring path = folder + language + L".txt";
        const std::string bytes = ReadFileBytes(path);
        ASSERT_FALSE(bytes.empty());
        EXPECT_NE(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0) << "an encoding mark";
        EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
        for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
            EXPECT_TRUE(at > 0 && bytes[at - 1] == '\r') << "a line without CR LF at " << at;
        ClearLanguageTable();
        ASSERT_TRUE(LoadLanguageFile(path));
        for (size_t i = 0; i < std::size(kProgramKeys); ++i) {
            const std::wstring text = Text(kProgramKeys[i]);
            EXPECT_NE(text, kProgramKeys[i]) << Narrow(kProgramKeys[i]) << " has no text";
            if (english.size() < std::size(kProgramKeys))
                english.push_back(text);
        }
        if (std::wstring(language) == L"en_us")
            continue;
        // Translated, not copied: the questions read in the file's own language.
        for (const wchar_t* key : {L"want_to_stop_update", L"file_download_error",
                                   L"file_replace_error", L"tip_error", L"btn_cancel"}) {
            size_t i = 0;
            while (std::wstring(kProgramKeys[i]) != key)
                ++i;
            EXPECT_NE(Text(key), english[i]) << Narrow(key);
        }
    }
}

TEST_F(LanguageTableTest, LinesAndLookups) {
    struct Case {
        const char* file;
        const wchar_t* key;
        const wchar_t* text;
    } cases[] = {
        {"dlg_updater=Updater for the client\r\n", L"dlg_updater", L"Updater for the client"},
        {"dlg_updater=Updater for the client", L"dlg_updater", L"dlg_updater"}, // no CR LF
        {"DLG_UPDATER=X\r\n", L"dlg_updater", L"X"},
        {"key = value\r\n", L"key ", L" value"},
        {"key = value\r\n", L"key", L"key"},
        {"a=b=c\r\n", L"a", L"b=c"},
        {"=x\r\nx=\r\nx\r\n", L"x", L"x"},
        {"=x\r\n", L"", L""},
        {"k=1\r\nk=2\r\n", L"k", L"2"},
        {"a=1\nb=2\n", L"a", L"a"},          // bare LF: one unterminated line
        {"a=1\nb=2\r\n", L"a", L"1\nb=2"},   // LF inside a CR LF line belongs to it
        {"\r\n\r\n\r\nk=v\r\n", L"k", L"v"}, // empty lines
        {"k=v\r", L"k", L"k"},               // CR alone ends nothing
        {"a=1\r\n\0b=2\r\n", L"a", L"1"},
        {"\xEF\xBB\xBF"
         "first=1\r\n",
         L"first", L"1"}, // byte-order mark
        {"caf\xC3\xA9=\xE6\x9B\xB4\xE6\x96\xB0\r\n", L"caf\u00e9", L"\u66f4\u65b0"},
        {"x=1\r\n", L"5%", L"5%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ClearLanguageTable();
        Load(c.file);
        EXPECT_EQ(Text(c.key), c.text);
    }
}

TEST_F(LanguageTableTest, ZeroEndsTheText) {
    Load(std::string("a=1\r\n\0b=2\r\n", 11));
    EXPECT_EQ(Text(L"a"), L"1");
    EXPECT_EQ(Text(L"b"), L"b");
}

TEST_F(LanguageTableTest, LaterKeyWinsWithItsOwnSpelling) {
    Load("Title=old\r\nTITLE=new\r\n");
    EXPECT_EQ(Text(L"title"), L"new");
    EXPECT_EQ(Text(L"Title"), L"new");
}

TEST_F(LanguageTableTest, ResultSaysWhetherTheTableHoldsEntries) {
    EXPECT_FALSE(LoadLanguageFile(dir.path() + L"missing.txt"));
    EXPECT_FALSE(Load(""));
    EXPECT_FALSE(Load("no entries here\r\n"));
    EXPECT_TRUE(Load("a=1\r\n"));
    // Loading adds to what the table holds.
    EXPECT_TRUE(Load("no entries here\r\n"));
    EXPECT_EQ(Text(L"a"), L"1");
    ClearLanguageTable();
    EXPECT_EQ(Text(L"a"), L"a");
}

TEST_F(LanguageTableTest, KeyIsReturnedByPointerWhenMissing) {
    const wchar_t* key = L"not_there";
    EXPECT_EQ(GetLanguageText(key), key);
}

// The manifest can install a language file, and the updater reads it at every start: one it
// cannot hold must not end every later run. It is ignored, with a record.
TEST_F(LanguageTableTest, AFileAboveTheBoundIsIgnoredWithAnError) {
    const std::wstring logDir = dir.path() + L"log\\";
    SetLogConfig(L"Updater.exe", logDir);
    const std::string line = "dlg_updater=Big\r\n";
    const auto padded = [&](size_t size) { return line + std::string(size - line.size(), ' '); };

    // Exactly 16 MiB is read.
    const std::wstring edge = dir.path() + L"edge.txt";
    ASSERT_TRUE(WriteFileBytes(edge, padded(16 << 20)));
    EXPECT_TRUE(LoadLanguageFile(edge));
    EXPECT_EQ(Text(L"dlg_updater"), L"Big");
    ClearLanguageTable();

    // One byte more is not; nor is a file of 4 GiB and some bytes, whose size in 32 bits would
    // be those few bytes.
    const std::wstring above = dir.path() + L"above.txt";
    ASSERT_TRUE(WriteFileBytes(above, padded((16 << 20) + 1)));
    const std::wstring huge = dir.path() + L"huge.txt";
    ASSERT_TRUE(WriteFileBytes(huge, line));
    {
        UniqueFileHandle file(CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        LARGE_INTEGER end;
        end.QuadPart = (4LL << 30) + static_cast<LONGLONG>(line.size());
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.get())); // sparse: nothing is written
    }
    for (const std::wstring& path : {above, huge}) {
        EXPECT_FALSE(LoadLanguageFile(path));
        EXPECT_EQ(Text(L"dlg_updater"), L"dlg_updater");
    }
    const auto records = ReadLogRecords(logDir);
    ASSERT_EQ(records.size(), 2u);
    for (const LogFileRecord& record : records)
        EXPECT_EQ(record.level, "ERROR");
    EXPECT_TRUE(LogHasInOrder(records, {L"Language file larger than 16 MiB, ignored : " + above,
                                        L"Language file larger than 16 MiB, ignored : " + huge}));
    SetLogConfig(L"", L"");
}

// Running out of memory while reading the file is not fatal either: the table stays as it was.
TEST_F(LanguageTableTest, OutOfMemoryLeavesTheTableAsItWas) {
    const std::wstring logDir = dir.path() + L"log\\";
    SetLogConfig(L"Updater.exe", logDir);
    ASSERT_TRUE(Load("dlg_updater=Before\r\n"));
    const std::wstring big = dir.path() + L"big.txt";
    ASSERT_TRUE(WriteFileBytes(big, "dlg_updater=After\r\n" + std::string(12 << 20, 'x')));
    {
        const AddressSpaceHog hog(8 << 20);
        EXPECT_TRUE(LoadLanguageFile(big)); // the table still holds its entry
    }
    EXPECT_EQ(Text(L"dlg_updater"), L"Before");
    EXPECT_TRUE(
        LogHasInOrder(ReadLogRecords(logDir), {L"Language file not read, out of memory : " + big}));
    SetLogConfig(L"", L"");
}

} // namespace
