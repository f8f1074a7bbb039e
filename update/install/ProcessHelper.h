#pragma once
// Ends the running processes of one executable file.

#include "base/FilePath.h"

#include <windows.h>

#include <string>

// The full path of a process's executable (QueryFullProcessImageNameW), as long as it is;
// empty when it cannot be read.
std::wstring ProcessImagePath(HANDLE process);

class CProcessHelper {
public:
    virtual ~CProcessHelper() = default;

    // Ends every process whose executable is the file at `executablePath`: its file name
    // matches (ignoring case) and its full image path equals the path (ignoring case). Other
    // programs of the same name and the calling process are left alone, and so is a process
    // whose path cannot be read. Waits up to 2 s in all for the ended processes to exit, since
    // their executable stays in use until then. False when a matching process could not be
    // ended.
    bool KillProcessByName(const std::wstring& executablePath);
};
