/*
 * Feeds small manifest texts, written out in the code, to two readings of the same format and
 * checks what is kept, what is dropped and which status comes back. ReadManifest gives the
 * updater's result; ReportManifest gives a manifest of its own, together with the dropped
 * elements, their line numbers and the reasons. ReadBothWays holds the two to one status, and
 * small helpers flatten a manifest into strings, so that a whole result, its order included, is
 * compared in one step. The tests share these helpers and constants but no changing state, so they
 * can run in any order.
 */
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills the Checksum that an element needs to be kept. No expectation here compares against this
// value, and many cases write just "c" instead.
const char kSum[] = "0123456789abcdef0123456789ABCDEF";

// Pastes `path` in unescaped, so a caller can pass entities such as &amp; and have the parser
// decode them. `more` goes straight after the closing quote of Checksum and must start with its
// own space: FileElement("one", " Path=\"two\"") gives an element with Path twice, which the
// repeated-attribute cases rely on.
std::string FileElement(const std::string& path, const std::string& more = "") {
    return "<File Path=\"" + path + "\" Checksum=\"" + kSum + "\"" + more + "/>";
}

// Keeps the order of the items, so comparing the result also checks that the Updater comes first.
// The prefix tells the kinds apart: an Updater with path u1 becomes "U:u1", a File with path a
// becomes "F:a".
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
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions need a function that returns
    // void; the manifest is returned even after a mismatch. The case's name is not printed here,
    // so the loops over cases set a SCOPED_TRACE before calling.
    EXPECT_EQ(ReportManifest(c.xml).manifest.status, c.status);
    const Manifest manifest = ReadManifest(c.xml);
    EXPECT_EQ(manifest.status, c.status);
    return manifest;
}

// Line and element name must match exactly, the reason only in part, so the rest of a message can
// be reworded without breaking the tests. It tells that a drop is present, not that it is the only
// one; the tests that use it compare dropped.size() as well.
bool HasDrop(const ManifestReport& report, int line, const std::string& element,
             const std::string& reasonPart) {
    for (const ManifestDrop& drop : report.dropped)
        if (drop.line == line && drop.element == element &&
            drop.reason.find(reasonPart) != std::string::npos)
            return true;
    return false;
}

TEST(ManifestReaderTest, ReadsEveryFieldWithTheUpdaterFirst) {
    // A File stands before the Updater on purpose: the Updater must move to the front while the
    // two Files keep their order, giving Updater, QOVA.exe, en_us.txt. The attribute Extra and the
    // missing Url and Size of the last File check that neither an unknown attribute nor an absent
    // optional one costs an element its place.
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
    // Fatal, like the size check below: the indexing that follows needs three items.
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

    // This File has neither Url nor Size. They read as an empty text and 0, and the item is kept,
    // whereas a missing Path or Checksum would drop it.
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
    // The last cases hold no usable root and must simply give no items; their status is left to
    // the tests further down.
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
    // One drop stands for the whole second root. The Updater inside R2 gets no entry of its own.
    EXPECT_TRUE(HasDrop(report, 11, "R2", "only the first element of the document"));
    EXPECT_EQ(report.manifest.logText, "one");
    EXPECT_EQ(report.dropped.size(), 9u);
}

TEST(ManifestReaderTest, PathsLeavingTheInstallRootYieldNoItem) {
    // Both slashes count as separators, alone or mixed. The path is not judged by where it ends
    // up: a\../b would resolve to b, inside the root, and is refused all the same. Bin\.. comes
    // back to the root itself and names no file. The empty path is present as an attribute, so it
    // is the path rule that refuses it, not the check for a missing Path.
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
        // Exactly one: a refused path must be told, and told once.
        EXPECT_EQ(report.dropped.size(), 1u) << path;
    }
}

