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

// Copies an open source into an open copy. 0, or the error of the call that failed.
DWORD CopyBytes(HANDLE from, HANDLE to) {
    const std::unique_ptr<char[]> block(new (std::nothrow) char[kCopyBlockBytes]);
    if (!block)
        return ERROR_NOT_ENOUGH_MEMORY;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(from, block.get(), kCopyBlockBytes, &got, nullptr))
            return GetLastError();
        if (got == 0)
            return 0;
        DWORD written = 0;
        if (!WriteFile(to, block.get(), got, &written, nullptr) || written != got)
            return GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_DISK_FULL;
    }
}

// The source copied into a new file, left open for its flush; null with the error of the call
// that failed.
UniqueFileHandle CopyToFile(const std::wstring& source, const std::wstring& copy, DWORD& error) {
    // No writer while the verified bytes are read.
    UniqueFileHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from) {
        error = GetLastError();
        return {};
    }
    UniqueFileHandle to(CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to) {
        error = GetLastError();
        return {};
    }
    error = CopyBytes(from.get(), to.get());
    if (error != 0)
        return {};
    return to;
}

// Copies the source into a new file and flushes it to disk through the same handle: the rename
// must not reach the disk before the bytes, and under Wine every open and close is a few wine
// server round trips. 0, or the error of the call that failed (after both files are closed).
DWORD CopyToDisk(const std::wstring& source, const std::wstring& copy) {
    DWORD error = 0;
    const UniqueFileHandle to = CopyToFile(source, copy, error);
    if (to && !FlushFileBuffers(to.get()))
        error = GetLastError();
    return error;
}

// The temporary copy takes the target's name in one step.
bool RenameOver(const std::wstring& temporary, const std::wstring& target) {
    return MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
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

namespace {

Outcome InUse() {
    const DWORD error = GetLastError();
    return {Failure::InUse, error, L"in use (system error " + std::to_wstring(error) + L")"};
}

Outcome NotWritten(DWORD error) {
    return {Failure::CannotWrite, error,
            L"cannot be written (system error " + std::to_wstring(error) + L")"};
}

} // namespace

Outcome InstallFile(const std::wstring& source, const std::wstring& target) {
    // Decided before anything is written: under Wine the rename below can succeed over a
    // running program, which Windows refuses, and the caller must still see it as in use.
    if (IsInUse(target))
        return InUse();
    const std::wstring temporary = target + kInstallTempSuffix;
    if (const DWORD error = CopyToDisk(source, temporary); error != 0) {
        SetLastError(error);
        DeleteKeepingError(temporary);
        return NotWritten(error);
    }
    if (!RenameOver(temporary, target)) {
        const DWORD error = GetLastError();
        DeleteKeepingError(temporary);
        return NotWritten(error);
    }
    return {};
}

CInstallBatch::CInstallBatch(const std::vector<InstallPair>& files) {
    files_.reserve(files.size());
    for (const InstallPair& file : files)
        files_.push_back({file.source, file.target});
}

void CInstallBatch::FlushFrom(size_t first) {
    std::vector<std::pair<size_t, UniqueFileHandle>> opened;
    size_t next = first;
    for (; next < files_.size() && opened.size() < kMaxFlushedTogether; ++next) {
        // Write access for the flush only; no writer meanwhile.
        UniqueFileHandle copy(CreateFileW(files_[next].source.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        // One that cannot be opened is copied alone, which tells why it fails. So is one reached
        // through a link or with another name: moved, the install would hold that link or a
        // name of a file someone else can still write.
        if (copy && IsOnlyNameOf(copy.get(), files_[next].source))
            opened.emplace_back(next, std::move(copy));
    }
    flushedEnd_ = next;
    for (auto& [index, copy] : opened)
        files_[index].flushed = FlushFileBuffers(copy.get()) != FALSE;
}

Outcome CInstallBatch::Install(size_t index) {
    if (index >= flushedEnd_)
        FlushFrom(index);
    File& file = files_[index];
    if (file.flushed) {
        // Decided first, as in InstallFile: under Wine the move succeeds over a running program.
        if (IsInUse(file.target))
            return InUse();
        if (RenameOver(file.source, file.target))
            return {};
        // Another volume (a folder link in between) takes a copy; anything else is the answer.
        if (const DWORD error = GetLastError(); error != ERROR_NOT_SAME_DEVICE)
            return NotWritten(error);
    }
    Outcome installed = InstallFile(file.source, file.target);
    if (!installed)
        return installed;
    // It may have been copied for being a link: its name goes, never what it points to.
    DeleteUnlessLinked(file.source);
    return {};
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
                DeleteUnlessLinked(prefix + found.cFileName);
        } while (FindNextFileW(search.get(), &found));
    }
}
