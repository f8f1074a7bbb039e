#pragma once
// The check worker: fetches one source's manifest, stores its Log text as Bin\UpdateLog.log,
// and decides every entry: installed copy current → nothing; verified copy in the temporary
// folder → tempFiles; otherwise → newFiles (the updater's entry first), with the patch whose
// From is the installed copy's MD5 when there is one and both files are small enough. A signed
// manifest's Remove elements that no entry names → removeFiles. Reports with
// WM_CHECK_UPDATE_NEW_FILES, WM_CHECK_UPDATE_TEMP_FILES, WM_CHECK_UPDATE_REMOVE_FILES and
// always, last, WM_CHECK_UPDATE_FINISH. Deletes itself when its thread ends.

#include "update/net/HttpSettings.h"
#include "update/trust/ManifestTrust.h"
#include "update/Thread.h"
#include "update/UpdateTypes.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class CUpdateCheckThread : public CThreadImpl<CUpdateCheckThread, CThreadT<1>> {
public:
    static constexpr bool kDeletesItself = true;

    CUpdateCheckThread() = default;
    virtual ~CUpdateCheckThread();

    // Inputs, filled by the update sequence before it resumes the thread.
    std::wstring manifestUrl;
    std::wstring tempDir;
    std::wstring installDir;
    HWND window = nullptr;
    HttpSettings http;
    // Every manifest must carry a valid signature (ManifestTrust.h); the build decides.
    bool signatureRequired = kSignedManifestRequired;
    // Outputs, each sent to the window and then emptied.
    std::vector<UpdateFileEntry> newFiles;
    std::vector<UpdateFileEntry> tempFiles;
    std::vector<UpdateRemoval> removeFiles;
    std::uint32_t sourceIndex = 0;

    void Run(); // the thread routine
    void CheckFiles();
    bool SaveUpdateLog(const std::string& text);

private:
    // Removes the partial copies (PartialCopy.h) in the folders that no entry to download owns.
    void RemoveStalePartialCopies(const std::vector<std::wstring>& tempFolders);
};