TEST(ManifestReaderTest, SizeReadsAsAtoi) {
    // The reading skips leading white space, takes at most one sign, then digits up to the first
    // character that is none. So "12ab" gives 12, "1e3" gives 1 and "0x10" gives 0, while "- 5"
    // and "--5" give 0 because no digit follows the first sign. No text is an error.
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
        // The same text again, this time through the parser as an attribute value. Tabs and line
        // breaks in it must still lead to the same number, and a size of 0 or below does not drop
        // the item.
        const Manifest manifest = ReadManifest(
            "<R>" + FileElement("a", std::string(" Size=\"") + c.text + "\"") + "</R>");
        ASSERT_EQ(manifest.items.size(), 1u) << c.text;
        EXPECT_EQ(manifest.items[0].size, c.size) << '"' << c.text << '"';
    }
    // An absent Size gives 0, just as an empty one does. The call to at() throws if the item is
    // missing, where plain indexing would read outside the vector.
    EXPECT_EQ(ReadManifest("<R>" + FileElement("a") + "</R>").items.at(0).size, 0);
}

TEST(ManifestReaderTest, ByteOrderMarkAndNonAsciiPaths) {
    // The byte order mark is stepped over, and the encoding named in the declaration has no
    // effect: the path's bytes come out unchanged as UTF-8, not converted from windows-1252. The
    // literal is split after \x9F because the "e" that follows is a hexadecimal digit and would be
    // taken into the escape.
    const Manifest manifest =
        ReadManifest("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><R>" +
                     FileElement("Daten\\Gr\xC3\xB6\xC3\x9F"
                                 "e \xE6\x97\xA5\xE6\x9C\xAC.txt") +
                     FileElement("&#x00DC;ber &amp; &lt;x&gt; &apos;q&apos; &quot;.dat") + "</R>");
    ASSERT_EQ(manifest.items.size(), 2u);
    EXPECT_EQ(manifest.items[0].path, "Daten\\Gr\xC3\xB6\xC3\x9F"
                                      "e \xE6\x97\xA5\xE6\x9C\xAC.txt");
    // The character reference &#x00DC; becomes the two UTF-8 bytes C3 9C, and the five named
    // entities become their characters. The split before "ber" is needed for the same reason as
    // above, since b is a hexadecimal digit.
    EXPECT_EQ(manifest.items[1].path, "\xC3\x9C"
                                      "ber & <x> 'q' \".dat");
}

// The parser stops at its first error. Inside the root element that leaves a manifest cut
// short, and nothing of it is read; after a closed root it changes nothing. Both reads agree.
TEST(ManifestReaderTest, OnlyAClosedRootIsRead) {
    const std::string whole = "<R><Log>notes</Log>" + FileElement("one") + FileElement("two") +
                              FileElement("three") + "</R>";
    // Offset of the third File's "<". Its opening up to the quote is 12 characters long, so a cut
    // at third + 14 leaves <File Path="th, an end in the middle of an attribute value.
    const std::size_t third = whole.find("<File Path=\"three\"");
    using S = ManifestStatus;
    // What decides is where the parser stops. Before any element it is NoRoot; once the root has
    // begun, even with just "<R", it is RootNotClosed; after the root's end tag it is Read,
    // whatever follows. The cuts by 4 and by 1 take off the whole of </R> and only its last
    // character.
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
        // The cases that are Read share one expectation: nothing after the root may add to it
        // (late and x must not show up) or take from it. In the others, items that were parsed
        // before the error, such as one, must not be handed out either.
        if (c.status == S::Read) {
            EXPECT_EQ(Paths(manifest), (std::vector<std::string>{"F:one", "F:two", "F:three"}));
            EXPECT_EQ(manifest.logText, "notes");
        } else {
            EXPECT_TRUE(manifest.items.empty());
            EXPECT_FALSE(manifest.hasLog);
        }
    }
    // Tries each shorter beginning of the text, from empty up to all but the final ">". Only that
    // last character closes the root, so a download cut at any point is never taken for a full
    // manifest.
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_NE(ReadManifest(whole.substr(0, length)).status, S::Read) << length;

    // The record can say that an attribute was repeated, and only then.
    EXPECT_EQ(ReadManifest("<R>" + FileElement("one", " Path=\"two\"") + "</R>").repeatedAttribute,
              "Path");
    // The repeat may also be on the root element itself, not only on an item.
    EXPECT_EQ(ReadManifest("<R Serial=\"1\" Serial=\"2\">" + FileElement("one") + "</R>")
                  .repeatedAttribute,
              "Serial");
    // Cut short without a repeat: the status is the same RootNotClosed, and the empty text tells
    // the two causes apart.
    EXPECT_EQ(ReadManifest(whole.substr(0, whole.size() - 4)).repeatedAttribute, "");
    // A repeat after the closed root is not told, in keeping with the status Read that this text
    // has.
    EXPECT_EQ(ReadManifest(whole + "<R2 a=\"1\" a=\"2\">").repeatedAttribute, "");
}

