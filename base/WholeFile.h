#pragma once
// Writes a small file whole or not at all: the bytes go to "<path>.<process id>.part" (a name of
// this process's own, so two updaters never share one), are flushed, and the part is moved over
// the file. A write that fails (a full disk) leaves the file as it was and no part behind.

#include <string>
#include <string_view>

// False, with the system's error as the last error, when the file was not replaced.
bool WriteWholeFile(const std::wstring& path, std::string_view bytes);
