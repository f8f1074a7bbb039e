#include "update/trust/NameDifference.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

// Characters of one value in the difference's text, and of the whole name's.
constexpr std::size_t kShownValueChars = 64;
constexpr std::size_t kShownNameChars = 512;

constexpr unsigned char kSequence = 0x30, kSet = 0x31, kObjectId = 0x06;
constexpr unsigned char kUtf8String = 0x0C, kBmpString = 0x1E, kUniversalString = 0x1C;

struct Element {
    unsigned char tag = 0;
    std::string_view content;
};

// The DER element at the front of `in`, taken off it. False for a tag of more than one byte
// (no name uses one), an indefinite length (not DER) or a length beyond what is left.
bool TakeElement(std::string_view& in, Element& element) {
    if (in.size() < 2)
        return false;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(in[at]); };
    if ((byte(0) & 0x1F) == 0x1F)
        return false;
    std::size_t header = 2;
    std::uint32_t length = byte(1);
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size() < 2 + count)
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | byte(2 + i);
        header += count;
    }
    if (length > in.size() - header)
        return false;
    element.tag = byte(0);
    element.content = in.substr(header, length);
    in.remove_prefix(header + length);
    return true;
}

struct Attribute {
    std::string_view type; // the OID's content bytes
    unsigned char tag = 0; // the value's
    std::string_view value;
    std::size_t set = 0; // which set of the name holds it
};

// Name ::= SEQUENCE OF SET OF SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
std::optional<std::vector<Attribute>> ReadName(std::string_view der) {
    if (der.size() > kMaxNameBytes)
        return std::nullopt;
    Element name;
    if (!TakeElement(der, name) || name.tag != kSequence || !der.empty())
        return std::nullopt;
    std::vector<Attribute> attributes;
    std::string_view sets = name.content;
    for (std::size_t set = 0; !sets.empty(); ++set) {
        Element rdn;
        if (!TakeElement(sets, rdn) || rdn.tag != kSet || rdn.content.empty())
            return std::nullopt;
        while (!rdn.content.empty()) {
            Element pair, type, value;
            if (!TakeElement(rdn.content, pair) || pair.tag != kSequence ||
                !TakeElement(pair.content, type) || type.tag != kObjectId || type.content.empty() ||
                !TakeElement(pair.content, value) || !pair.content.empty() ||
                attributes.size() == kMaxNameAttributes)
                return std::nullopt;
            attributes.push_back({type.content, value.tag, value.content, set});
        }
    }
    return attributes;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Characters a reader cannot see, or that change how the text around them reads: controls,
// invisible format characters (zero widths, direction overrides), surrogates and what is no
// character at all.
bool IsHidden(std::uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD || c == 0x34F || c == 0x61C ||
           c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF) ||
           (c >= 0xE0000 && c <= 0xE007F) || c > 0x10FFFF;
}

// One character of a value as shown; `escaped` lists what is escaped besides the hidden ones.
// A hidden character is shown by its number, "\x" only below 0x80, so that it never reads as
// one of the bytes AppendByte shows.
void AppendShown(std::string& out, std::uint32_t c, std::string_view escaped) {
    if (c < 0x80 && escaped.find(static_cast<char>(c)) != std::string_view::npos) {
        out += '\\';
        out += static_cast<char>(c);
    } else if (!IsHidden(c)) {
        AppendUtf8(out, c);
    } else if (c < 0x80) {
        out += "\\x";
        AppendHex(out, c, 2);
    } else if (c < 0x10000) {
        out += "\\u";
        AppendHex(out, c, 4);
    } else {
        out += "\\U";
        AppendHex(out, c, 8);
    }
}

// A byte that is no character of its own (of a one-byte string, or not UTF-8): printable ASCII
// as itself, anything else by its value.
void AppendByte(std::string& out, unsigned char byte, std::string_view escaped) {
    if (byte < 0x80) {
        AppendShown(out, byte, escaped);
        return;
    }
    out += "\\x";
    AppendHex(out, byte, 2);
}

