#include "update/install/InstallFile.h"

#include "base/FilePath.h"
#include "base/UniqueHandle.h"

#include <windows.h>

#include <iterator>
#include <memory>
#include <new>

namespace {

bool EndsWithSuffix(const std::wstring& name) {
    const size_t length = std::size(kInstallTempSuffix) - 1;
    return name.size() > length &&
           SameFileName(name.substr(name.size() - length), kInstallTempSuffix);
}

// Keeps the failing call's last error across the clean-up.
void DeleteKeepingError(const std::wstring& path) {
    const DWORD error = GetLastError();
    DeleteFileW(path.c_str());
    SetLastError(error);
}

constexpr DWORD kCopyBlockBytes = 256 * 1024;

// Copies the source into a new file and flushes it to disk through the same handle: the rename
// must not reach the disk before the bytes, and under Wine every open and close is a few wine
// server round trips. 0, or the error of the call that failed (after both files are closed).
DWORD CopyToDisk(const std::wstring& source, const std::wstring& copy) {
    DWORD error = 0;
    {
        // No writer while the verified bytes are read.
        UniqueFileHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!from)
            return GetLastError();
        UniqueFileHandle to(CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!to)
            return GetLastError();
        const std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlockBytes]);
        if (!block)
            return ERROR_NOT_ENOUGH_MEMORY;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(from.get(), block.get(), kCopyBlockBytes, &got, nullptr)) {
                error = GetLastError();
                break;
            }
            if (got == 0) {
                if (!FlushFileBuffers(to.get()))
                    error = GetLastError();
                break;
            }
            DWORD written = 0;
            if (!WriteFile(to.get(), block.get(), got, &written, nullptr) || written != got) {
                error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_DISK_FULL;
                break;
            }
        }
    }
    return error;
}

} // namespace

bool IsInUse(const std::wstring& target) {
    UniqueFileHandle file(CreateFileW(target.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file)
        return false;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool InstallFile(const std::wstring& source, const std::wstring& target) {
    // Decided before anything is written: under Wine the rename below can succeed over a
    // running program, which Windows refuses, and the caller must still see it as in use.
    if (IsInUse(target))
        return false;
    const std::wstring temporary = target + kInstallTempSuffix;
    if (const DWORD error = CopyToDisk(source, temporary); error != 0) {
        SetLastError(error);
        DeleteKeepingError(temporary);
        return false;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteKeepingError(temporary);
        return false;
    }
    return true;
}

void RemoveInstallLeftovers(const std::vector<std::wstring>& folders) {
    for (const std::wstring& folder : folders) {
        const std::wstring prefix =
            folder.empty() || folder.back() == L'\\' ? folder : folder + L'\\';
        WIN32_FIND_DATAW found{};
        UniqueFindHandle search(FindFirstFileExW((prefix + L"*" + kInstallTempSuffix).c_str(),
                                                 FindExInfoBasic, &found, FindExSearchNameMatch,
                                                 nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!search)
            continue;
        do {
            // The pattern also meets short names; only the long name counts.
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                EndsWithSuffix(found.cFileName))
                DeleteFileW((prefix + found.cFileName).c_str());
        } while (FindNextFileW(search.get(), &found));
    }
}
