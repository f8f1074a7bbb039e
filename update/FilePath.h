#pragma once
// The two pieces of a path the workers need.

#include <string>

// The file name with extension of a path: "C:\Apps\IM\Bin\QOVA.exe" gives "QOVA.exe".
std::wstring GetFileNameFromPath(const std::wstring& path);

// The folder to create before a file is written: up to the path's last backslash, trailing
// backslashes removed; empty when the path has no backslash.
std::wstring FolderOfPath(const std::wstring& path);