// A zero byte ends the text. The parser steps over the whole length of a UTF-8 lead byte without
// looking for the end of the text; nothing after a zero byte may be read, and nothing past the
// end.
TEST(ManifestReaderTest, TheTextEndsAtAZeroByte) {
    // The length is given where a literal holds a zero byte; without it std::string would stop at
    // that byte and the part after it would never reach the reader.
    const std::string closed = "<R>" + FileElement("a") + "</R>";
    EXPECT_EQ(Paths(ReadManifest(closed + std::string("\0<R>", 4) + FileElement("b"))),
              std::vector<std::string>{"F:a"});
    // E0 opens a three-byte UTF-8 sequence. A parser that steps three bytes from it passes both
    // zero bytes and lands on the quote that closes Path; the rest then closes the File and the
    // root, and the text would be Read. RootNotClosed shows that the text ended at the first zero
    // byte.
    const std::string beforeZero = "<R>" + FileElement("a") + "<File Path=\"b\xE0";
    const std::string afterZero = std::string("\0\0", 2) + "\" Checksum=\"c\"/></R>";
    EXPECT_EQ(ReadManifest(beforeZero + afterZero).status, ManifestStatus::RootNotClosed);
    EXPECT_EQ(ReadManifest(beforeZero).status, ManifestStatus::RootNotClosed);
    // Sequences that break off early: C3 calls for two bytes, E6 for three and F0 for four, and
    // each entry lacks at least one. They are placed at the very end of the text, within a Log, as
    // an element's name, and after a closed root, where the error must leave item a in place.
    for (const char* lead : {"\xC3", "\xE6", "\xE6\x97", "\xF0", "\xF0\x9F\x98"}) {
        EXPECT_EQ(ReadManifest("<R>" + FileElement("a") + "<Log>" + lead).status,
                  ManifestStatus::RootNotClosed);
        EXPECT_EQ(ReadManifest("<R>" + FileElement("a") + "<" + lead).status,
                  ManifestStatus::RootNotClosed);
        EXPECT_EQ(Paths(ReadManifest(closed + "<" + lead)), std::vector<std::string>{"F:a"});
    }
}

TEST(ManifestReaderTest, LogText) {
    // hasLog is true only if the first thing inside Log is text with something other than white
    // space in it; a comment or element in front hides text that follows. The text ends at the
    // first child, so head<b>bold</b>tail gives "head". Plain white space is condensed, but line
    // breaks written as character references and everything in CDATA stay as they are.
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
        // Whatever the Log holds, the File after it must still be read.
        EXPECT_EQ(manifest.items.size(), 1u) << c.name;
    }
}

// "from/url/size/sha256" of each patch of each item, "-" for an item without patches.
std::vector<std::string> PatchesOf(const Manifest& manifest) {
    std::vector<std::string> patches;
    for (const ManifestItem& item : manifest.items) {
        // An item without patches gives "b:-". One with patches gives a space and four fields for
        // each, as in "a: m1/u1/12/ M2/u2/0/bbbb".
        std::string text = item.path + ":";
        if (item.patches.empty())
            text += "-";
        // Only the first four characters of the SHA-256 are kept, to hold the expected texts
        // short. An absent one is empty and leaves the entry ending in "/".
        for (const ManifestPatch& patch : item.patches)
            text += " " + patch.from + "/" + patch.url + "/" + std::to_string(patch.size) + "/" +
                    patch.sha256.substr(0, 4);
        patches.push_back(text);
    }
    return patches;
}

