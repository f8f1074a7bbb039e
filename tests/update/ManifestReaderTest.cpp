#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kSum[] = "0123456789abcdef0123456789ABCDEF";

std::string FileElement(const std::string& path, const std::string& more = "") {
    return "<File Path=\"" + path + "\" Checksum=\"" + kSum + "\"" + more + "/>";
}

std::vector<std::string> Paths(const Manifest& manifest) {
    std::vector<std::string> paths;
    for (const ManifestItem& item : manifest.items)
        paths.push_back((item.isUpdater ? "U:" : "F:") + item.path);
    return paths;
}

// A text and the status that both readings, the updater's and the document's, must give it.
struct StatusCase {
    const char* name;
    std::string xml;
    ManifestStatus status;
};

// The updater's reading of the case's text, once both readings were checked for its status.
Manifest ReadBothWays(const StatusCase& c) {
    EXPECT_EQ(ReportManifest(c.xml).manifest.status, c.status);
    const Manifest manifest = ReadManifest(c.xml);
    EXPECT_EQ(manifest.status, c.status);
    return manifest;
}

bool HasDrop(const ManifestReport& report, int line, const std::string& element,
             const std::string& reasonPart) {
    for (const ManifestDrop& drop : report.dropped)
        if (drop.line == line && drop.element == element &&
            drop.reason.find(reasonPart) != std::string::npos)
            return true;
    return false;
}

TEST(ManifestReaderTest, ReadsEveryFieldWithTheUpdaterFirst) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<Info>\n"
        "  <File Path=\"Bin\\QOVA.exe\" Url=\"http://h/Bin/QOVA.exe\" Size=\"1234\" "
        "Checksum=\"  0CC175B9C0F1B6A831C399E269772661\"/>\n"
        "  <Updater Path=\"Bin\\Updater.exe\" Url=\"http://h/Bin/Updater.exe\" Size=\"99\" "
        "Checksum=\"900150983cd24fb0d6963f7d28e17f72\" Extra=\"x\"/>\n"
        "  <Log>Release notes</Log>\n"
        "  <File Path=\"Language\\en_us.txt\" Checksum=\"c\"/>\n"
        "</Info>\n";
    const Manifest manifest = ReadManifest(xml);
    ASSERT_EQ(manifest.status, ManifestStatus::Read);
    EXPECT_TRUE(manifest.hasLog);
    EXPECT_EQ(manifest.logText, "Release notes");
    ASSERT_EQ(manifest.items.size(), 3u);

    const ManifestItem& updater = manifest.items[0];
    EXPECT_TRUE(updater.isUpdater);
    EXPECT_EQ(updater.path, "Bin\\Updater.exe");
    EXPECT_EQ(updater.url, "http://h/Bin/Updater.exe");
    EXPECT_EQ(updater.size, 99);
    EXPECT_EQ(updater.checksum, "900150983cd24fb0d6963f7d28e17f72");

    const ManifestItem& program = manifest.items[1];
    EXPECT_FALSE(program.isUpdater);
    EXPECT_EQ(program.path, "Bin\\QOVA.exe");
    EXPECT_EQ(program.size, 1234);
    // Exactly as written, blanks included: such a checksum never matches, by design.
    EXPECT_EQ(program.checksum, "  0CC175B9C0F1B6A831C399E269772661");

    const ManifestItem& language = manifest.items[2];
    EXPECT_EQ(language.path, "Language\\en_us.txt");
    EXPECT_EQ(language.url, "");
    EXPECT_EQ(language.size, 0);
    EXPECT_TRUE(ReportManifest(xml).dropped.empty());
}