// The length of the well-formed UTF-8 sequence at `at` and its character; 0 when there is none.
std::size_t Utf8At(std::string_view text, std::size_t at, std::uint32_t& c) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    if (first < 0x80) {
        c = first;
        return 1;
    } else if (first >= 0xC2 && first <= 0xDF) {
        length = 2, c = first & 0x1F, lowest = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, c = first & 0x0F, lowest = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, c = first & 0x07, lowest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    return c >= lowest && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF) ? length : 0;
}

// A value's text, escaped, cut at `limit` characters with "..." after it.
std::string ValueText(const Attribute& attribute, std::size_t limit, std::string_view escaped) {
    const std::string_view value = attribute.value;
    std::string out;
    std::size_t shown = 0;
    auto full = [&] {
        if (++shown <= limit)
            return false;
        out += "...";
        return true;
    };
    const bool wide = attribute.tag == kBmpString && value.size() % 2 == 0;
    const bool wider = attribute.tag == kUniversalString && value.size() % 4 == 0;
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(value[i]));
    };
    if (attribute.tag == kUtf8String) {
        for (std::size_t at = 0; at < value.size();) {
            if (full())
                break;
            std::uint32_t c = 0;
            const std::size_t length = Utf8At(value, at, c);
            if (length == 0) {
                AppendByte(out, static_cast<unsigned char>(value[at]), escaped);
                ++at;
                continue;
            }
            AppendShown(out, c, escaped);
            at += length;
        }
    } else if (wide) {
        for (std::size_t at = 0; at < value.size(); at += 2) {
            if (full())
                break;
            std::uint32_t c = byte(at) << 8 | byte(at + 1);
            if (c >= 0xD800 && c < 0xDC00 && at + 4 <= value.size()) {
                const std::uint32_t low = byte(at + 2) << 8 | byte(at + 3);
                if (low >= 0xDC00 && low < 0xE000) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    at += 2;
                }
            }
            AppendShown(out, c, escaped);
        }
    } else if (wider) {
        for (std::size_t at = 0; at < value.size(); at += 4) {
            if (full())
                break;
            AppendShown(out, byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3),
                        escaped);
        }
    } else {
        // The strings of one byte a character (PrintableString, IA5String, TeletexString, ...)
        // and any other form: what is not printable ASCII is shown by its value.
        for (unsigned char c : value) {
            if (full())
                break;
            AppendByte(out, c, escaped);
        }
    }
    return out;
}