// In document order, as "path=checksum" with both as written: a checksum of " X" gives
// "Data/x.bin= X", its blank kept.
std::vector<std::string> RemovalsOf(const Manifest& manifest) {
    std::vector<std::string> removals;
    for (const ManifestRemoval& removal : manifest.removals)
        removals.push_back(removal.path + "=" + removal.checksum);
    return removals;
}

// Both readings, the updater's walk and the document's, give the same patches.
TEST(ManifestReaderTest, PatchesOfAFileOrTheUpdater) {
    // 64 hexadecimal digits, the one form in which a Sha256 is accepted; "abc" in a case below
    // gets its Patch dropped.
    const std::string sha(64, 'b');
    // A Patch needs From and Url, which may be empty, and belongs to the File or Updater directly
    // around it. A faulty Patch costs only itself and the item stays, but an item that is dropped,
    // or a second Updater, takes its patches along and they do not pass to a neighbour.
    struct Case {
        const char* name;
        std::string children;
        std::vector<std::string> patches;
    } cases[] = {
        {"every Patch of a File, in order, with its Size read as atoi",
         "<File Path=\"a\" Checksum=\"c\"><Patch From=\"m1\" Url=\"u1\" Size=\"12kb\"/>"
         "<Patch From=\"M2\" Url=\"u2\" Sha256=\"" +
             sha + "\"/></File>",
         {"a: m1/u1/12/ M2/u2/0/bbbb"}},
        {"the Updater's patches, the Updater still first",
         "<File Path=\"f\" Checksum=\"c\"/><Updater Path=\"u\" Checksum=\"c\">"
         "<Patch From=\"m\" Url=\"p\"/></Updater>",
         {"u: m/p/0/", "f:-"}},
        {"a Patch without From or Url, or with a malformed Sha256, is dropped alone",
         "<File Path=\"a\" Checksum=\"c\"><Patch Url=\"u\"/><Patch From=\"m\"/>"
         "<Patch From=\"m\" Url=\"u\" Sha256=\"abc\"/><Patch From=\"ok\" Url=\"u\"/></File>",
         {"a: ok/u/0/"}},
        {"an empty From or Url is still one",
         "<File Path=\"a\" Checksum=\"c\"><Patch From=\"\" Url=\"\"/></File>",
         {"a: //0/"}},
        {"a dropped File takes its patches with it",
         "<File Path=\"..\\x\" Checksum=\"c\"><Patch From=\"m\" Url=\"u\"/></File>"
         "<File Path=\"b\" Checksum=\"c\"/>",
         {"b:-"}},
        {"only direct children of the item count",
         "<File Path=\"a\" Checksum=\"c\"><G><Patch From=\"m\" Url=\"u\"/></G></File>"
         "<Patch From=\"root\" Url=\"u\"/>"
         "<G><Patch From=\"elsewhere\" Url=\"u\"/></G>",
         {"a:-"}},
        {"the second Updater's patches are ignored with it",
         "<Updater Path=\"u\" Checksum=\"c\"/><Updater Path=\"v\" Checksum=\"c\">"
         "<Patch From=\"m\" Url=\"u\"/></Updater>",
         {"u:-"}},
        {"names compared exactly",
         "<File Path=\"a\" Checksum=\"c\"><patch From=\"m\" Url=\"u\"/>"
         "<Patch from=\"m\" Url=\"u\"/><Patch From=\"m\" url=\"u\"/></File>",
         {"a:-"}},
        {"text, comments and other children beside the patches",
         "<File Path=\"a\" Checksum=\"c\">text<!-- c --><X/><Patch From=\"m\" Url=\"u\">"
         "<Inner/></Patch></File>",
         {"a: m/u/0/"}},
    };
    for (const Case& c : cases) {
        const StatusCase status{c.name, "<R>" + c.children + "</R>", ManifestStatus::Read};
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PatchesOf(ReadBothWays(status)), c.patches);
        // ReadBothWays compares only the status of the document's reading and returns the
        // updater's manifest, so the patches of the other reading need this check of their own.
        EXPECT_EQ(PatchesOf(ReportManifest(status.xml).manifest), c.patches);
    }
    // A Patch whose content does not parse leaves the root unclosed like any other element.
    const StatusCase broken{"broken patch",
                            "<R><File Path=\"a\" Checksum=\"c\"><Patch From=\"m\" Url=\"u\">"
                            "</Path></File></R>",
                            ManifestStatus::RootNotClosed};
    // Here </Path> ends a Patch, which is an XML error and not merely a bad value, so the whole
    // manifest is lost and not just the one patch.
    EXPECT_TRUE(ReadBothWays(broken).items.empty());
}

