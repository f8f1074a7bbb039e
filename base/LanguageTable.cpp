#include "base/LanguageTable.h"

#include "base/Utf8.h"

#include "base/Log.h"
#include "base/UniqueHandle.h"

#include <windows.h>
#include <shlwapi.h>

#include <map>
#include <memory>
#include <new>
#include <string>

namespace {

struct KeyLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return StrCmpIW(a.c_str(), b.c_str()) < 0;
    }
};

using Table = std::map<std::wstring, std::wstring, KeyLess>;
Table g_table;

// Far above any real table (the program's own texts take a few KiB), and low enough that
// reading and decoding it fits a 32-bit process many times over.
constexpr LONGLONG kMaxLanguageFileBytes = 16 * 1024 * 1024;

void ParseInto(Table& table, const std::wstring& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find(L"\r\n", pos);
        if (end == std::wstring::npos)
            break; // text after the last CR LF is not a line
        const size_t eq = text.find(L'=', pos);
        if (eq != std::wstring::npos && eq > pos && eq + 1 < end) {
            // A later key replaces an earlier one, keeping its own spelling.
            std::wstring key = text.substr(pos, eq - pos);
            table.erase(key);
            table.emplace(std::move(key), text.substr(eq + 1, end - eq - 1));
        }
        pos = end + 2;
    }
}

// The entries of a file, or nothing when it cannot be read or decoded.
Table ReadLanguageFile(HANDLE file, DWORD size) {
    std::string bytes(size, '\0');
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), size, &read, nullptr))
        return {};
    bytes.resize(read);

    Table table;
    std::wstring text = WideFromUtf8(bytes);
    bytes = {};
    if (!text.empty()) {
        // The text ends at the first zero character.
        text.resize(wcsnlen(text.c_str(), text.size()));
        // A byte-order mark, as Windows editors write one, is not part of the first key.
        if (!text.empty() && text.front() == L'\xFEFF')
            text.erase(0, 1);
        ParseInto(table, text);
    }
    return table;
}

} // namespace

void ParseLanguageText(const std::wstring& text) {
    ParseInto(g_table, text);
}

bool LoadLanguageFile(const std::wstring& path) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart == 0)
        return false;
    // The manifest may install a language file: one that the updater cannot hold must not end
    // every later run before a fixed release can arrive.
    if (size.QuadPart > kMaxLanguageFileBytes) {
        WriteLogFormat(LOG_ERROR, L"Language file larger than %u MiB, ignored : %s",
                       static_cast<unsigned>(kMaxLanguageFileBytes >> 20), path.c_str());
        return false;
    }
    try {
        Table entries = ReadLanguageFile(file.get(), static_cast<DWORD>(size.QuadPart));
        // Moving the entries over allocates nothing, so the table is never left half loaded.
        while (!entries.empty()) {
            auto entry = entries.extract(entries.begin());
            g_table.erase(entry.key());
            g_table.insert(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        WriteLogFormat(LOG_ERROR, L"Language file not read, out of memory : %s", path.c_str());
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
