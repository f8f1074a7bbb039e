/*
 * Pairs odd path spellings with the plain path each opens and with whether the path rule keeps it.
 * The fixed rows are returned every time; two more come from the file system when a folder is
 * given and the file has a distinct short name.
 */
#include "tests/support/CodeSpellings.h"

#include <windows.h>

const wchar_t kLongCodeName[] = L"Bin\\long name program.exe";

std::vector<CodeSpelling> CodeSpellings(const std::wstring& folderWithLongName) {
    std::vector<CodeSpelling> spellings = {
        {L"Bin\\a1.exe/.", L"Bin\\a1.exe", false},    {L"Bin\\a2.exe./.", L"Bin\\a2.exe", false},
        {L"Bin\\a3.exe\\.", L"Bin\\a3.exe", false},   {L"Bin\\a4.exe/", L"Bin\\a4.exe", false},
        {L"Bin\\a5.exe . /.", L"Bin\\a5.exe", false}, {L"Bin\\A6.Exe/.", L"Bin\\A6.Exe", false},
        {L"Bin\\a7.exe\\ .", L"Bin\\a7.exe", false},  {L"Bin\\a8.exe.", L"Bin\\a8.exe", true},
        {L"Bin\\A9.EXE . ", L"Bin\\A9.EXE", true},    {L"Bin\\b1.dll/.", L"Bin\\b1.dll", false},
        {L"Bin\\B2.DLL\\.", L"Bin\\B2.DLL", false},   {L"Bin\\b3.Dll./", L"Bin\\b3.Dll", false},
        {L"Bin\\b4.dll..", L"Bin\\b4.dll", true},
    };
    if (folderWithLongName.empty())
        return spellings;
    // The folder is joined as it stands, so it must end in a backslash.
    const std::wstring longPath = folderWithLongName + kLongCodeName;
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH);
    // 0 means failure, and a result of MAX_PATH or more is the size needed, with no name in the
    // buffer.
    if (length == 0 || length >= MAX_PATH)
        return spellings;
    const std::wstring full(shortPath, length);
    const std::wstring shortName = L"Bin\\" + full.substr(full.find_last_of(L'\\') + 1);
    // A volume without short names gives the long name back, which would not be another spelling.
    if (shortName != kLongCodeName) {
        spellings.push_back({shortName + L"/.", kLongCodeName, false});
        spellings.push_back({shortName, kLongCodeName, true});
    }
    return spellings;
}