TEST(ManifestReaderTest, WhichElementsCount) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> paths;
    } cases[] = {
        {"root of any name, after a comment",
         "<!-- made by hand --><whatever-Name>" + FileElement("a") + "</whatever-Name>",
         {"F:a"}},
        {"only the first Updater",
         "<R><Updater Path=\"u1\" Checksum=\"c\"/><Updater Path=\"u2\" Checksum=\"c\"/></R>",
         {"U:u1"}},
        {"a first Updater that is dropped still hides the second",
         "<R><Updater Path=\"..\\u1\" Checksum=\"c\"/><Updater Path=\"u2\" Checksum=\"c\"/></R>",
         {}},
        {"nested File ignored",
         "<R><Group>" + FileElement("nested") + "</Group>" + FileElement("top") + "</R>",
         {"F:top"}},
        {"File of the root element's siblings ignored",
         "<R>" + FileElement("first") + "</R><R2>" + FileElement("second") + "</R2>",
         {"F:first"}},
        {"names compared exactly",
         "<R><file Path=\"a\" Checksum=\"c\"/><FILE Path=\"b\" Checksum=\"c\"/>"
         "<File path=\"c\" Checksum=\"c\"/><File Path=\"d\" checksum=\"c\"/>" +
             FileElement("e") + "</R>",
         {"F:e"}},
        {"missing Checksum or Path dropped",
         "<R><File Path=\"a\"/><File Checksum=\"c\"/><Updater Path=\"u\"/>" + FileElement("ok") +
             "</R>",
         {"F:ok"}},
        {"empty Checksum is still a Checksum", "<R><File Path=\"a\" Checksum=\"\"/></R>", {"F:a"}},
        {"root that is itself a File", "<File Path=\"a\" Checksum=\"c\"/>", {}},
        {"no root at all", "<?xml version=\"1.0\"?><!-- nothing -->", {}},
        {"empty text", "", {}},
        {"not XML", "HTTP/1.1 404 Not Found", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Paths(ReadManifest(c.xml)), c.paths) << c.name;
}

TEST(ManifestReaderTest, DroppedElementsAreReportedWithTheirLines) {
    const ManifestReport report = ReportManifest("<R>\n"
                                                 "<Updater Path=\"u\" Checksum=\"c\"/>\n"
                                                 "<Updater Path=\"u2\" Checksum=\"c\"/>\n"
                                                 "<File Path=\"a\"/>\n"
                                                 "<File Checksum=\"c\"/>\n"
                                                 "<File Path=\"..\\x\" Checksum=\"c\"/>\n"
                                                 "<G><File Path=\"n\" Checksum=\"c\"/></G>\n"
                                                 "<file Path=\"l\" Checksum=\"c\"/>\n"
                                                 "<Log>one</Log><Log>two</Log>\n"
                                                 "</R>\n"
                                                 "<R2><Updater Path=\"v\" Checksum=\"c\"/></R2>");
    EXPECT_EQ(Paths(report.manifest), std::vector<std::string>{"U:u"});
    EXPECT_TRUE(HasDrop(report, 3, "Updater", "only the first Updater"));
    EXPECT_TRUE(HasDrop(report, 4, "File", "no Checksum"));
    EXPECT_TRUE(HasDrop(report, 5, "File", "no Path"));
    EXPECT_TRUE(HasDrop(report, 6, "File", "\"..\\x\" does not stay inside"));
    EXPECT_TRUE(HasDrop(report, 7, "G", "not an element the updater reads"));
    EXPECT_TRUE(HasDrop(report, 7, "File", "not a direct child"));
    EXPECT_TRUE(HasDrop(report, 8, "file", "not an element the updater reads"));
    EXPECT_TRUE(HasDrop(report, 9, "Log", "only the first Log"));
    EXPECT_TRUE(HasDrop(report, 11, "R2", "only the first element of the document"));
    EXPECT_EQ(report.manifest.logText, "one");
    EXPECT_EQ(report.dropped.size(), 9u);
}

TEST(ManifestReaderTest, PathsLeavingTheInstallRootYieldNoItem) {
    const char* unsafe[] = {"..\\outside.dll",
                            "C:\\x.dll",
                            "\\x",
                            "/x",
                            "a/../../b",
                            "",
                            "..",
                            "Bin\\..",
                            "a\\../b",
                            "a:b",
                            "\\\\server\\share\\x.dll"};
    for (const char* path : unsafe) {
        const ManifestReport report = ReportManifest("<R>" + FileElement(path) + "</R>");
        EXPECT_TRUE(report.manifest.items.empty()) << path;
        EXPECT_EQ(report.dropped.size(), 1u) << path;
    }
}

