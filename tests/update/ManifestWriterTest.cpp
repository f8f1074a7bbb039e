/*
 * Checks the manifest writer mainly by round trip: items are built, written to XML, read back with
 * the real reader and compared field by field, so text that is escaped wrongly on one side shows
 * up as a difference. The reader's report is asked as well where nothing may be dropped on the
 * way. Only the order of the elements and a few details of form are checked in the XML text
 * itself. The URL builder and the UTF-8 check are tested directly, from tables of input and
 * expected result.
 */
#include "update/manifest/ManifestWriter.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the size from the path's length in bytes, so that items mixed up on the way usually differ
// in size too: "a" gives 1000 and "Bin\\Updater.exe" 15000. Sha256 and patches keep their
// defaults; a test that needs them sets them itself.
ManifestItem Item(const std::string& path, bool isUpdater = false) {
    ManifestItem item;
    item.path = path;
    item.url = MakeFileUrl("https://updates.example/qova/2.0", path);
    item.size = static_cast<long long>(path.size()) * 1000;
    item.checksum = "d41d8cd98f00b204e9800998ecf8427e";
    item.isUpdater = isUpdater;
    return item;
}

// Leaves sha256 and patches out, so a test that uses them has to compare them on its own. The size
// assertion returns from this function before the loop could index past the end of got; it does
// not stop the calling test.
void ExpectSameItems(const std::vector<ManifestItem>& got, const std::vector<ManifestItem>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].url, want[i].url) << want[i].path;
        EXPECT_EQ(got[i].size, want[i].size) << want[i].path;
        EXPECT_EQ(got[i].checksum, want[i].checksum) << want[i].path;
        EXPECT_EQ(got[i].isUpdater, want[i].isUpdater) << want[i].path;
    }
}

TEST(ManifestWriterTest, AwkwardNamesReadBackToTheSameItems) {
    // An XML parser turns a raw tab or line break in an attribute into a blank, so these survive
    // only if the writer escapes them. An ampersand must be escaped even where it already looks
    // like an entity, or "&#65;" would come back as "A". The control character \x01 is outside
    // what XML 1.0 allows, yet this writer and reader have to carry it.
    const std::vector<ManifestItem> items = {
        Item("Bin\\Updater.exe", true),
        Item("Bin\\QOVA.exe"),
        Item("Data\\with blank.txt"),
        Item(" leading and trailing blank "),
        Item("two  blanks\\and\ta tab"),
        Item("Gr\xC3\xB6\xC3\x9F"
             "e\\\xC3\x9C"
             "bersicht.dat"),
        Item("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\\\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83"
             "\xAB"),
        Item("R&D\\it's <new> \"quoted\".txt"),
        Item("100% done\\50%20off.txt"),
        Item("&amp; and &#65; stay literal"),
        Item("\xEF\xBB\xBF"
             "starts with a byte-order mark"),
        Item("a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\k\\l\\m\\n\\o\\p\\deep.txt"),
        Item("line\nbreak\rand\x01 control"),
    };
    const std::string xml = WriteManifest(items, std::nullopt);
    const Manifest back = ReadManifest(xml);
    EXPECT_EQ(back.status, ManifestStatus::Read);
    EXPECT_FALSE(back.hasLog);
    EXPECT_TRUE(ReportManifest(xml).dropped.empty());
    ExpectSameItems(back.items, items);
}

TEST(ManifestWriterTest, LogTextReadsBackExactly) {
    // Element text has traps of its own: parsers reduce a raw CR LF to LF, "]]>" may not stand
    // unescaped, and U+FFFF (EF BF BF) is no XML character. The literals are split because a hex
    // escape swallows the hex digits after it: "\xBF" followed directly by "b" would be one
    // escape.
    const std::string texts[] = {
        "Fixed a crash.",
        "Line one.\r\nLine two.\r\n",
        "  leading, trailing  ",
        "runs   of\t\tblanks \n\n and lines",
        "specials & < > \" ' ]]> &amp; &#10;",
        "\xEF\xBB\xBF"
        "byte-order mark first, \xEF\xBF\xBF inside",
        "Gr\xC3\xB6\xC3\x9F"
        "e \xE2\x98\xBA \xF0\x9F\x98\x80",
        "x",
    };
    for (const std::string& text : texts) {
        const Manifest back = ReadManifest(WriteManifest({Item("a")}, text));
        EXPECT_TRUE(back.hasLog) << text;
        EXPECT_EQ(back.logText, text);
        // The item shows that the log text neither swallowed what stands beside it nor added
        // elements.
        EXPECT_EQ(back.items.size(), 1u);
    }
}

TEST(ManifestWriterTest, ItemsKeepTheirOrderAndKind) {
    const std::string xml =
        WriteManifest({Item("Bin\\Updater.exe", true), Item("b"), Item("a")}, std::string("notes"));
    // 38 is the length of the declaration, so it must be the very first thing in the text, with no
    // byte-order mark or blank before it.
    EXPECT_EQ(xml.compare(0, 38, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), 0);
    EXPECT_LT(xml.find("<Log>notes</Log>"), xml.find("<Updater Path=\"Bin\\Updater.exe\""));
    EXPECT_LT(xml.find("<Updater "), xml.find("<File Path=\"b\""));
    // "b" was passed before "a", so a writer that sorted by path would fail here.
    EXPECT_LT(xml.find("<File Path=\"b\""), xml.find("<File Path=\"a\""));
}

