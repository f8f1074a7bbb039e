#pragma once
// Installs one file so that a kill or a power loss at any moment leaves the target either old
// and whole or new and whole: the new version is copied to a temporary name in the target's own
// folder, flushed to disk and renamed over the target in one step. A later run removes what an
// installation cut short left behind.

#include <string>
#include <vector>

// Ends the temporary name of a file being installed: "QOVA.exe" is copied as
// "QOVA.exe.updater-new" first.
constexpr wchar_t kInstallTempSuffix[] = L".updater-new";

// Whether another program holds the target so that it cannot be written with the sharing that
// CopyFileW asks for (a running executable, a loaded library, a file opened without sharing).
// A target that does not exist is not in use. On true the last error says why.
bool IsInUse(const std::wstring& target);

// Copies `source` over `target` through the temporary name: written and flushed to disk through
// one handle, then renamed. A target in use (IsInUse) is not touched. False on any failure,
// with the failing call's last error; the temporary copy is then gone and the target as it
// was.
bool InstallFile(const std::wstring& source, const std::wstring& target);

// Deletes every file whose name ends in kInstallTempSuffix in each of the folders (give each
// once): one listing per folder, however many files it holds.
void RemoveInstallLeftovers(const std::vector<std::wstring>& folders);
