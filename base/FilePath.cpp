#include "base/FilePath.h"

#include "base/UniqueHandle.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

// A path that ends in a separator gives an empty name.
std::wstring GetFileNameFromPath(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos)
        return path.substr(separator + 1);
    // "C:QOVA.exe": a drive with no folder.
    if (path.size() >= 2 && path[1] == L':')
        return path.substr(2);
    return path;
}

std::wstring FolderOfPath(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return {};
    std::wstring folder = path.substr(0, separator);
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    // "C:\Apps\\a.txt" is first cut to "C:\Apps\" and ends as "C:\Apps". A file in a drive's root
    // gives "C:" without a backslash.
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

std::wstring FullPathName(const std::wstring& path) {
    if (path.empty())
        return path;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        // On success the returned length leaves out the terminator, so it is below the buffer
        // size; a buffer too small returns the size needed instead. The loop asks again because
        // the current directory may change between calls.
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length); // the size needed, terminator included
    }
}

std::wstring LongFullPathName(const std::wstring& path) {
    const std::wstring full = FullPathName(path);
    const DWORD size = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (size == 0)
        return full;
    std::wstring longPath(size, L'\0');
    const DWORD length = GetLongPathNameW(full.c_str(), longPath.data(), size);
    // The file can be renamed or removed between the two calls, so the second result is checked as
    // well and the full form is the fallback.
    if (length == 0 || length >= size)
        return full;
    longPath.resize(length);
    return longPath;
}

std::wstring RunningProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A path that does not fit is cut and the buffer size returned, so only a smaller length
        // proves it complete. Otherwise the buffer doubles: 260, 520, 1040.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool SameFileName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool FileNameOrder::operator()(const std::wstring& a, const std::wstring& b) const {
    // A name is not less than itself or than a spelling that differs only in case, so an ordered
    // container keeps one entry for both.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

FileId FileIdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileId> IdentifyFile(const std::wstring& path) {
    // The backup flag is what lets a folder be opened. Without the reparse point flag a link is
    // followed, so the identity is its target's.
    const UniqueFileHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || !GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    return FileIdOf(info);
}

// Attributes and links come from the file's own information classes: GetFileInformationByHandle
// also asks for the volume's serial number, which under Wine is a request to its mount manager
// and costs more than the rest of a small file's install.
bool IsReachedAt(HANDLE file, const std::wstring& path) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    wchar_t final[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleW(file, final, std::size(final),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    constexpr wchar_t kLocal[] = L"\\\\?\\";
    constexpr size_t kLocalLength = std::size(kLocal) - 1;
    if (length <= kLocalLength || length >= std::size(final) ||
        std::wstring(final, kLocalLength) != kLocal)
        return false;
    return SameFileName(std::wstring(final + kLocalLength, length - kLocalLength),
                        FullPathName(path));
}

bool IsOnlyNameOf(HANDLE file, const std::wstring& path) {
    FILE_STANDARD_INFO standard{};
    return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
           standard.NumberOfLinks == 1 && IsReachedAt(file, path);
}

bool DeleteUnlessLinked(const std::wstring& path) {
    // The check and the delete use this one handle, so both concern the same file even if the path
    // is given to another in between. Reading attributes is asked for because IsReachedAt queries
    // them.
    const UniqueFileHandle file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                            nullptr));
    if (!file || !IsReachedAt(file.get(), path))
        return false;
    FILE_DISPOSITION_INFO disposition{};
    // This only marks the file: the name goes once the handles are closed, ours on return.
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}
