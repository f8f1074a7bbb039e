#pragma once
// Writes a small file whole or not at all: the bytes go to "<path>.<process id>.part" (a name of
// this process's own, so two updaters never share one), are flushed, and the part is moved over
// the file. A write that fails (a full disk) leaves the file as it was and no part behind.

#include <string>
#include <string_view>

// False, with the system's error as the last error, when the file was not replaced.
bool WriteWholeFile(const std::wstring& path, std::string_view bytes);

// Writes the file in place: created anew (or truncated) with read and write sharing, as a
// reader that holds it open with that sharing allows. A failed write can leave it cut short,
// so only for files whose loss costs nothing. False, with the system's error, when it failed.
bool WriteFileInPlace(const std::wstring& path, std::string_view bytes);
