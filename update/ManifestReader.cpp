#include "update/ManifestReader.h"

#include "update/ManifestSignature.h"
#include "update/PathRule.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

namespace {

bool IsAtoiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string Quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

void Drop(Manifest& manifest, const TiXmlNode* node, std::string reason) {
    manifest.dropped.push_back({node->Row(), node->Value(), std::move(reason)});
}

// One entry from an Updater or File element, or a drop when it cannot be one.
void ReadItem(Manifest& manifest, const TiXmlElement* element, bool isUpdater) {
    const char* path = element->Attribute("Path");
    const char* checksum = element->Attribute("Checksum");
    if (!path) {
        Drop(manifest, element, "no Path attribute");
        return;
    }
    if (!checksum) {
        Drop(manifest, element, "no Checksum attribute");
        return;
    }
    if (const char* violation = PathRuleViolation(path)) {
        Drop(manifest, element, "Path " + Quoted(path) + " " + violation);
        return;
    }
    if (NamesSignatureState(path)) {
        Drop(manifest, element,
             "Path " + Quoted(path) +
                 " names the updater's signature state, which no manifest may replace");
        return;
    }
    const char* sha256 = element->Attribute("Sha256");
    if (sha256 && !IsSha256Text(sha256)) {
        Drop(manifest, element, "Sha256 " + Quoted(sha256) + " is not 64 hexadecimal digits");
        return;
    }
    ManifestItem item;
    item.path = path;
    if (sha256)
        item.sha256 = sha256;
    item.checksum = checksum;
    if (const char* url = element->Attribute("Url"))
        item.url = url;
    if (const char* size = element->Attribute("Size"))
        item.size = ReadManifestSize(size);
    item.isUpdater = isUpdater;
    manifest.items.push_back(std::move(item));
}

bool Named(const TiXmlNode* node, const char* name) {
    return std::strcmp(node->Value(), name) == 0;
}

// Everything the updater does not read, for the release check. The root's elements are walked
// without recursion, since a hostile manifest may nest deeply.
void NoteIgnoredElements(Manifest& manifest, const TiXmlDocument& document,
                         const TiXmlElement* root) {
    for (const TiXmlElement* other = document.FirstChildElement(); other;
         other = other->NextSiblingElement())
        if (other != root)
            Drop(manifest, other, "only the first element of the document is read");

    bool seenUpdater = false, seenLog = false;
    const TiXmlNode* node = root->FirstChild();
    int depth = 1; // 1: a child of the root, 2: a grandchild, and so on
    while (node) {
        if (const TiXmlElement* element = node->ToElement()) {
            if (depth == 1) {
                if (Named(element, "Updater")) {
                    if (seenUpdater)
                        Drop(manifest, element, "only the first Updater element is read");
                    seenUpdater = true;
                } else if (Named(element, "Log")) {
                    if (seenLog)
                        Drop(manifest, element, "only the first Log element is read");
                    seenLog = true;
                } else if (!Named(element, "File")) {
                    Drop(manifest, element, "not an element the updater reads");
                }
            } else if (Named(element, "File") || Named(element, "Updater") ||
                       Named(element, "Log")) {
                Drop(manifest, element, "not a direct child of the root element");
            }
        }
        if (node->FirstChild()) {
            node = node->FirstChild();
            ++depth;
            continue;
        }
        while (node != root && !node->NextSibling()) {
            node = node->Parent();
            --depth;
        }
        node = node == root ? nullptr : node->NextSibling();
    }
}

// An upper bound of the text's element nesting: every "<" that may open an element counts,
// every "</" and "/>" closes one. Comments, CDATA and quoted "<" only make it larger, which
// errs on the safe side.
int NestingBound(const std::string& text) {
    int depth = 0, deepest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '<' && text[i + 1] != '/' && text[i + 1] != '!' && text[i + 1] != '?')
            deepest = std::max(deepest, ++depth);
        else if ((text[i] == '<' && text[i + 1] == '/') || (text[i] == '/' && text[i + 1] == '>'))
            --depth;
    }
    return deepest;
}

} // namespace

long long ReadManifestSize(const char* text) {
    while (IsAtoiSpace(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > limit)
            value = limit;
    }
    return negative ? -value : value;
}

bool IsSha256Text(const std::string& text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

Manifest ReadManifest(const std::string& xmlUtf8) {
    Manifest manifest;
    // The parser reads a C string, and where that ends inside a multi-byte UTF-8 sequence it
    // steps up to three bytes past the terminating zero before it looks again. So it gets a
    // copy that ends at the first zero byte, followed by zero bytes it may step onto.
    std::string text(xmlUtf8.c_str());
    text.append(4, '\0');

    if (NestingBound(text) > kMaxManifestDepth) {
        manifest.dropped.push_back({0, "XML",
                                    "nested more than " + std::to_string(kMaxManifestDepth) +
                                        " levels deep: not read"});
        return manifest;
    }

    TiXmlDocument document;
    // Parsed as UTF-8 whatever the declaration says; errors are noted, not fatal.
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        std::string description = document.ErrorDesc();
        if (!description.empty() && description.back() == '.')
            description.pop_back();
        manifest.dropped.push_back({document.ErrorRow(), "XML",
                                    description + " at column " +
                                        std::to_string(document.ErrorCol()) +
                                        "; nothing after it is read"});
    }

    const TiXmlElement* root = document.FirstChildElement();
    if (!root) {
        manifest.dropped.push_back({0, "XML", "no root element"});
        return manifest;
    }
    manifest.hasRoot = true;
    if (const char* serial = root->Attribute("Serial"))
        manifest.serial = serial;

    if (const TiXmlElement* log = root->FirstChildElement("Log")) {
        const TiXmlNode* first = log->FirstChild();
        if (first && first->ToText()) {
            manifest.hasLog = true;
            manifest.logText = first->Value();
        } else {
            Drop(manifest, log, "no text: UpdateLog.log is left as it is");
        }
    }
    if (const TiXmlElement* updater = root->FirstChildElement("Updater"))
        ReadItem(manifest, updater, true);
    for (const TiXmlElement* file = root->FirstChildElement("File"); file;
         file = file->NextSiblingElement("File"))
        ReadItem(manifest, file, false);

    NoteIgnoredElements(manifest, document, root);
    std::stable_sort(manifest.dropped.begin(), manifest.dropped.end(),
                     [](const ManifestDrop& a, const ManifestDrop& b) { return a.line < b.line; });
    return manifest;
}