TEST(ManifestReaderTest, RemovalsAreChildrenOfTheRoot) {
    const char* sum = "0cc175b9c0f1b6a831c399e269772661";
    struct Case {
        const char* name;
        std::string children;
        std::vector<std::string> removals;
    } cases[] = {
        {"every Remove in order, the checksum as written",
         std::string("<Remove Path=\"Bin\\Old.dll\" Checksum=\"") + sum +
             "\"/><File Path=\"a\" Checksum=\"c\"/><Remove Path=\"Data/x.bin\" Checksum=\" X\"/>",
         {std::string("Bin\\Old.dll=") + sum, "Data/x.bin= X"}},
        {"no Path or no Checksum", "<Remove Checksum=\"c\"/><Remove Path=\"a\"/>", {}},
        {"paths the path rule refuses",
         "<Remove Path=\"..\\x\" Checksum=\"c\"/><Remove Path=\"C:\\x\" Checksum=\"c\"/>"
         "<Remove Path=\"Bin\\NUL.txt\" Checksum=\"c\"/><Remove Path=\"a\\\" Checksum=\"c\"/>",
         {}},
        {"a Remove that is not a child of the root",
         "<G><Remove Path=\"a\" Checksum=\"c\"/></G>"
         "<File Path=\"b\" Checksum=\"c\"><Remove Path=\"b\" Checksum=\"c\"/></File>",
         {}},
        {"names compared exactly", "<remove Path=\"a\" Checksum=\"c\"/>", {}},
        {"a file beside a kept one",
         "<Remove Path=\"Bin\\QOVA.exe.bak\" Checksum=\"c\"/>",
         {"Bin\\QOVA.exe.bak=c"}},
    };
    for (const Case& c : cases) {
        const StatusCase status{c.name, "<R>" + c.children + "</R>", ManifestStatus::Read};
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemovalsOf(ReadBothWays(status)), c.removals);
        // Needed besides the line above for the same reason as with patches: the document's
        // reading is otherwise checked only for its status.
        EXPECT_EQ(RemovalsOf(ReportManifest(status.xml).manifest), c.removals);
    }
}

// However it is spelled, a path that Windows would open as one of the updater's own files, its
// settings, its records or its log is never removed.
TEST(ManifestReaderTest, RemovalsNeverNameAKeptFile) {
    // The comparison has to follow Windows: letter case and the kind of slash do not matter, dots
    // and blanks at the end of a name fall away, and "." steps and doubled separators vanish. So
    // "Bin\Updater.exe . " is still Updater.exe. The log folder is kept as a whole, both itself
    // and whatever lies below it, and so is a path that runs through a kept file as if it were a
    // folder.
    const char* kept[] = {"Bin\\Updater.exe",
                          "bin/updater.EXE",
                          "Bin\\Updater.exe.",
                          "Bin\\Updater.exe . ",
                          "Bin\\.\\Updater.exe",
                          "Bin\\\\Updater.exe",
                          "Bin\\New Updater.exe",
                          "BIN\\QOVA.EXE",
                          "Bin\\Config.ini",
                          "Bin\\SignatureState.dat",
                          "Bin\\UpdaterLock.dat",
                          "Bin\\UpdateLog.log",
                          "Bin\\log\\LogRecord20260101.log",
                          "Bin\\LOG.\\old\\x.log",
                          "Bin\\log",
                          "Bin\\QOVA.exe\\inside"};
    for (const char* path : kept) {
        const std::string xml =
            std::string("<R>\n<Remove Path=\"") + path + "\" Checksum=\"c\"/>\n</R>";
        EXPECT_TRUE(ReadManifest(xml).removals.empty()) << path;
        const ManifestReport report = ReportManifest(xml);
        EXPECT_TRUE(report.manifest.removals.empty()) << path;
        // Fatal because the next line reads dropped[0]. The Remove stands on the second line of
        // the text, hence the 2.
        ASSERT_EQ(report.dropped.size(), 1u) << path;
        EXPECT_EQ(report.dropped[0].line, 2) << path;
    }
    // Near misses that must stay removable: a longer file name, a folder logs beside log, and kept
    // names in a folder other than Bin itself. They guard against a rule that matches by beginning
    // or by file name alone.
    for (const char* path : {"Bin\\Updater.exe.old", "Bin\\logs\\x.log", "Bin\\Language\\de.txt",
                             "Data\\QOVA.exe", "Bin\\Sub\\Config.ini"})
        EXPECT_EQ(ReadManifest(std::string("<R><Remove Path=\"") + path + "\" Checksum=\"c\"/></R>")
                      .removals.size(),
                  1u)
            << path;
}

