#include "update/RemoveDroppedFiles.h"

#include "base/FilePath.h"
#include "base/Log.h"
#include "base/UniqueHandle.h"
#include "base/Utf8.h"
#include "update/manifest/AsciiText.h"
#include "update/manifest/Md5.h"
#include "update/manifest/OwnFiles.h"

#include <windows.h>

#include <map>
#include <memory>
#include <optional>

namespace {

// What the updater keeps in one install, as the file system knows it today.
struct KeptFiles {
    std::vector<FileId> files;
    std::optional<FileId> logFolder;

    explicit KeptFiles(const std::wstring& installDir) {
        for (const char* kept : kKeptFiles)
            if (const std::optional<FileId> id = IdentifyFile(installDir + WideFromUtf8(kept)))
                files.push_back(*id);
        logFolder = IdentifyFile(installDir + WideFromUtf8(kLogFolderPath));
    }

    bool Holds(const FileId& file) const {
        for (const FileId& kept : files)
            if (kept == file)
                return true;
        return false;
    }

    // Whether a folder on the way from the install folder to the file is the log folder.
    bool UnderLog(const UpdateRemoval& removal) const {
        if (!logFolder)
            return false;
        const std::wstring& path = removal.installedPath;
        for (size_t end = removal.installDir.size(); end < path.size(); ++end) {
            if (path[end] != L'\\' && path[end] != L'/')
                continue;
            const std::optional<FileId> folder = IdentifyFile(path.substr(0, end + 1));
            if (folder && *folder == *logFolder)
                return true;
        }
        return false;
    }
};

std::optional<std::string> Md5OfOpenFile(HANDLE file) {
    constexpr DWORD kPiece = 256 * 1024;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
    Md5State state;
    Md5Init(state);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.get(), kPiece, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        Md5Update(state, buffer.get(), got);
    }
    return Md5ToHex(Md5Final(state));
}

// The Removes of one file: a release may list a dropped path once for each copy it ever shipped.
void RemoveOne(const std::vector<const UpdateRemoval*>& removals, const KeptFiles& kept) {
    const UpdateRemoval& removal = *removals.front();
    const wchar_t* path = removal.installedPath.c_str();
    // Read and delete, shared for reading only: nobody writes or replaces it meanwhile. Backup
    // semantics let a folder open, so that it is told apart; the reparse flag opens a link itself.
    UniqueFileHandle file(CreateFileW(
        path, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
        nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            WriteLogFormat(LOG_ERROR,
                           L"Dropped file not removed, it cannot be opened (error %lu) : %s",
                           static_cast<unsigned long>(error), path);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        WriteLogFormat(LOG_ERROR,
                       L"Dropped file not removed, it cannot be examined (error %lu) : %s",
                       static_cast<unsigned long>(GetLastError()), path);
        return;
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        WriteLogFormat(LOG_INFO, L"Dropped file not removed, it is a folder or a link : %s", path);
        return;
    }
    if (kept.Holds(FileIdOf(info)) || kept.UnderLog(removal)) {
        WriteLogFormat(LOG_INFO, L"Dropped file not removed, the updater keeps it : %s", path);
        return;
    }
    // Under Wine a link shows no reparse attribute and is opened through: only its final path
    // tells, and a delete through the handle would take the file it points to.
    if (!IsOnlyNameOf(file.get(), removal.installedPath)) {
        WriteLogFormat(LOG_INFO, L"Dropped file not removed, it is a folder or a link : %s", path);
        return;
    }
    const std::optional<std::string> digest = Md5OfOpenFile(file.get());
    bool shipped = false;
    for (const UpdateRemoval* one : removals)
        shipped = shipped || (digest && EqualsIgnoringAsciiCase(*digest, one->checksum));
    if (!shipped) {
        WriteLogFormat(LOG_INFO, L"Dropped file not removed, it is not the copy shipped : %s",
                       path);
        return;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
        WriteLogFormat(LOG_ERROR, L"Dropped file not removed (error %lu) : %s",
                       static_cast<unsigned long>(GetLastError()), path);
        return;
    }
    file.reset(); // the file goes when its last handle closes
    WriteLogFormat(LOG_INFO, L"Removed, the release dropped it : %s", path);
}

} // namespace

void RemoveDroppedFiles(const std::vector<UpdateRemoval>& removals) {
    std::map<std::wstring, KeptFiles> kept; // by install folder: one in practice
    // The Removes of each file as Windows opens it, in the order first named.
    std::vector<std::vector<const UpdateRemoval*>> files;
    std::map<std::wstring, size_t, FileNameOrder> fileIndex;
    for (const UpdateRemoval& removal : removals) {
        auto [found, added] = fileIndex.emplace(FullPathName(removal.installedPath), files.size());
        if (added)
            files.emplace_back();
        files[found->second].push_back(&removal);
    }
    for (const std::vector<const UpdateRemoval*>& file : files) {
        const std::wstring& installDir = file.front()->installDir;
        auto found = kept.find(installDir);
        if (found == kept.end())
            found = kept.emplace(installDir, KeptFiles(installDir)).first;
        RemoveOne(file, found->second);
    }
}