// The attribute's type: its label when it has a short one, else its dotted number.
std::string TypeText(std::string_view oid) {
    static const struct {
        std::string_view der;
        const char* label;
    } labels[] = {
        {"\x55\x04\x03", "CN"},
        {"\x55\x04\x0A", "O"},
        {"\x55\x04\x0B", "OU"},
        {"\x55\x04\x06", "C"},
        {"\x55\x04\x07", "L"},
        {"\x55\x04\x08", "ST"},
        {"\x55\x04\x05", "serialNumber"},
        {"\x55\x04\x09", "street"},
        {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", "emailAddress"},
        {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19", "DC"},
    };
    for (const auto& known : labels)
        if (oid == known.der)
            return known.label;
    std::string text;
    std::uint64_t arc = 0;
    std::size_t bytes = 0;
    bool first = true;
    for (unsigned char c : oid) {
        // More than 63 bits in one arc, or a text past what is shown: the rest as bytes.
        if (++bytes > 9 || text.size() > kShownValueChars) {
            text += "...";
            return text;
        }
        arc = arc << 7 | (c & 0x7F);
        if (c & 0x80)
            continue;
        if (first) {
            const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            text = std::to_string(top) + "." + std::to_string(arc - 40 * top);
            first = false;
        } else {
            text += "." + std::to_string(arc);
        }
        arc = 0;
        bytes = 0;
    }
    if (bytes != 0)
        text += first ? "?" : ".?"; // ends inside an arc
    return text;
}

const char* StringTypeName(unsigned char tag) {
    switch (tag) {
    case kUtf8String:
        return "UTF8String";
    case 0x12:
        return "NumericString";
    case 0x13:
        return "PrintableString";
    case 0x14:
        return "TeletexString";
    case 0x15:
        return "VideotexString";
    case 0x16:
        return "IA5String";
    case 0x19:
        return "GraphicString";
    case 0x1A:
        return "VisibleString";
    case 0x1B:
        return "GeneralString";
    case kUniversalString:
        return "UniversalString";
    case kBmpString:
        return "BMPString";
    default:
        return nullptr;
    }
}

std::string TagText(unsigned char tag) {
    if (const char* name = StringTypeName(tag))
        return name;
    std::string text = "a value of tag 0x";
    AppendHex(text, tag, 2);
    return text;
}

// 'TYPE=VALUE' and '"VALUE"', as the difference shows them: a quote in the value is escaped.
std::string Pair(const Attribute& attribute) {
    return TypeText(attribute.type) + "=" + ValueText(attribute, kShownValueChars, "\\");
}
std::string Quoted(const Attribute& attribute) {
    return "\"" + ValueText(attribute, kShownValueChars, "\\\"") + "\"";
}

std::string Count(std::size_t n, const char* what) {
    return n == 1 ? std::string("one ") + what : std::to_string(n) + " " + what + "s";
}

std::size_t SetCount(const std::vector<Attribute>& attributes) {
    return attributes.empty() ? 0 : attributes.back().set + 1;
}

} // namespace

std::string NameText(std::string_view der) {
    const std::optional<std::vector<Attribute>> attributes = ReadName(der);
    if (!attributes)
        return "(a name that cannot be read)";
    if (attributes->empty())
        return "(an empty name)";
    std::string text;
    for (const Attribute& attribute : *attributes) {
        if (text.size() > kShownNameChars) {
            text += "...";
            break;
        }
        text += "/" + TypeText(attribute.type) + "=" + ValueText(attribute, kShownNameChars, "\\/");
    }
    return text;
}

std::string DescribeNameDifference(std::string_view ours, std::string_view theirs,
                                   std::string_view oursCalled) {
    if (ours == theirs)
        return {};
    const std::string called(oursCalled);
    const std::optional<std::vector<Attribute>> mine = ReadName(ours);
    const std::optional<std::vector<Attribute>> other = ReadName(theirs);
    if (!other)
        return "a name that cannot be read";
    if (!mine)
        return called + " cannot be read";
    const std::size_t common = std::min(mine->size(), other->size());
    for (std::size_t i = 0; i < common; ++i) {
        const Attribute& a = (*mine)[i];
        const Attribute& b = (*other)[i];
        if (a.type != b.type)
            return Pair(b) + " where " + called + " has " + Pair(a);
        const std::size_t whole = kMaxNameBytes;
        if (ValueText(a, whole, "\\") != ValueText(b, whole, "\\"))
            return TypeText(b.type) + " is " + Quoted(b) + " where " + called + " is " + Quoted(a);
        if (a.tag != b.tag)
            return TypeText(b.type) + ": same text, " + TagText(b.tag) + " where " + called +
                   " is " + TagText(a.tag);
        if (a.value != b.value)
            return TypeText(b.type) + ": same text in other bytes";
    }
    if (other->size() > mine->size()) {
        const std::size_t more = other->size() - mine->size();
        return Count(more, "attribute") + " more than " + called +
               (more == 1 ? ": " : ", the first ") + Pair((*other)[common]);
    }
    if (other->size() < mine->size()) {
        const std::size_t fewer = mine->size() - other->size();
        return Count(fewer, "attribute") + " fewer than " + called +
               (fewer == 1 ? ": no " : ", the first missing ") + Pair((*mine)[common]);
    }
    const std::size_t mySets = SetCount(*mine), otherSets = SetCount(*other);
    if (mySets != otherSets)
        return "the same attributes in " + Count(otherSets, "set") + " where " + called + " has " +
               std::to_string(mySets);
    for (std::size_t i = 0; i < common; ++i)
        if ((*mine)[i].set != (*other)[i].set)
            return "the same attributes, grouped in other sets";
    return "the same attributes, encoded in other bytes";
}
