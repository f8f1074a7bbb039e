/*
 * Builds the manifest front to back in one string, and turns relative file paths into URLs.
 * WriteManifest puts out the root's attributes, the Log, the items and the removals, and passes
 * every text value through Escape, with condensing on only for the Log; sizes are numbers and go
 * in directly. It does not call IsValidUtf8Text: the caller has to check values first, as bytes
 * that are not UTF-8 are copied through unchanged.
 */
#include "update/manifest/ManifestWriter.h"

namespace {

// The parser's white space: the C library's isspace in the "C" locale.
bool IsXmlParserSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void AppendCharacterReference(std::string& out, unsigned value) {
    out += "&#";
    out += std::to_string(value);
    out += ';';
}

// The parser skips a byte-order mark, U+FFFE and U+FFFF like white space where text begins;
// as references they stay part of the value.
unsigned SkippedCodePoint(const std::string& text, std::size_t i) {
    // Near the end of the text compare sees only the bytes that are left, and a shorter rest is
    // simply unequal. Each of the three code points takes three bytes; 0 means none of them starts
    // at `i`.
    if (text.compare(i, 3, "\xEF\xBB\xBF") == 0)
        return 0xFEFF;
    if (text.compare(i, 3, "\xEF\xBF\xBE") == 0)
        return 0xFFFE;
    if (text.compare(i, 3, "\xEF\xBF\xBF") == 0)
        return 0xFFFF;
    return 0;
}

// Escapes for an attribute value (quoted with ") or, with condensing, for element text, where
// the parser turns every run of raw white space into one blank and trims both ends: there only
// a single blank between two other characters may stay raw.
std::string Escape(const std::string& text, bool condensing) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside this switch `continue` goes to the next character of the loop, while `break` only
        // leaves the switch for the tests below.
        switch (c) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '"':
            out += "&quot;";
            continue;
        case '\'':
            out += "&apos;";
            continue;
        default:
            break;
        }
        if (unsigned skipped = SkippedCodePoint(text, i)) {
            AppendCharacterReference(out, skipped);
            // The loop's own increment passes the first of the three bytes, this the other two.
            i += 2;
            continue;
        }
        if (IsXmlParserSpace(c)) {
            // In "a b" the blank is lone and stays raw. In "a  b" each blank has white space
            // beside it, so both are written as references: "a&#32;&#32;b". A blank at either end
            // is never lone.
            const bool lone = c == ' ' && i > 0 && i + 1 < text.size() &&
                              !IsXmlParserSpace(text[i - 1]) && !IsXmlParserSpace(text[i + 1]);
            // In an attribute every white space but the plain blank is written as a reference, a
            // tab as "&#9;"; in condensed text everything but a lone blank is.
            if (!condensing ? c != ' ' : !lone) {
                AppendCharacterReference(out, static_cast<unsigned char>(c));
                continue;
            }
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The cast in the test matters: where char is signed, the bytes of multi-byte
            // characters are negative and would end up here too, instead of being copied.
            AppendCharacterReference(out, static_cast<unsigned char>(c));
            continue;
        }
        out += c;
    }
    return out;
}

void AppendItem(std::string& out, const ManifestItem& item) {
    out += item.isUpdater ? "  <Updater" : "  <File";
    out += " Path=\"" + Escape(item.path, false) + "\"";
    out += " Url=\"" + Escape(item.url, false) + "\"";
    out += " Size=\"" + std::to_string(item.size) + "\"";
    out += " Checksum=\"" + Escape(item.checksum, false) + "\"";
    // Left out rather than written empty, because the reader drops an element whose Sha256 is
    // present but is not 64 digits. The same holds for a Patch below.
    if (!item.sha256.empty())
        out += " Sha256=\"" + Escape(item.sha256, false) + "\"";
    // Without patches the element closes itself; otherwise it stays open for its children, and the
    // end tag must be chosen by the same isUpdater as the start tag.
    if (item.patches.empty()) {
        out += " />\n";
        return;
    }
    out += ">\n";
    for (const ManifestPatch& patch : item.patches) {
        out += "    <Patch From=\"" + Escape(patch.from, false) + "\"";
        out += " Url=\"" + Escape(patch.url, false) + "\"";
        out += " Size=\"" + std::to_string(patch.size) + "\"";
        if (!patch.sha256.empty())
            out += " Sha256=\"" + Escape(patch.sha256, false) + "\"";
        out += " />\n";
    }
    out += item.isUpdater ? "  </Updater>\n" : "  </File>\n";
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string WriteManifest(const std::vector<ManifestItem>& items,
                          const std::optional<std::string>& logText,
                          const std::optional<std::string>& serial,
                          const std::vector<ManifestRemoval>& removals,
                          const std::optional<std::string>& rollout,
                          const std::optional<std::string>& channel) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Info";
    // A given but empty value is still written, as Serial="", and so differs from one not given.
    if (serial)
        out += " Serial=\"" + Escape(*serial, false) + "\"";
    if (rollout)
        out += " Rollout=\"" + Escape(*rollout, false) + "\"";
    if (channel)
        out += " Channel=\"" + Escape(*channel, false) + "\"";
    out += ">\n";
    if (logText)
        out += "  <Log>" + Escape(*logText, true) + "</Log>\n";
    for (const ManifestItem& item : items)
        AppendItem(out, item);
    for (const ManifestRemoval& removal : removals)
        out += "  <Remove Path=\"" + Escape(removal.path, false) + "\" Checksum=\"" +
               Escape(removal.checksum, false) + "\" />\n";
    out += "</Info>\n";
    return out;
}

// With the base "b", the path "Bin\a b.txt" gives "b/Bin/a%20b.txt". Only the backslash separates
// segments: a forward slash in the path becomes "%2F". An empty base gives a URL that starts with
// "/".
std::string MakeFileUrl(const std::string& urlBase, const std::string& relativePath) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = urlBase;
    if (url.empty() || url.back() != '/')
        url += '/';
    for (char c : relativePath) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            url += '/';
        } else if (IsUnreserved(byte)) {
            url += c;
        } else {
            url += '%';
            // The byte must be unsigned here: 0xC3 gives the indexes 12 and 3, so "%C3", while a
            // negative char would index outside the table.
            url += hex[byte >> 4];
            url += hex[byte & 15];
        }
    }
    return url;
}

bool IsValidUtf8Text(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned long codePoint;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms; they end in the
        // refusal below, like stray continuation bytes and leads above 0xF4.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // Keeps the loop below inside the text when the last sequence is cut short; `i` is below
        // the size, so the subtraction cannot wrap.
        if (text.size() - i < static_cast<std::size_t>(length))
            return false;
        for (int k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        // The smallest code point that needs each length, indexed by `length`. E0 80 80 decodes to
        // 0, below 0x800, and is refused as overlong; ED A0 80 gives the surrogate 0xD800, and F4
        // 90 80 80 gives 0x110000, past the upper limit.
        const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}
