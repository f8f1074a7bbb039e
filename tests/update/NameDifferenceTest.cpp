// How a name that is not ours differs from it, read from DER built here byte by byte: the
// updater's records and the release tool's messages say it in these words. Portable: also run
// natively by test_host.

#include "update/trust/NameDifference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kO = "\x55\x04\x0A", kCn = "\x55\x04\x03", kOu = "\x55\x04\x0B";
constexpr unsigned char kUtf8 = 0x0C, kPrintable = 0x13, kIa5 = 0x16, kBmp = 0x1E,
                        kUniversal = 0x1C;

// Tag, length, content. From 256 bytes on, the length is 0x83 and three bytes, high byte first, so
// 300 is written 83 00 01 2C. Content must stay below 2^24 bytes, as higher bits of the length are
// not written.
std::string Der(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += "\x81";
        out += static_cast<char>(n);
    } else {
        out += "\x83";
        for (int shift = 16; shift >= 0; shift -= 8)
            out += static_cast<char>(n >> shift & 0xFF);
    }
    return out + content;
}
std::string Attr(const std::string& oid, unsigned char tag, const std::string& value) {
    return Der(0x30, Der(0x06, oid) + Der(tag, value));
}
// Takes one attribute or several joined together, and keeps them in the order given, so each test
// decides both order and grouping.
std::string Set(const std::string& attributes) {
    return Der(0x31, attributes);
}
std::string Name(const std::string& sets) {
    return Der(0x30, sets);
}

// 22 bytes, or 0x16, a length that one row below spells out by hand. It also keeps the content of
// kOurs at 66 bytes, under 0x80, so its header is two bytes and kOurs.substr(2) yields just the
// sets. A new text must keep both true.
const std::string kText = "Updater Test Publisher";
// Has to stay below kO, kCn and kText: strings at namespace scope are initialised in the order
// they are defined, and this one is built from them.
const std::string kOurs = Name(Set(Attr(kO, kUtf8, kText)) + Set(Attr(kCn, kUtf8, kText)));

// Ours with the common name's value replaced.
std::string WithCn(unsigned char tag, const std::string& value) {
    // The organisation stays equal to ours, so the first difference found is the common name's and
    // the expected sentences start with CN.
    return Name(Set(Attr(kO, kUtf8, kText)) + Set(Attr(kCn, tag, value)));
}

// UTF-16 big-endian of ASCII text.
std::string Bmp(const std::string& ascii) {
    // Each character becomes a zero byte and itself, so "x" gives 00 78. This holds for ASCII
    // only.
    std::string out;
    for (char c : ascii)
        out += std::string(1, '\0') + c;
    return out;
}

