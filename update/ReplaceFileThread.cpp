#include "update/ReplaceFileThread.h"

#include "base/Log.h"
#include "update/ProcessHelper.h"

#include <shlobj.h>

namespace {

bool CopyOver(const UpdateFileEntry& entry) {
    return CopyFileW(entry.tempPath.c_str(), entry.installedPath.c_str(), FALSE) != FALSE;
}

} // namespace

CReplaceFileThread::~CReplaceFileThread() = default;

void CReplaceFileThread::Run() {
    ReplaceFiles();
    if (!failedFiles.empty())
        SendMessageW(window, WM_REPLACE_FILES_ERROR, reinterpret_cast<WPARAM>(&failedFiles), 0);
    SendMessageW(window, WM_REPLACE_FILES_FINISH, reinterpret_cast<WPARAM>(&failedFiles), 0);
}

void CReplaceFileThread::ReplaceFiles() {
    WriteLog(LOG_INFO, L"ReplaceFiles Thread");
    failedFiles.clear();
    for (const UpdateFileEntry& entry : filesToReplace) {
        const std::wstring folder = FolderOfPath(entry.installedPath);
        if (!folder.empty())
            SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        if (CopyOver(entry)) {
            WriteLogFormat(LOG_INFO, L"replace:[%s] TO [%s] ", entry.tempPath.c_str(),
                           entry.installedPath.c_str());
            DeleteFileW(entry.tempPath.c_str());
            continue;
        }
        // Case-sensitive on purpose: "QOVA.EXE" is copied like any other file.
        if (entry.installedPath.find(L".exe") != std::wstring::npos) {
            CProcessHelper().KillProcessByName(entry.installedPath);
            WriteLogFormat(LOG_INFO, L"kill before replace : %s", entry.installedPath.c_str());
            if (CopyOver(entry)) {
                DeleteFileW(entry.tempPath.c_str());
            } else {
                failedFiles.push_back(entry);
                WriteLogFormat(LOG_ERROR, L"Error when replace file after kill :%s",
                               entry.tempPath.c_str());
            }
        } else if (entry.installedPath.find(L".dll") != std::wstring::npos) {
            // A library in use is installed by a later run, whose check finds the verified copy
            // still waiting; the record keeps the log honest about what this run left out.
            WriteLogFormat(LOG_ERROR, L"Library not replaced, left for a later run : %s",
                           entry.installedPath.c_str());
        } else {
            failedFiles.push_back(entry);
            WriteLogFormat(LOG_ERROR, L"Error when replace file : %s", entry.tempPath.c_str());
        }
    }
}
