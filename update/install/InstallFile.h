#pragma once
// Installs one file so that a kill or a power loss at any moment leaves the target either old
// and whole or new and whole: the new version is copied to a temporary name in the target's own
// folder, flushed to disk and renamed over the target in one step. A later run removes what an
// installation cut short left behind.

#include "base/Outcome.h"

#include <cstddef>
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
// one handle, then renamed. A target in use (IsInUse) is not touched: InUse. On any other
// failure CannotWrite, with the failing call's error; the temporary copy is then gone and the
// target as it was.
Outcome InstallFile(const std::wstring& source, const std::wstring& target);

// Installs the files of a list, each as atomically as InstallFile, faster: the sources are the
// verified copies waiting on the install's own volume, and each is moved over its target rather
// than copied. Before the first of a stretch is installed, the next 500 copies are flushed
// together (flushing many files written a moment before costs a fraction of flushing each on
// its own), so that no move reaches the disk before the bytes. A copy whose target is in use
// stays for another try; one on another volume, one reached through a link or known by another
// name as well (IsOnlyNameOf), or one that could not be flushed, is installed by InstallFile. A
// source is gone once its file is installed.
struct InstallPair {
    std::wstring source;
    std::wstring target;
};
class CInstallBatch {
public:
    explicit CInstallBatch(const std::vector<InstallPair>& files);

    // As InstallFile for the file at that index of the list; may be asked again after a failure.
    Outcome Install(size_t index);

private:
    static constexpr size_t kMaxFlushedTogether = 500;

    void FlushFrom(size_t first);

    struct File {
        std::wstring source;
        std::wstring target;
        bool flushed = false; // the copy's bytes are on disk: it may be moved
    };
    std::vector<File> files_;
    size_t flushedEnd_ = 0; // files before it had their flush (or could not have one)
};

// Deletes every file whose name ends in kInstallTempSuffix in each of the folders (give each
// once): one listing per folder, however many files it holds.
void RemoveInstallLeftovers(const std::vector<std::wstring>& folders);
