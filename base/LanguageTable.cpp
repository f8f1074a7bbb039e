#include "base/LanguageTable.h"

#include <windows.h>
#include <shlwapi.h>

#include <map>
#include <memory>
#include <string>

namespace {

struct KeyLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return StrCmpIW(a.c_str(), b.c_str()) < 0;
    }
};

std::map<std::wstring, std::wstring, KeyLess> g_table;

struct FileCloser {
    void operator()(HANDLE file) const { CloseHandle(file); }
};
using unique_file = std::unique_ptr<void, FileCloser>;

} // namespace

void ParseLanguageText(const std::wstring& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find(L"\r\n", pos);
        if (end == std::wstring::npos)
            break; // text after the last CR LF is not a line
        const size_t eq = text.find(L'=', pos);
        if (eq != std::wstring::npos && eq > pos && eq + 1 < end) {
            // A later key replaces an earlier one, keeping its own spelling.
            std::wstring key = text.substr(pos, eq - pos);
            g_table.erase(key);
            g_table.emplace(std::move(key), text.substr(eq + 1, end - eq - 1));
        }
        pos = end + 2;
    }
}

bool LoadLanguageFile(const std::wstring& path) {
    unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        file.release();
        return false;
    }
    const DWORD size = GetFileSize(file.get(), nullptr);
    if (size == 0 || size == INVALID_FILE_SIZE)
        return false;
    std::string bytes(size, '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data(), size, &read, nullptr))
        return false;
    bytes.resize(read);

    const int chars = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          nullptr, 0);
    if (chars > 0) {
        std::wstring text(chars, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                            chars);
        // The text ends at the first zero character.
        text.resize(wcsnlen(text.c_str(), text.size()));
        // A byte-order mark, as Windows editors write one, is not part of the first key.
        if (!text.empty() && text.front() == L'\xFEFF')
            text.erase(0, 1);
        ParseLanguageText(text);
    }
    return !g_table.empty();
}

const wchar_t* GetLanguageText(const wchar_t* key) {
    if (!key)
        return L"";
    const auto it = g_table.find(key);
    return it == g_table.end() ? key : it->second.c_str();
}

void ClearLanguageTable() { g_table.clear(); }