TEST(ManifestWriterTest, PatchesAndRemovalsReadBack) {
    ManifestItem updater = Item("Bin\\Updater.exe", true);
    // Quotes, "&" and "<" stand raw in these URLs, unlike those from MakeFileUrl, so the patch
    // attributes need escaping of their own.
    updater.patches = {
        {"0cc175b9c0f1b6a831c399e269772661", "http://h/p?a=1&b=<2>", 97000, std::string(64, 'A')},
        {"900150983CD24FB0D6963F7D28E17F72", "http://h/\"q\"", 0, ""}};
    // Stands between two items with patches, so that a patch attached to the wrong neighbour
    // changes a count.
    ManifestItem plain = Item("Data\\plain.dat");
    ManifestItem data = Item("Data\\big.dat");
    // The reader does not judge patch values: the blanks around the checksum and the negative size
    // come back as they were, and nothing is reported as dropped.
    data.patches = {{" spaced from ", "u", -5, ""}};
    // The same holds for removals: " odd " is no checksum, but it is kept with its blanks.
    const std::vector<ManifestRemoval> removals = {
        {"Bin\\Old & gone.dll", "d41d8cd98f00b204e9800998ecf8427e"}, {"Data\\x.bin", " odd "}};
    const std::vector<ManifestItem> items = {updater, plain, data};
    const std::string xml = WriteManifest(items, std::nullopt, std::nullopt, removals);
    EXPECT_TRUE(ReportManifest(xml).dropped.empty()) << xml;
    const Manifest back = ReadManifest(xml);
    ASSERT_EQ(back.status, ManifestStatus::Read);
    ExpectSameItems(back.items, items);
    for (std::size_t i = 0; i < back.items.size(); ++i) {
        const std::vector<ManifestPatch>& want = items[i].patches;
        const std::vector<ManifestPatch>& got = back.items[i].patches;
        ASSERT_EQ(got.size(), want.size()) << i;
        for (std::size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].from, want[k].from);
            EXPECT_EQ(got[k].url, want[k].url);
            EXPECT_EQ(got[k].size, want[k].size);
            EXPECT_EQ(got[k].sha256, want[k].sha256);
        }
    }
    ASSERT_EQ(back.removals.size(), 2u);
    EXPECT_EQ(back.removals[0].path, removals[0].path);
    EXPECT_EQ(back.removals[0].checksum, removals[0].checksum);
    EXPECT_EQ(back.removals[1].checksum, " odd ");
    // An item without patches stays one empty element, as an older reader expects.
    EXPECT_NE(xml.find("<File Path=\"Data\\plain.dat\""), std::string::npos);
    // Of the two File elements only "Data\\big.dat" holds patches and needs a closing tag; the
    // updater is an element of another name.
    EXPECT_EQ(xml.find("</File>"), xml.rfind("</File>"));
}

// The base is taken as it is, apart from a slash at its end that is not doubled. In the path a
// backslash becomes "/", and bytes other than letters, digits and "-._~" become "%" with two
// upper-case digits. UTF-8 is encoded byte by byte, so C3 B6 gives "%C3%B6". A "%" in a name is
// encoded too, since the path is a file name and not yet a URL.
TEST(ManifestWriterTest, FileUrlEncodesEachSegment) {
    struct Case {
        const char* base;
        const char* path;
        const char* url;
    } cases[] = {
        {"http://h", "Bin\\QOVA.exe", "http://h/Bin/QOVA.exe"},
        {"http://h/", "Bin\\QOVA.exe", "http://h/Bin/QOVA.exe"},
        {"https://h:8443/r/2.0", "a b\\c", "https://h:8443/r/2.0/a%20b/c"},
        {"http://h", "R&D\\it's+<1>#2?.txt", "http://h/R%26D/it%27s%2B%3C1%3E%232%3F.txt"},
        {"http://h", "100%.txt", "http://h/100%25.txt"},
        {"http://h",
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "http://h/Gr%C3%B6%C3%9Fe"},
        {"http://h", "keep-._~AZaz09", "http://h/keep-._~AZaz09"},
        {"http://h", "semi;colon=at@", "http://h/semi%3Bcolon%3Dat%40"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeFileUrl(c.base, c.path), c.url) << c.path;
}

// The limits are tested from both sides: F4 8F BF BF is the last code point and F4 90 80 80 the
// one after it. C0 AF would be "/" in two bytes, where one is the only valid form.
TEST(ManifestWriterTest, Utf8Validity) {
    struct Case {
        // A std::string, because the case with a NUL must keep its three bytes; a plain C string
        // would end after the "a".
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xB6\xE2\x98\xBA\xF0\x9F\x98\x80", true},
        {"\xEF\xBB\xBF", true},
        {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
        {std::string("a\0b", 3), false}, // would cut the manifest short
        {"\xC3", false},                 // cut short
        {"\xE2\x98", false},
        {"\x80", false},     // continuation without a lead
        {"\xC0\xAF", false}, // overlong
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xFF", false},
        {"ok \xC3\x28", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidUtf8Text(c.text), c.valid) << testing::PrintToString(c.text);
}

} // namespace
