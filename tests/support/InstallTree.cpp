/*
 * Creates the temporary install folders and writes test files by relative path.
 */
#include "tests/support/InstallTree.h"

#include <windows.h>

// dir_ is declared before root_, so its path is ready when root_ is built from it.
InstallTree::InstallTree(const std::wstring& folderName)
    : root_(folderName.empty() ? dir_.path() : dir_.path() + folderName + L"\\") {
    CreateDirectoryW(root_.c_str(), nullptr);
    CreateDirectoryW(bin().c_str(), nullptr);
    CreateDirectoryW(updateTemp().c_str(), nullptr);
}

bool InstallTree::Put(const std::wstring& relative, const std::string& bytes) const {
    return WriteFileMakingFolders(Path(relative), bytes);
}

bool InstallTree::PutTemp(const std::wstring& relative, const std::string& bytes) const {
    return WriteFileMakingFolders(TempPath(relative), bytes);
}
