/*
 * Checks the base URL of a release and joins file and object paths to it, with the joining itself
 * left to MakeFileUrl.
 */
#include "tools/make-manifest/UrlBase.h"

#include "update/manifest/AsciiText.h"
#include "tools/make-manifest/ObjectStore.h"
#include "update/manifest/ManifestWriter.h"

namespace release_tool {

bool IsHttpUrl(const std::string& text) {
    return StartsWithIgnoringAsciiCase<char>(text, "http://") ||
           StartsWithIgnoringAsciiCase<char>(text, "https://");
}

std::string UrlBaseProblem(const std::string& base) {
    std::size_t hostStart;
    if (StartsWithIgnoringAsciiCase<char>(base, "http://"))
        hostStart = 7;
    else if (StartsWithIgnoringAsciiCase<char>(base, "https://"))
        hostStart = 8;
    else
        return "not an http:// or https:// URL";
    if (hostStart >= base.size() || base[hostStart] == '/')
        return "no host after the scheme";
    for (char c : base) {
        // The cast keeps bytes from 0x80 up from being negative where char is signed, which would
        // count them as control characters.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return "white space or a control character in the URL";
        if (c == '?' || c == '#')
            return "a query or fragment ('?' or '#'), which would swallow the file paths";
    }
    return {};
}

std::string FileUrl(const std::string& base, const std::string& manifestPath) {
    return MakeFileUrl(base, manifestPath);
}

std::string ObjectUrl(const std::string& base, const std::string& sha256) {
    return MakeFileUrl(base, ObjectPath(sha256));
}

} // namespace release_tool
