#pragma once
// A temporary install folder laid out like a real one: ROOT\Bin\ and ROOT\UpdateTemp\, removed
// with everything in it when the object goes away. ROOT is a fresh temporary folder, or a
// folder of the given name inside one (a name the ANSI code page cannot spell, say).

#include "tests/support/TempDir.h"

#include <string>

class InstallTree {
public:
    InstallTree() : InstallTree(L"") {}
    explicit InstallTree(const std::wstring& folderName);

    // Folders, each with a trailing backslash.
    const std::wstring& root() const { return root_; }
    std::wstring bin() const { return root() + L"Bin\\"; }
    std::wstring updateTemp() const { return root() + L"UpdateTemp\\"; }
    std::wstring logDir() const { return bin() + L"log\\"; }

    // Full path of a path relative to the root ("Bin\\QOVA.exe").
    std::wstring Path(const std::wstring& relative) const { return root() + relative; }
    std::wstring TempPath(const std::wstring& relative) const { return updateTemp() + relative; }

    // Write a file relative to the root (or to UpdateTemp\), making missing folders.
    bool Put(const std::wstring& relative, const std::string& bytes) const;
    bool PutTemp(const std::wstring& relative, const std::string& bytes) const;

    std::string Read(const std::wstring& relative) const { return ReadFileBytes(Path(relative)); }
    bool Exists(const std::wstring& relative) const { return FileExists(Path(relative)); }

private:
    TempDir dir_;
    std::wstring root_;
};