TEST(ManifestReaderTest, SizeReadsAsAtoi) {
    struct Case {
        const char* text;
        long long size;
    } cases[] = {
        {"0", 0},
        {"12ab", 12},
        {"abc", 0},
        {"-5", -5},
        {" 7", 7},
        {"+3", 3},
        {"\t\n\v\f\r 9", 9},
        {"", 0},
        {"- 5", 0},
        {"--5", 0},
        {"0x10", 0},
        {"1e3", 1},
        {"007", 7},
        {"2147483647", 2147483647LL},
        {"-2147483648", -2147483648LL},
        // atoi's result is undefined beyond the 32-bit range; this stops at the limits, as
        // the Windows C library does.
        {"2147483648", 2147483647LL},
        {"99999999999999999999999", 2147483647LL},
        {"-99999999999", -2147483648LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadManifestSize(c.text), c.size) << '"' << c.text << '"';
        const Manifest manifest = ReadManifest(
            "<R>" + FileElement("a", std::string(" Size=\"") + c.text + "\"") + "</R>");
        ASSERT_EQ(manifest.items.size(), 1u) << c.text;
        EXPECT_EQ(manifest.items[0].size, c.size) << '"' << c.text << '"';
    }
    EXPECT_EQ(ReadManifest("<R>" + FileElement("a") + "</R>").items.at(0).size, 0);
}

TEST(ManifestReaderTest, ByteOrderMarkAndNonAsciiPaths) {
    const Manifest manifest =
        ReadManifest("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><R>" +
                     FileElement("Daten\\Gr\xC3\xB6\xC3\x9F"
                                 "e \xE6\x97\xA5\xE6\x9C\xAC.txt") +
                     FileElement("&#x00DC;ber &amp; &lt;x&gt; &apos;q&apos; &quot;.dat") + "</R>");
    ASSERT_EQ(manifest.items.size(), 2u);
    EXPECT_EQ(manifest.items[0].path, "Daten\\Gr\xC3\xB6\xC3\x9F"
                                      "e \xE6\x97\xA5\xE6\x9C\xAC.txt");
    EXPECT_EQ(manifest.items[1].path, "\xC3\x9C"
                                      "ber & <x> 'q' \".dat");
}

// The parser stops at its first error. Inside the root element that leaves a manifest cut
// short, and nothing of it is read; after a closed root it changes nothing. Both reads agree.
TEST(ManifestReaderTest, OnlyAClosedRootIsRead) {
    const std::string whole = "<R><Log>notes</Log>" + FileElement("one") + FileElement("two") +
                              FileElement("three") + "</R>";
    const std::size_t third = whole.find("<File Path=\"three\"");
    using S = ManifestStatus;
    const StatusCase cases[] = {
        {"whole", whole, S::Read},
        {"cut inside an element", whole.substr(0, third + 14), S::RootNotClosed},
        {"cut before the root's end tag", whole.substr(0, whole.size() - 4), S::RootNotClosed},
        {"cut inside the root's end tag", whole.substr(0, whole.size() - 1), S::RootNotClosed},
        {"garbage inside the root",
         "<R>" + FileElement("one") + "<File Path=\"x\" <<<>" + FileElement("late") + "</R>",
         S::RootNotClosed},
        {"end tag of another name", "<R>" + FileElement("one") + "</Q>", S::RootNotClosed},
        {"a repeated attribute", "<R>" + FileElement("one", " Path=\"two\"") + "</R>",
         S::RootNotClosed},
        {"a comment not closed", "<R>" + FileElement("one") + "<!-- </R>", S::RootNotClosed},
        {"the root's start tag only", "<R", S::RootNotClosed},
        {"text after the root", whole + "trailing text", S::Read},
        {"an element after the root not closed", whole + "<R2>" + FileElement("x"), S::Read},
        {"a broken element after the root", whole + "<R2 a=\"1\" a=\"2\">", S::Read},
        {"a second root", whole + "<R2>" + FileElement("late") + "</R2>", S::Read},
        {"a comment after the root not closed", whole + "<!-- no end", S::Read},
        {"an error before any element", "<?xml version=\"1.0\"", S::NoRoot},
        {"no element", "<?xml version=\"1.0\"?><!-- nothing -->", S::NoRoot},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Manifest manifest = ReadBothWays(c);
        if (c.status == S::Read) {
            EXPECT_EQ(Paths(manifest), (std::vector<std::string>{"F:one", "F:two", "F:three"}));
            EXPECT_EQ(manifest.logText, "notes");
        } else {
            EXPECT_TRUE(manifest.items.empty());
            EXPECT_FALSE(manifest.hasLog);
        }
    }
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_NE(ReadManifest(whole.substr(0, length)).status, S::Read) << length;
}