TEST(ManifestReaderTest, PatchAndRemoveDropsAreReportedWithTheirLines) {
    const ManifestReport report = ReportManifest("<R>\n"
                                                 "<File Path=\"a\" Checksum=\"c\">\n"
                                                 "<Patch Url=\"u\"/>\n"
                                                 "<Patch From=\"m\"/>\n"
                                                 "<Patch From=\"m\" Url=\"u\" Sha256=\"xyz\"/>\n"
                                                 "<G><Patch From=\"m\" Url=\"u\"/></G>\n"
                                                 "</File>\n"
                                                 "<Patch From=\"m\" Url=\"u\"/>\n"
                                                 "<Remove Path=\"a\"/>\n"
                                                 "<Remove Path=\"Bin\\QOVA.exe\" Checksum=\"c\"/>\n"
                                                 "<G><Remove Path=\"b\" Checksum=\"c\"/></G>\n"
                                                 "</R>");
    EXPECT_TRUE(HasDrop(report, 3, "Patch", "no From"));
    EXPECT_TRUE(HasDrop(report, 4, "Patch", "no Url"));
    EXPECT_TRUE(HasDrop(report, 5, "Patch", "\"xyz\" is not 64 hexadecimal digits"));
    EXPECT_TRUE(HasDrop(report, 6, "Patch", "only inside a File or Updater"));
    EXPECT_TRUE(HasDrop(report, 8, "Patch", "only inside a File or Updater"));
    EXPECT_TRUE(HasDrop(report, 9, "Remove", "no Checksum"));
    EXPECT_TRUE(HasDrop(report, 10, "Remove", "a file that the updater keeps"));
    EXPECT_TRUE(HasDrop(report, 11, "Remove", "not a direct child"));
    EXPECT_EQ(report.dropped.size(), 9u) << "an unknown element inside a File goes unremarked";
}

} // namespace

// A hostile server must not crash the updater by nesting: the parser recurses per level of
// elements. Only elements count: a "<" that the parser reads as text is text.
TEST(ManifestReaderTest, NestingGuardCountsElementsOnly) {
    // Opens `levels` elements inside one another and closes them all again, so the text is well
    // formed and depth is the only thing that can be wrong with it.
    const auto nested = [](int levels) {
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<a>";
            close += "</a>";
        }
        return open + close;
    };
    const std::string file = FileElement("a");
    // Read as elements, this would leave 1000 <b> open inside one another. It holds no quote, no
    // "-->" and no "]]>", so it cannot end the comment, CDATA section or quoted value it is put
    // into.
    const std::string tags = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "<b><c/><";
        return text;
    }();
    const std::string lt(1000, '<');
    using S = ManifestStatus;
    // The root is a level itself: inside <R>, kMaxManifestDepth - 1 further levels just reach the
    // bound and one more passes it. The text with 100,000 levels never closes its root, yet the
    // answer is TooDeep and not RootNotClosed. Depth counts after a closed root as well, where
    // other errors change nothing.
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
        // A manifest that is too deep yields no items, even though its File stands before the deep
        // part. In the other cases exactly one item shows that the skipped text neither hid the
        // File nor added another.
        EXPECT_EQ(ReadBothWays(c).items.size(), c.status == S::Read ? 1u : 0u);
    }
}
