/*
 * Decides by name alone whether a file is an executable or library; the manifest form cuts a path
 * down to its last name and hands it to the same test.
 */
#include "update/manifest/CodeFileName.h"

#include "update/manifest/AsciiText.h"

namespace {

template <typename Char> bool HasCodeExtension(std::basic_string<Char> name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    // Built from single characters so that one template serves both narrow and wide names.
    const std::basic_string<Char> exe{'.', 'e', 'x', 'e'}, dll{'.', 'd', 'l', 'l'};
    return EndsWithIgnoringAsciiCase<Char>(name, exe) || EndsWithIgnoringAsciiCase<Char>(name, dll);
}

template <typename Char> bool IsCodeName(const std::basic_string<Char>& name) {
    if (HasCodeExtension(name))
        return true;
    const std::size_t colon = name.find(static_cast<Char>(':'));
    // The part before the colon is trimmed again, so "x.exe. :s" counts too.
    return colon != std::basic_string<Char>::npos && HasCodeExtension(name.substr(0, colon));
}

} // namespace

bool IsCodeFileLastName(const std::wstring& lastName) {
    return IsCodeName(lastName);
}

bool IsCodeFileLastName(const std::string& utf8LastName) {
    return IsCodeName(utf8LastName);
}

bool IsCodeManifestPath(const std::string& utf8Path) {
    std::string path = utf8Path;
    // One loop takes these endings in whatever order they mix: "Bin\QOVA.exe/." loses the dot,
    // then the slash.
    while (!path.empty() &&
           (path.back() == '\\' || path.back() == '/' || path.back() == '.' || path.back() == ' '))
        path.pop_back();
    const std::size_t slash = path.find_last_of("\\/");
    return IsCodeFileLastName(slash == std::string::npos ? path : path.substr(slash + 1));
}
