/*
 * Finds, decodes and writes the signature comment at the end of a manifest. FindManifestSignature
 * accepts exactly one such comment, with nothing but blanks after it, and returns its decoded
 * bytes together with the length of the text before it. MakeSignatureComment writes a comment in
 * the form that search accepts, and the two base64 functions are each other's inverse. The
 * signature is only extracted here, not verified.
 */
#include "update/manifest/ManifestSignature.h"

#include <vector>

namespace {

const char kCommentOpen[] = "<!--";
const char kCommentClose[] = "-->";
const char kLabel[] = "signature:";
// sizeof counts the terminating zero: 11 - 1 = 10 characters.
constexpr std::size_t kLabelLength = sizeof kLabel - 1;
// A character's position is its six-bit value, for encoding and decoding alike: 'A' is 0, '/' is
// 63.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// Returns end when only blanks are left, so the caller must compare before reading the character
// there.
std::size_t SkipBlanks(const std::string& text, std::size_t at, std::size_t end) {
    while (at < end && IsBlank(text[at]))
        ++at;
    return at;
}

// Every comment whose text, leading blanks skipped, begins as a signature's does.
std::vector<std::size_t> SignatureComments(const std::string& text) {
    std::vector<std::size_t> found;
    // This searches the raw text, not parsed XML: an opening inside CDATA or another comment
    // counts too, and can make the signature ambiguous.
    for (std::size_t at = text.find(kCommentOpen); at != std::string::npos;
         at = text.find(kCommentOpen, at + 1)) {
        const std::size_t label = SkipBlanks(text, at + 4, text.size());
        if (text.compare(label, kLabelLength, kLabel) == 0)
            found.push_back(at);
    }
    return found;
}

// '=' is not in the alphabet and gives -1, so padding anywhere but at the end fails the decoding.
int AlphabetValue(char c) {
    for (int i = 0; i < 64; ++i)
        if (kAlphabet[i] == c)
            return i;
    return -1;
}

ManifestSignature Malformed(std::string problem) {
    ManifestSignature signature;
    signature.form = ManifestSignature::Form::Malformed;
    signature.problem = std::move(problem);
    return signature;
}

} // namespace

ManifestSignature FindManifestSignature(const std::string& manifest) {
    const std::vector<std::size_t> comments = SignatureComments(manifest);
    // No signature comment is a result of its own, distinct from Malformed.
    if (comments.empty())
        return {};
    if (comments.size() > 1)
        return Malformed("more than one signature comment");

    // Blanks after the comment are allowed; MakeSignatureComment itself ends with a line break.
    std::size_t end = manifest.size();
    while (end > 0 && IsBlank(manifest[end - 1]))
        --end;
    // The shortest comment is "<!---->": its opening ends where its closing begins.
    const bool closed = end >= 7 && manifest.compare(end - 3, 3, kCommentClose) == 0;
    // Searching back from end - 7 keeps the four characters of the opening clear of the three of
    // the closing. An unclosed comment gives npos, which equals no found position, so the next
    // test refuses it as it does a signature followed by another comment.
    const std::size_t last = closed ? manifest.rfind(kCommentOpen, end - 7) : std::string::npos;
    if (last != comments.front())
        return Malformed("the signature comment is not the last node of the document");

    const std::size_t bodyEnd = end - 3;
    // The label is known to be there, since last is the position SignatureComments found.
    std::size_t at = SkipBlanks(manifest, last + 4, bodyEnd) + kLabelLength;
    if (at >= bodyEnd || !IsBlank(manifest[at]))
        return Malformed("no blank between \"signature:\" and the signature");
    at = SkipBlanks(manifest, at, bodyEnd);
    // Blanks around the base64 are trimmed here because DecodeBase64 skips only line breaks: a
    // space or tab between the symbols is refused.
    std::size_t textEnd = bodyEnd;
    while (textEnd > at && IsBlank(manifest[textEnd - 1]))
        --textEnd;
    std::optional<std::string> der = DecodeBase64(manifest.substr(at, textEnd - at));
    // A label followed by blanks alone decodes to an empty string, hence the second test.
    if (!der || der->empty())
        return Malformed("the signature is not base64");

    ManifestSignature signature;
    signature.form = ManifestSignature::Form::Present;
    // Counts every byte before the "<" of the comment, including a line break just before it.
    signature.signedLength = last;
    signature.der = std::move(*der);
    return signature;
}

std::string MakeSignatureComment(const std::string& der) {
    const std::string text = EncodeBase64(der);
    std::string comment = "<!-- signature:\n";
    // Lines of 64 symbols: 70 bytes make 96 symbols, so one line of 64 and one of 32.
    for (std::size_t at = 0; at < text.size(); at += 64)
        comment += text.substr(at, 64) + "\n";
    comment += "-->\n";
    return comment;
}

std::string EncodeBase64(const std::string& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    // Three bytes make four symbols, and missing bytes count as zero bits. A lone "M" (0x4D) gives
    // the group 0x4D0000, whose first two values are 19 and 16: "TQ==".
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
        if (left > 1)
            group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[at + 2]);
        text += kAlphabet[group >> 18 & 63];
        text += kAlphabet[group >> 12 & 63];
        text += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

// Empty text decodes to an empty string, not to nullopt; callers that need bytes must test for it.
std::optional<std::string> DecodeBase64(const std::string& text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (char c : text)
        if (!IsLineBreak(c))
            symbols += c;
    if (symbols.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(symbols.size() / 4 * 3);
    for (std::size_t at = 0; at < symbols.size(); at += 4) {
        const bool lastGroup = at + 4 == symbols.size();
        // "xx==" or "xxx=" only at the very end.
        const int padding = !lastGroup               ? 0
                            : symbols[at + 2] == '=' ? 2
                            : symbols[at + 3] == '=' ? 1
                                                     : 0;
        if (padding == 2 && symbols[at + 3] != '=')
            return std::nullopt;
        // "TQ==" gives 0x4D0000 and passes the test below; "TR==" gives 0x4D1000, whose low 16
        // bits are not zero, and is refused.
        unsigned group = 0;
        for (int i = 0; i < 4 - padding; ++i) {
            const int value = AlphabetValue(symbols[at + i]);
            if (value < 0)
                return std::nullopt;
            group |= static_cast<unsigned>(value) << (18 - 6 * i);
        }
        // Bits beyond the last byte must be zero, so each text has one decoding and back.
        if ((padding == 2 && (group & 0xFFFF) != 0) || (padding == 1 && (group & 0xFF) != 0))
            return std::nullopt;
        // Two padding signs leave one byte, one leaves two, none leaves three.
        bytes += static_cast<char>(group >> 16 & 0xFF);
        if (padding < 2)
            bytes += static_cast<char>(group >> 8 & 0xFF);
        if (padding < 1)
            bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}
