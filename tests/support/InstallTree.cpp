#include "tests/support/InstallTree.h"

#include <windows.h>

InstallTree::InstallTree() {
    CreateDirectoryW(bin().c_str(), nullptr);
    CreateDirectoryW(updateTemp().c_str(), nullptr);
}

bool InstallTree::Put(const std::wstring& relative, const std::string& bytes) const {
    return WriteFileMakingFolders(Path(relative), bytes);
}

bool InstallTree::PutTemp(const std::wstring& relative, const std::string& bytes) const {
    return WriteFileMakingFolders(TempPath(relative), bytes);
}
