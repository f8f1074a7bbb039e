#pragma once
// Patches made the way a publisher makes them, with the zstd command line on the Linux side, and
// the data files to make them from.

#include <string>

// Writes `patch`: `zstd --patch-from=oldFile newFile`, with `options` (such as "-19" or
// "--no-content-size") passed on. False when zstd failed.
bool MakePatch(const std::wstring& oldFile, const std::wstring& newFile, const std::wstring& patch,
               const std::string& options = "");

// Writes `oldFile` with `bytes` random bytes, and `newFile` as its copy with one 4 KiB block in
// every `every` (1 % of them for 100) replaced by other random bytes. On the Linux side: large
// files never pass through the test process's memory.
bool MakeChangedDataFiles(const std::wstring& oldFile, const std::wstring& newFile,
                          unsigned long long bytes, unsigned every);
