#include "update/manifest/CodeFileName.h"

namespace {

template <typename Char>
bool EndsWithAsciiNoCase(const std::basic_string<Char>& text, const char* suffix) {
    std::size_t length = 0;
    while (suffix[length])
        ++length;
    if (text.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        Char c = text[text.size() - length + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<Char>(c - 'A' + 'a');
        if (c != static_cast<Char>(suffix[i]))
            return false;
    }
    return true;
}

template <typename Char> bool HasCodeExtension(std::basic_string<Char> name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    return EndsWithAsciiNoCase(name, ".exe") || EndsWithAsciiNoCase(name, ".dll");
}

template <typename Char> bool IsCodeName(const std::basic_string<Char>& name) {
    if (HasCodeExtension(name))
        return true;
    const std::size_t colon = name.find(static_cast<Char>(':'));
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
    while (!path.empty() &&
           (path.back() == '\\' || path.back() == '/' || path.back() == '.' || path.back() == ' '))
        path.pop_back();
    const std::size_t slash = path.find_last_of("\\/");
    return IsCodeFileLastName(slash == std::string::npos ? path : path.substr(slash + 1));
}