// Attributes are compared in order and only the first difference is told: with both values in
// PrintableString, the sentence speaks of O alone. Text is compared after decoding, so equal text
// in another string type is reported as a difference of type, not of value.
TEST(NameDifference, TheFirstAttributeThatDiffersAndHow) {
    const std::string ou = Set(Attr(kOu, kUtf8, "Releases"));
    // `said` is the whole sentence, empty only when the bytes are the same. Some expected values
    // follow from the encoding: in the type without a label, 88 37 is 8 * 128 + 55 = 1079, and 81
    // 80 80 80 00 is 128^4 = 268435456. In the row beyond ASCII, D83D DE00 is a surrogate pair and
    // becomes one character, while the last D83D has no partner and is written as an escape.
    const struct {
        const char* name;
        std::string theirs;
        std::string said;
    } cases[] = {
        {"the same bytes", kOurs, ""},
        {"another organisation",
         Name(Set(Attr(kO, kUtf8, "Other Publisher")) + Set(Attr(kCn, kUtf8, kText))),
         "O is \"Other Publisher\" where ours is \"Updater Test Publisher\""},
        {"letter case", WithCn(kUtf8, "updater test publisher"),
         "CN is \"updater test publisher\" where ours is \"Updater Test Publisher\""},
        {"our text in PrintableString",
         Name(Set(Attr(kO, kPrintable, kText)) + Set(Attr(kCn, kPrintable, kText))),
         "O: same text, PrintableString where ours is UTF8String"},
        {"our text in BMPString", WithCn(kBmp, Bmp(kText)),
         "CN: same text, BMPString where ours is UTF8String"},
        {"our text in UniversalString",
         WithCn(kUniversal,
                [] {
                    // UniversalString holds four bytes per character, high byte first, so three
                    // zero bytes go before each ASCII one.
                    std::string out;
                    for (char c : kText)
                        out += std::string(3, '\0') + c;
                    return out;
                }()),
         "CN: same text, UniversalString where ours is UTF8String"},
        {"our text in an unknown form", WithCn(0x04, kText),
         "CN: same text, a value of tag 0x04 where ours is UTF8String"},
        {"a NUL after our text", WithCn(kUtf8, kText + std::string("\0more", 5)),
         "CN is \"Updater Test Publisher\\x00more\" where ours is \"Updater Test Publisher\""},
        {"a NUL in PrintableString", WithCn(kPrintable, std::string("Updater\0", 8)),
         "CN is \"Updater\\x00\" where ours is \"Updater Test Publisher\""},
        {"controls and a direction override",
         WithCn(kUtf8, "Updater\x1B[2J\x7F\xC2\x85\xE2\x80\xAE"
                       "rehsilbuP"),
         "CN is \"Updater\\x1B[2J\\x7F\\u0085\\u202ErehsilbuP\" where ours is \"Updater Test "
         "Publisher\""},
        {"a zero width space", WithCn(kUtf8, "Updater\xE2\x80\x8BTest Publisher"),
         "CN is \"Updater\\u200BTest Publisher\" where ours is \"Updater Test Publisher\""},
        // An escape typed as text is not the character it names, nor is a quote the end.
        {"a backslash and a quote", WithCn(kUtf8, "Updater\\x00\" where"),
         "CN is \"Updater\\\\x00\\\" where\" where ours is \"Updater Test Publisher\""},
        {"bytes that are no UTF-8", WithCn(kUtf8, "Updater \xC3\x28\xFF\xED\xA0\x80\xC3\xA9"),
         "CN is \"Updater \\xC3(\\xFF\\xED\\xA0\\x80\xC3\xA9\" where ours is \"Updater Test "
         "Publisher\""},
        {"letters beyond ASCII", WithCn(kBmp, std::string("\x00\xE9\xD8\x3D\xDE\x00\xD8\x3D", 8)),
         "CN is \"\xC3\xA9\xF0\x9F\x98\x80\\uD83D\" where ours is \"Updater Test Publisher\""},
        {"Latin-1 bytes of a one-byte string", WithCn(0x14, "Caf\xE9"),
         "CN is \"Caf\\xE9\" where ours is \"Updater Test Publisher\""},
        {"a BMPString of an odd length", WithCn(kBmp, std::string("\x00U\x00", 3)),
         "CN is \"\\x00U\\x00\" where ours is \"Updater Test Publisher\""},
        {"a long value, cut", WithCn(kUtf8, std::string(300, 'x')),
         "CN is \"" + std::string(64, 'x') + "...\" where ours is \"Updater Test Publisher\""},
        {"another attribute in our place",
         Name(Set(Attr(kOu, kUtf8, "Releases")) + Set(Attr(kCn, kUtf8, kText))),
         "OU=Releases where ours has O=Updater Test Publisher"},
        {"an attribute of a type without a label",
         Name(Set(Attr(std::string("\x2A\x03\x04\x88\x37\x81\x80\x80\x80\x00", 10), kUtf8, kText))),
         "1.2.3.4.1079.268435456=Updater Test Publisher where ours has O=Updater Test "
         "Publisher"},
        {"a type number past what an arc holds",
         Name(Set(Attr("\x2A" + std::string(12, '\xFF') + "\x01", kUtf8, "x"))),
         "1.2...=x where ours has O=Updater Test Publisher"},
        {"a type that ends inside an arc", Name(Set(Attr("\x2A\x83", kUtf8, "x"))),
         "1.2.?=x where ours has O=Updater Test Publisher"},
        {"one attribute more", Name(kOurs.substr(2) + ou),
         "one attribute more than ours: OU=Releases"},
        {"two attributes more", Name(kOurs.substr(2) + ou + Set(Attr(kCn, kUtf8, "x"))),
         "2 attributes more than ours, the first OU=Releases"},
        {"one attribute fewer", Name(Set(Attr(kO, kUtf8, kText))),
         "one attribute fewer than ours: no CN=Updater Test Publisher"},
        {"no attributes at all", Name(""),
         "2 attributes fewer than ours, the first missing O=Updater Test Publisher"},
        {"the same attributes in one set",
         Name(Set(Attr(kO, kUtf8, kText) + Attr(kCn, kUtf8, kText))),
         "the same attributes in one set where ours has 2"},
        // A length in the long form, which DER does not allow but a reader may take.
        {"the same attributes in other bytes",
         Name(Set(Attr(kO, kUtf8, kText)) +
              Set(Der(0x30, Der(0x06, kCn) + "\x0C\x81\x16" + kText))),
         "the same attributes, encoded in other bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DescribeNameDifference(kOurs, c.theirs), c.said);
    }
}

TEST(NameDifference, TheSameAttributesGroupedInOtherSets) {
    // Both names have two sets and the same three attributes in the same order. Counting sets
    // cannot tell them apart, only where the border between the sets falls: after O in ours, after
    // CN in theirs.
    const std::string o = Attr(kO, kUtf8, kText), cn = Attr(kCn, kUtf8, kText),
                      ou = Attr(kOu, kUtf8, "Releases");
    EXPECT_EQ(DescribeNameDifference(Name(Set(o) + Set(cn + ou)), Name(Set(o + cn) + Set(ou))),
              "the same attributes, grouped in other sets");
}

TEST(NameDifference, OurSideCanBeNamed) {
    const std::string other = WithCn(kUtf8, "Other");
    EXPECT_EQ(DescribeNameDifference(kOurs, other, "the publisher's"),
              "CN is \"Other\" where the publisher's is \"Updater Test Publisher\"");
    // A sequence that claims five bytes and has none. The other name is well formed, so the
    // message must be about our side, under the label passed in.
    EXPECT_EQ(DescribeNameDifference("\x30\x05", kOurs, "the publisher's"),
              "the publisher's cannot be read");
}

// Malformed, cut short or out of bounds: never read past the end, and said so.
TEST(NameDifference, NamesThatCannotBeReadAreSaidSo) {
    const std::string attribute = Attr(kO, kUtf8, kText);
    // Strings with a zero byte inside are given their size, or they would end at that byte.
    // "\x0C\x05" and "ab" are kept apart because a and b are hex digits and would join the escape.
    // In the last row the outer lengths are exact (0x0D = 13, 0x0B = 11, 0x09 = 9), so only the
    // value's 0x7F is out of bounds.
    std::vector<std::pair<const char*, std::string>> cases = {
        {"nothing", ""},
        {"a lone tag", "\x30"},
        {"a length past the end", "\x30\x7F" + Set(attribute)},
        {"a length of five bytes", std::string("\x30\x85\x00\x00\x00\x00\x01\x00", 8)},
        {"a length of four bytes past any input", "\x30\x84\xFF\xFF\xFF\xFF" + Set(attribute)},
        {"an indefinite length", "\x30\x80" + Set(attribute) + std::string(2, '\0')},
        {"a tag of more than one byte", std::string("\x3F\x81\x01\x00", 4)},
        {"not a sequence", Der(0x31, Set(attribute))},
        {"bytes after the name", Name(Set(attribute)) + std::string(1, '\0')},
        {"an empty set", Name(Set(""))},
        {"a sequence where a set belongs", Name(Der(0x30, attribute))},
        {"an attribute of three parts",
         Name(Set(Der(0x30, Der(0x06, kO) + Der(kUtf8, "a") + Der(kUtf8, "b"))))},
        {"an attribute without a value", Name(Set(Der(0x30, Der(0x06, kO))))},
        {"a type that is no object identifier",
         Name(Set(Der(0x30, Der(0x04, kO) + Der(kUtf8, "a"))))},
        {"an empty type", Name(Set(Der(0x30, Der(0x06, "") + Der(kUtf8, "a"))))},
        {"a value whose length runs past its attribute",
         Name(Set(Der(0x30, Der(0x06, kO) + "\x0C\x05" + "ab")))},
        {"a value whose length runs past the name",
         "\x30\x0D\x31\x0B\x30\x09\x06\x03" + kO + "\x0C\x7F" + "ab"},
    };
    // `<=` makes one attribute more than the limit; the same loop with `<` further down must be
    // accepted, which pins the limit exactly.
    std::string many;
    for (std::size_t i = 0; i <= kMaxNameAttributes; ++i)
        many += Set(Attr(kCn, kUtf8, "x"));
    cases.push_back({"more attributes than are read", Name(many)});
    // The value alone has kMaxNameBytes bytes, so the tags and lengths around it take the name
    // past the limit.
    cases.push_back({"a name larger than is read",
                     Name(Set(Attr(kCn, kUtf8, std::string(kMaxNameBytes, 'x'))))});
    // Every name cut short, at every byte.
    const std::string whole = Name(Set(attribute) + Set(Attr(kCn, kBmp, Bmp("x"))));
    // Stops before the full size, since the whole name can be read. Any shorter piece is
    // unreadable because the outer length still claims all the bytes.
    for (std::size_t n = 0; n < whole.size(); ++n)
        cases.push_back({"cut short", whole.substr(0, n)});
    for (const auto& [name, der] : cases) {
        SCOPED_TRACE(name);
        // The cut names share one label, so the size tells which of them failed.
        SCOPED_TRACE(der.size());
        EXPECT_EQ(DescribeNameDifference(kOurs, der), "a name that cannot be read");
        EXPECT_EQ(NameText(der), "(a name that cannot be read)");
    }
    // At the bounds themselves a name is still read.
    std::string most;
    for (std::size_t i = 0; i < kMaxNameAttributes; ++i)
        most += Set(Attr(kCn, kUtf8, "x"));
    // Only the start is compared. That is enough, as an unreadable name would give a text that
    // starts with a bracket.
    EXPECT_EQ(NameText(Name(most)).substr(0, 10), "/CN=x/CN=x");
}

// Every byte of a name changed in turn: whatever it reads as, the reading stays in bounds
// (run natively this is also the sanitizers' input).
TEST(NameDifference, EveryByteChangedStaysInBounds) {
    // Mixes three string types, a set of two attributes and an empty value, so that the changed
    // bytes fall on tags, lengths, types and text of different kinds.
    const std::string whole = Name(Set(Attr(kO, kUtf8, kText)) +
                                   Set(Attr(kCn, kBmp, Bmp("x")) + Attr(kOu, kUniversal, "")));
    for (std::size_t at = 0; at < whole.size(); ++at)
        for (unsigned char byte : {0x00, 0x01, 0x7F, 0x80, 0x81, 0x84, 0xFF}) {
            std::string changed = whole;
            changed[at] = static_cast<char>(byte);
            const std::string said = DescribeNameDifference(kOurs, changed);
            // An empty answer means the same bytes as ours. This name has 57 bytes and kOurs 68,
            // and a change keeps the size, so each answer here must have words.
            EXPECT_EQ(said.empty(), changed == kOurs);
            // Even a name that is unreadable or has no attributes gives a text in brackets, so an
            // empty result is wrong for any input.
            EXPECT_FALSE(NameText(changed).empty());
        }
}

TEST(NameText, AsAReaderSeesIt) {
    // Attributes that share a set are written just like those in sets of their own. Values are cut
    // after 512 characters here, against 64 in the sentences about a difference.
    const struct {
        std::string der, text;
    } cases[] = {
        {kOurs, "/O=Updater Test Publisher/CN=Updater Test Publisher"},
        {WithCn(kUtf8, kText + std::string("\0more", 5)),
         "/O=Updater Test Publisher/CN=Updater Test Publisher\\x00more"},
        // A slash in a value is not the start of another attribute.
        {WithCn(kUtf8, "x/CN=Updater Test Publisher"),
         "/O=Updater Test Publisher/CN=x\\/CN=Updater Test Publisher"},
        {Name(Set(Attr(kO, kPrintable, "a") + Attr(kOu, kIa5, "b")) +
              Set(Attr("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", kIa5, "c@d")) +
              Set(Attr("\x55\x04\x06", kPrintable, "DE"))),
         "/O=a/OU=b/emailAddress=c@d/C=DE"},
        {Name(""), "(an empty name)"},
        {WithCn(kUtf8, std::string(600, 'y')),
         "/O=Updater Test Publisher/CN=" + std::string(512, 'y') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameText(c.der), c.text);
}

} // namespace
