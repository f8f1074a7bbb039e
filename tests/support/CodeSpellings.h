#pragma once
// Spellings of an executable's or a library's path that Windows opens as a plainer spelling of
// the same file: the names a hostile manifest may use to pass code off as data. One table for
// the check, the download and the release tool's tests.

#include <string>
#include <vector>

struct CodeSpelling {
    std::wstring path;   // relative to the install folder, as a manifest writes it
    std::wstring opens;  // the relative path Windows opens for it
    bool keptByPathRule; // whether the manifest's path rule lets it through
};

// An executable with a long name, whose short name the table can add.
extern const wchar_t kLongCodeName[];

// Each spelling names a file of its own, so that no case leaves a file or folder in another's
// way. With a folder that holds kLongCodeName, the table also has that file's short name, with
// and without "/." after it.
std::vector<CodeSpelling> CodeSpellings(const std::wstring& folderWithLongName = L"");
