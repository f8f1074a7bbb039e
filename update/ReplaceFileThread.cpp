#include "update/ReplaceFileThread.h"

#include "base/Log.h"
#include "update/install/InstallFile.h"
#include "update/install/ProcessHelper.h"
#include "update/RemoveDroppedFiles.h"

#include <shlobj.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <vector>

namespace {

// An installed copy (moved out of the temporary folder): logged.
void Installed(const UpdateFileEntry& entry) {
    WriteLogFormat(LOG_INFO, L"replace:[%s] TO [%s] ", entry.tempPath.c_str(),
                   entry.installedPath.c_str());
}

// A library that could not be replaced yet, with the error of its latest copy.
struct LeftLibrary {
    const UpdateFileEntry* entry;
    size_t index; // in the list being installed
    DWORD error;
};

// Copies every library left so far once more: a process just ended may have been what held it.
void RetryLeftLibraries(CInstallBatch& batch, std::vector<LeftLibrary>& left) {
    for (auto it = left.begin(); it != left.end();) {
        if (const Outcome again = batch.Install(it->index); again) {
            Installed(*it->entry);
            it = left.erase(it);
        } else {
            it->error = again.systemError();
            ++it;
        }
    }
}

} // namespace

CReplaceFileThread::~CReplaceFileThread() = default;

void CReplaceFileThread::Run() {
    // A file the release dropped may still be needed by the release it replaced: it goes only
    // once the new one is whole.
    bool installed = false;
    try {
        installed = ReplaceFiles();
    } catch (const std::bad_alloc&) {
        // Out of memory: the step ends as one whose files not yet installed failed, so the
        // question offers them again; nothing is removed.
        WriteLog(LOG_ERROR,
                 L"Replacement stopped, out of memory: the files not installed yet failed");
        FailTheRest();
    }
    try {
        if (installed)
            RemoveDroppedFiles(filesToRemove);
    } catch (const std::bad_alloc&) {
        // The release is whole; what it dropped goes with a later run, whose check lists it again.
        WriteLog(LOG_ERROR,
                 L"Dropped files not all removed, out of memory: a later run removes them");
    }
    if (!failedFiles.empty())
        SendMessageW(window, WM_REPLACE_FILES_ERROR, reinterpret_cast<WPARAM>(&failedFiles), 0);
    SendMessageW(window, WM_REPLACE_FILES_FINISH, reinterpret_cast<WPARAM>(&failedFiles), 0);
}

void CReplaceFileThread::FailTheRest() {
    const size_t from = std::min(next_, filesToReplace.size());
    // Moved, not copied: an entry's own text may be what did not fit.
    try {
        failedFiles.insert(
            failedFiles.end(),
            std::make_move_iterator(filesToReplace.begin() + static_cast<std::ptrdiff_t>(from)),
            std::make_move_iterator(filesToReplace.end()));
    } catch (const std::bad_alloc&) {
        // No memory even for the list: every file of the step stands for the failures, which
        // the question then offers again (those installed already are skipped by the check of a
        // later run).
        failedFiles.swap(filesToReplace);
    }
}

bool CReplaceFileThread::ReplaceFiles() {
    WriteLog(LOG_INFO, L"ReplaceFiles Thread");
    failedFiles.clear();
    std::vector<LeftLibrary> leftLibraries;
    std::vector<InstallPair> pairs;
    for (const UpdateFileEntry& entry : filesToReplace)
        pairs.push_back({entry.tempPath, entry.installedPath});
    CInstallBatch batch(pairs);
    // Files of one folder come together in the list: their folder is made once.
    std::wstring madeFolder;
    for (size_t index = 0; index < filesToReplace.size(); ++index) {
        next_ = index;
        const UpdateFileEntry& entry = filesToReplace[index];
        const std::wstring folder = FolderOfPath(entry.installedPath);
        if (!folder.empty() && folder != madeFolder) {
            SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
            madeFolder = folder;
        }
        const Outcome first = batch.Install(index);
        if (first) {
            Installed(entry);
            continue;
        }
        // Case-sensitive on purpose: "QOVA.EXE" is copied like any other file.
        if (entry.installedPath.find(L".exe") != std::wstring::npos) {
            CProcessHelper().KillProcessByName(entry.installedPath);
            WriteLogFormat(LOG_INFO, L"kill before replace : %s", entry.installedPath.c_str());
            if (!batch.Install(index)) {
                failedFiles.push_back(entry);
                WriteLogFormat(LOG_ERROR, L"Error when replace file after kill :%s",
                               entry.tempPath.c_str());
            }
            // The program just ended may have held a library listed before its executable (the
            // list is in byte order: "Bin\Codec.dll" comes before "Bin\QOVA.exe").
            RetryLeftLibraries(batch, leftLibraries);
        } else if (entry.installedPath.find(L".dll") != std::wstring::npos) {
            leftLibraries.push_back({&entry, index, first.systemError()});
        } else {
            failedFiles.push_back(entry);
            WriteLogFormat(LOG_ERROR, L"Error when replace file : %s", entry.tempPath.c_str());
        }
    }
    next_ = filesToReplace.size();
    // A library still in use is installed by a later run, whose check finds the verified copy
    // still waiting; the record keeps the log honest about what this run left out.
    for (const LeftLibrary& left : leftLibraries) {
        SetLastError(left.error);
        WriteLogFormat(LOG_ERROR, L"Library not replaced, left for a later run : %s",
                       left.entry->installedPath.c_str());
    }
    return failedFiles.empty() && leftLibraries.empty();
}
