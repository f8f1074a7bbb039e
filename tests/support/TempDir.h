#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away (also when the test failed).

#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, with a trailing backslash.
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// Small file helpers shared by the tests.
std::string ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
// Its size in bytes; 0 when it is missing.
unsigned long long FileSizeOf(const std::wstring& path);
// Creates every missing folder of the path's parent, then the file.
bool WriteFileMakingFolders(const std::wstring& path, const std::string& bytes);
void RemoveTree(const std::wstring& folder);
// Every file below the folder (which ends in a backslash), relative to it.
std::vector<std::wstring> FilesBelow(const std::wstring& folder);
// The MD5 of bytes as lower-case hexadecimal, as a manifest writes it.
std::string Md5Of(const std::string& bytes);
// Their SHA-256 the same way, as a Sha256 attribute holds it.
std::string Sha256Of(const std::string& bytes);
// A file beside the running test executable (the build's Bin folder).
std::wstring BesideTestProgram(const std::wstring& name);
std::string Narrow(const std::wstring& text);   // UTF-8
std::wstring Widen(const std::string& text);    // from UTF-8
