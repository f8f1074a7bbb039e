/*
 * Cuts paths as plain text without asking the disk: a name starts after either slash, a folder
 * ends only at a backslash, so "a/b.exe" has no folder.
 */
#include "update/FilePath.h"

std::wstring GetFileNameFromPath(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos)
        return path.substr(separator + 1);
    // "C:QOVA.exe": a drive with no folder.
    if (path.size() >= 2 && path[1] == L':')
        return path.substr(2);
    return path;
}

std::wstring FolderOfPath(const std::wstring& path) {
    const size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return {};
    std::wstring folder = path.substr(0, slash);
    // "C:\Apps\\x.exe" leaves "C:\Apps\" here, trimmed to "C:\Apps"; "\\x.exe" trims to empty.
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}