// A zero byte ends the text. The parser steps over the whole length of a UTF-8 lead byte without
// looking for the end of the text; nothing after a zero byte may be read, and nothing past the
// end.
TEST(ManifestReaderTest, TheTextEndsAtAZeroByte) {
    const std::string closed = "<R>" + FileElement("a") + "</R>";
    EXPECT_EQ(Paths(ReadManifest(closed + std::string("\0<R>", 4) + FileElement("b"))),
              std::vector<std::string>{"F:a"});
    const std::string beforeZero = "<R>" + FileElement("a") + "<File Path=\"b\xE0";
    const std::string afterZero = std::string("\0\0", 2) + "\" Checksum=\"c\"/></R>";
    EXPECT_EQ(ReadManifest(beforeZero + afterZero).status, ManifestStatus::RootNotClosed);
    EXPECT_EQ(ReadManifest(beforeZero).status, ManifestStatus::RootNotClosed);
    for (const char* lead : {"\xC3", "\xE6", "\xE6\x97", "\xF0", "\xF0\x9F\x98"}) {
        EXPECT_EQ(ReadManifest("<R>" + FileElement("a") + "<Log>" + lead).status,
                  ManifestStatus::RootNotClosed);
        EXPECT_EQ(ReadManifest("<R>" + FileElement("a") + "<" + lead).status,
                  ManifestStatus::RootNotClosed);
        EXPECT_EQ(Paths(ReadManifest(closed + "<" + lead)), std::vector<std::string>{"F:a"});
    }
}

TEST(ManifestReaderTest, LogText) {
    struct Case {
        const char* name;
        std::string log;
        bool hasLog;
        std::string text;
    } cases[] = {
        {"plain", "<Log>Fixed a crash.</Log>", true, "Fixed a crash."},
        {"white space condensed as the parser does", "<Log>\n  Line one.\n\n  Line\ttwo.  </Log>",
         true, "Line one. Line two."},
        {"entities", "<Log>a &amp; b &lt;c&gt; &#x263A;</Log>", true, "a & b <c> \xE2\x98\xBA"},
        {"character references keep line breaks", "<Log>one&#13;&#10;two</Log>", true,
         "one\r\ntwo"},
        {"CDATA kept as it is", "<Log><![CDATA[  <b>raw</b>\n ]]></Log>", true, "  <b>raw</b>\n "},
        {"text before a child element", "<Log>head<b>bold</b>tail</Log>", true, "head"},
        {"empty element", "<Log/>", false, ""},
        {"no text between the tags", "<Log></Log>", false, ""},
        {"white space only", "<Log>  \n </Log>", false, ""},
        {"a comment first", "<Log><!-- c -->text</Log>", false, ""},
        {"an element first", "<Log><b>bold</b></Log>", false, ""},
        {"no Log element", "", false, ""},
        {"Log of another letter case", "<log>x</log>", false, ""},
    };
    for (const Case& c : cases) {
        const Manifest manifest = ReadManifest("<R>" + c.log + FileElement("a") + "</R>");
        EXPECT_EQ(manifest.hasLog, c.hasLog) << c.name;
        EXPECT_EQ(manifest.logText, c.text) << c.name;
        EXPECT_EQ(manifest.items.size(), 1u) << c.name;
    }
}

} // namespace

// A hostile server must not crash the updater by nesting: the parser recurses per level of
// elements. Only elements count: a "<" that the parser reads as text is text.
TEST(ManifestReaderTest, NestingGuardCountsElementsOnly) {
    const auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return open + close;
    };
    const std::string file = FileElement("a");
    const std::string tags = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "<b><c/><";
        return text;
    }();
    const std::string lt(1000, '<');
    using S = ManifestStatus;
    const StatusCase cases[] = {
        {"elements as deep as the bound", "<R>" + file + nested(kMaxManifestDepth - 1) + "</R>",
         S::Read},
        {"one level deeper", "<R>" + file + nested(kMaxManifestDepth) + "</R>", S::TooDeep},
        {"100,000 levels", "<R>" + file + nested(100000), S::TooDeep},
        {"deep after the root", "<R>" + file + "</R>" + nested(kMaxManifestDepth + 1), S::TooDeep},
        {"in a comment", "<R><!--" + tags + "-->" + file + "</R>", S::Read},
        {"in a CDATA Log", "<R><Log><![CDATA[" + tags + "]]></Log>" + file + "</R>", S::Read},
        {"in a processing instruction", "<?pi " + lt + "?><R>" + file + "</R>", S::Read},
        {"in a declaration", "<!DOCTYPE R [" + lt + "]><R>" + file + "</R>", S::Read},
        {"in quoted values",
         "<R>" + FileElement("a", " Note=\"" + tags + "\" N2='" + lt + "'") + "</R>", S::Read},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadBothWays(c).items.size(), c.status == S::Read ? 1u : 0u);
    }
}
