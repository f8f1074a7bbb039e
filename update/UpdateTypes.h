#pragma once
// The records passed between the update sequence and its workers, and the worker messages. The
// sequence owns and fills every worker; the messages reach it through the update window, which
// hands them on. Every message is sent synchronously: a list or flag passed by address is valid
// only while the message is handled, so the sequence copies what it keeps. Each returns 0.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

// The characters of each field of an update source, its terminator included (MAX_PATH).
constexpr size_t kSourceFieldChars = 260;

// One place to update from; copied by value. Folders end with a backslash.
struct UpdateSource {
    wchar_t manifestUrl[kSourceFieldChars];
    wchar_t installDir[kSourceFieldChars];
    wchar_t tempDir[kSourceFieldChars];
};

// The patch the check chose for an entry: the installed file is its reference (the manifest's
// From is that file's MD5).
struct UpdatePatch {
    std::wstring url;
    std::string sha256; // the patch's own SHA-256 in hexadecimal; empty when not given
    long long size = 0; // bytes; 0 when not given
};

// One file named by the manifest. A value type: lists received in a message are copied entry by
// entry, never kept by reference.
struct UpdateFileEntry {
    std::wstring installedPath; // installDir + Path: the file the replacement overwrites
    std::wstring url;           // where the download fetches it; empty when not given
    std::wstring relativePath;  // Path as the manifest writes it
    std::wstring tempPath;      // tempDir + Path: where the new version waits
    std::string checksum;       // MD5 of the new version in hexadecimal, as written
    std::string sha256;         // its SHA-256 in hexadecimal, as written; empty when not given
    int isUpdater = 0;          // 1 for the updater's own executable
    long long size = 0;         // bytes; 0 when not given
    std::optional<UpdatePatch> patch; // the download builds the file from it when it can
};

// A file the release dropped, which the replacement step deletes once every file of the run is
// installed, when it is still the copy the manifest names.
struct UpdateRemoval {
    std::wstring installDir;    // the install folder, with its trailing backslash
    std::wstring relativePath;  // the Remove's Path as the manifest writes it
    std::wstring installedPath; // installDir + relativePath
    std::string checksum;       // the MD5 the file must still have, as written
};

// wParam: bytes written so far in this download run; lParam: bytes expected in the run. Sent
// when the bar's value (DownloadPercent) changes, for the run's first counted piece and at the
// end of each transfer; never for every piece.
constexpr UINT WM_DOWNLOAD_FILES_PROGRESS = 6024;

// The bar's split: the check of every source fills the first 5%, the download the other 95%.
constexpr std::uint32_t kCheckedPercent = 5;
constexpr std::uint32_t kDownloadPercent = 100 - kCheckedPercent;

// The bar's value for `written` of `expected` bytes of a download run, -1 when nothing is
// expected. Repeated transfers can count more than expected: the bar stops at 100.
constexpr int DownloadPercent(std::uint32_t written, std::uint32_t expected) {
    if (expected == 0)
        return -1;
    const std::uint64_t share = std::uint64_t{written} * kDownloadPercent / expected;
    return static_cast<int>(std::min<std::uint64_t>(share + kCheckedPercent, 100));
}
// wParam: address of the check worker's std::vector<UpdateFileEntry> of files to download.
constexpr UINT WM_CHECK_UPDATE_NEW_FILES = 7024;
// wParam: address of the check worker's list of files already waiting, verified, in the
// temporary folder.
constexpr UINT WM_CHECK_UPDATE_TEMP_FILES = 7025;
// wParam: address of the check worker's std::vector<UpdateRemoval> of files to remove once the
// update is installed; sent only for a signed manifest.
constexpr UINT WM_CHECK_UPDATE_REMOVE_FILES = 7027;
// wParam: index of the source whose check has ended. Always the check worker's last message.
constexpr UINT WM_CHECK_UPDATE_FINISH = 7026;
// wParam: address of the replacement worker's list of files that could not be installed.
constexpr UINT WM_REPLACE_FILES_ERROR = 8024;
// wParam: the same list (unused by the window). Always the replacement worker's last message.
constexpr UINT WM_REPLACE_FILES_FINISH = 8025;
// wParam: address of the download worker's list of files that could not be fetched.
constexpr UINT WM_DOWNLOAD_FILES_ERROR = 9024;
// wParam: address of the download worker's list of fetched files. Always its last message.
constexpr UINT WM_DOWNLOAD_FILES_FINISH = 9025;
// wParam: address of the download worker's hand-off flag (an int, 0 when sent); the window sets
// it to 1 when it hands over to the new updater, which ends the download run.
constexpr UINT WM_DOWNLOAD_FILES_UPDATER = 9026;
