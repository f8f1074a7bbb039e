/*
 * Gives tests a folder of their own and small helpers for files, text encoding and hashes. TempDir
 * creates a uniquely named folder and hands it to RemoveTree at the end. The helpers throw no
 * errors of their own for failed file calls: they answer with false, 0 or an empty result, so a
 * missing file and an empty one look alike to ReadFileBytes and FileSizeOf. Folder paths are
 * joined by plain appending, which makes the trailing backslash matter.
 */
#include "tests/support/TempDir.h"

#include "update/manifest/Md5.h"
#include "update/trust/Sha256.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <string>

namespace {
std::atomic<unsigned> g_counter{0};
}

TempDir::TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // Creating a folder fails when the name is taken, for instance by a leftover of an earlier
    // process with the same id; the next number is then tried.
    for (;;) {
        path_ = std::wstring(base) + L"updater-test-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(g_counter++) + L"\\";
        if (CreateDirectoryW(path_.c_str(), nullptr))
            break;
    }
}

TempDir::~TempDir() { RemoveTree(path_); }

// Works from the inside out, because RemoveDirectoryW removes only empty folders. The path may
// come with a trailing backslash, as from TempDir, or without, as from the recursion. What cannot
// be deleted stays, without a report.
void RemoveTree(const std::wstring& folder) {
    std::wstring dir = folder;
    if (!dir.empty() && dir.back() != L'\\')
        dir += L'\\';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((dir + L"*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = dir + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        // An open search would keep the folder in use, so it is closed before the folder is
        // removed.
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

std::string ReadFileBytes(const std::wstring& path) {
    // Sharing for writing lets a file be read while another process still has it open for writing,
    // such as a server's log.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A size too large for a DWORD is cut by the cast; the comparison with the full size then
    // gives false.
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                              nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

bool WriteFileMakingFolders(const std::wstring& path, const std::string& bytes) {
    // The result of creating the folders is not needed: it is also an error code when they exist
    // already, and a real failure shows when the file is written.
    const size_t slash = path.find_last_of(L'\\');
    if (slash != std::wstring::npos)
        SHCreateDirectoryExW(nullptr, path.substr(0, slash).c_str(), nullptr);
    return WriteFileBytes(path, bytes);
}

bool FileExists(const std::wstring& path) {
    // True for a folder as well.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

unsigned long long FileSizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    // The shift binds tighter than the |: a high part of 1 and a low part of 5 give 4294967301.
    return static_cast<unsigned long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty())
        return {};
    // The first call only measures. With an explicit length no terminating null is counted, but a
    // length of 0 is an error, hence the early return above.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string Md5Of(const std::string& bytes) {
    Md5State state;
    Md5Init(state);
    Md5Update(state, bytes.data(), bytes.size());
    return Md5ToHex(Md5Final(state));
}

// Without the trailing backslash the pattern would match names beginning with the folder's own
// name instead of its contents. Results look like "sub\file.txt"; folders themselves are not
// listed, so an empty one leaves no trace.
std::vector<std::wstring> FilesBelow(const std::wstring& folder) {
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return found;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            for (const std::wstring& inner : FilesBelow(folder + name + L"\\"))
                found.push_back(name + L"\\" + inner);
        else
            found.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return found;
}

std::string Sha256Of(const std::string& bytes) {
    CSha256 hash;
    hash.Update(bytes.data(), bytes.size());
    // A hash that could not be finished becomes an empty string.
    return hash.FinishHex().value_or("");
}

std::wstring BesideTestProgram(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path(self, length);
    // The + 1 keeps the backslash in front of the name.
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}
