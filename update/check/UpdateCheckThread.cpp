#include "update/check/UpdateCheckThread.h"

#include "base/Log.h"
#include "base/UniqueHandle.h"
#include "base/Utf8.h"
#include "base/WholeFile.h"
#include "update/trust/FileDigest.h"
#include "base/FilePath.h"
#include "update/net/HttpText.h"
#include "update/net/UrlReference.h"
#include "update/install/ApplyPatch.h"
#include "update/install/InstallFile.h"
#include "update/manifest/AsciiText.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/OwnFiles.h"
#include "update/trust/SignatureState.h"
#include "update/check/UpdateBucket.h"
#include "update/manifest/Rollout.h"
#include "update/download/PartialCopy.h"
#include "update/download/VerifiedCopy.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace {

// Under Wine each file open costs a few round trips to the wine server, about as much as hashing
// a 200 KiB file, so an install of thousands of files is hashed a few files at a time. Few, so
// that a spinning disk is not made to seek between many files.
constexpr unsigned kMaxHashThreads = 4;

// What an entry's installed copy is: current, the From of one of the entry's patches (its
// index), or neither.
constexpr int kInstalledCurrent = -2;
constexpr int kInstalledOther = -1;

int JudgeInstalled(const UpdateFileEntry& entry, const std::vector<ManifestPatch>& patches) {
    const std::optional<std::string> digest = GetFileMd5(entry.installedPath);
    if (!digest)
        return kInstalledOther;
    if (EqualsIgnoringAsciiCase(*digest, entry.checksum))
        return kInstalledCurrent;
    for (size_t k = 0; k < patches.size(); ++k)
        if (EqualsIgnoringAsciiCase(*digest, patches[k].from))
            return static_cast<int>(k);
    return kInstalledOther;
}

// JudgeInstalled for each entry, in the order of the entries.
std::vector<int> JudgeInstalledCopies(const std::vector<UpdateFileEntry>& entries,
                                      const std::vector<std::vector<ManifestPatch>>& patches) {
    std::vector<int> judged(entries.size(), kInstalledOther);
    std::atomic<size_t> next{0};
    std::atomic<bool> outOfMemory{false};
    auto hash = [&]() noexcept {
        try {
            for (size_t i = next++; i < entries.size(); i = next++)
                judged[i] = JudgeInstalled(entries[i], patches[i]);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            next = entries.size();
        }
    };
    const size_t threads = std::min<size_t>(
        {kMaxHashThreads, std::max(1u, std::thread::hardware_concurrency()), entries.size()});
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(hash);
        } catch (const std::exception&) {
            break; // no thread or no memory for one: the threads there are share the rest
        }
    }
    hash();
    for (std::thread& helper : helpers)
        helper.join();
    // A file left unjudged would count as outdated: the check fails as a whole instead.
    if (outOfMemory)
        throw std::bad_alloc();
    return judged;
}

// The chosen patch, unless the old or the new file is larger than a patch is applied to.
void TakePatch(UpdateFileEntry& entry, const ManifestPatch& patch) {
    WIN32_FILE_ATTRIBUTE_DATA installed{};
    const unsigned long long oldSize =
        GetFileAttributesExW(entry.installedPath.c_str(), GetFileExInfoStandard, &installed)
            ? (static_cast<unsigned long long>(installed.nFileSizeHigh) << 32) |
                  installed.nFileSizeLow
            : 0;
    if (oldSize > kMaxPatchedFileBytes ||
        (entry.size > 0 && static_cast<unsigned long long>(entry.size) > kMaxPatchedFileBytes)) {
        WriteLogFormat(LOG_INFO, L"Patch skipped, the file is larger than %u MiB : %s",
                       static_cast<unsigned>(kMaxPatchedFileBytes >> 20),
                       entry.relativePath.c_str());
        return;
    }
    entry.patch = UpdatePatch{WideFromUtf8(patch.url), patch.sha256, patch.size};
}

// An entry that would write one of the updater's records (CRecordGuard) is dropped.
void LogRecordReached(const char* record, const std::wstring& relativePath) {
    if (std::strcmp(record, kUpdateBucketPath) == 0)
        WriteLogFormat(LOG_ERROR, L"Entry reaching the update bucket dropped : %s",
                       relativePath.c_str());
    else
        WriteLogFormat(LOG_ERROR, L"Entry reaching the signature state dropped : %s",
                       relativePath.c_str());
}

// The entries of the manifest's items, with the folders they go to, each once (a release has
// far fewer folders than files). Each item's text is freed as its entry is made.
// `named` gets each entry's installed path as Windows opens it, and `patches` each entry's
// patches, beside the entries.
std::vector<UpdateFileEntry>
MakeEntries(std::vector<ManifestItem>& items, const std::wstring& installDir,
            const std::wstring& tempDir, CRecordGuard& guard, std::vector<std::wstring>& folders,
            std::vector<std::wstring>& tempFolders, std::set<std::wstring, FileNameOrder>& named,
            std::vector<std::vector<ManifestPatch>>& patches) {
    std::vector<UpdateFileEntry> entries;
    entries.reserve(items.size());
    patches.reserve(items.size());
    std::set<std::wstring, FileNameOrder> distinctFolders;
    std::set<std::wstring, FileNameOrder> distinctTempFolders;
    // Two entries for one file ("Bin\a.txt", "bin/A.TXT") would download over each other's
    // verified copy: the first wins, before anything is decided.
    for (ManifestItem& next : items) {
        ManifestItem item = std::move(next);
        UpdateFileEntry entry;
        entry.relativePath = WideFromUtf8(item.path);
        entry.installedPath = installDir + entry.relativePath;
        entry.tempPath = tempDir + entry.relativePath;
        entry.url = WideFromUtf8(item.url);
        entry.checksum = item.checksum;
        entry.sha256 = item.sha256;
        entry.isUpdater = item.isUpdater ? 1 : 0;
        entry.size = item.size;
        // Ways to the updater's records that only the file system knows, in the install or
        // through UpdateTemp\.
        const char* reached = guard.Reaches(installDir, entry.relativePath);
        if (!reached)
            reached = guard.Reaches(tempDir, entry.relativePath);
        if (reached) {
            LogRecordReached(reached, entry.relativePath);
            continue;
        }
        if (!named.insert(FullPathName(entry.installedPath)).second) {
            WriteLogFormat(LOG_ERROR, L"Duplicate entry dropped : %s", entry.relativePath.c_str());
            continue;
        }
        distinctFolders.insert(FolderOfPath(entry.installedPath));
        distinctTempFolders.insert(FolderOfPath(entry.tempPath));
        entries.push_back(std::move(entry));
        patches.push_back(std::move(item.patches));
    }
    folders.assign(distinctFolders.begin(), distinctFolders.end());
    tempFolders.assign(distinctTempFolders.begin(), distinctTempFolders.end());
    return entries;
}

// Whether the release is offered to this install by its staged rollout (Rollout.h): every
// install without a Rollout or at 100, else those whose bucket is below it. A bucket that cannot
// be kept offers nothing below 100: drawn again at every run, the install would soon fall below
// any share.
bool IsReleaseOffered(const std::optional<std::string>& text, const std::wstring& installDir) {
    const Rollout rollout = ReadManifestRollout(text);
    if (rollout.malformed)
        WriteLogFormat(LOG_WARN,
                       L"Rollout not understood, the release is offered to no install : %s",
                       WideFromUtf8(ShownValue(*text)).c_str());
    if (rollout.percent >= kFullRollout)
        return true;
    const std::wstring path = UpdateBucketFile(installDir);
    int bucket = 0;
    const Outcome kept = LoadUpdateBucket(path, bucket);
    if (!kept) {
        WriteLogFormat(LOG_WARN,
                       L"Update bucket not kept, %s: the release of rollout %d is not offered to "
                       L"this install : %s",
                       kept.reason().c_str(), rollout.percent, path.c_str());
        return false;
    }
    if (IsOfferedTo(bucket, rollout))
        return true;
    WriteLogFormat(LOG_INFO, L"Release not offered to this install yet : bucket %d, rollout %d",
                   bucket, rollout.percent);
    return false;
}

// The removals the replacement step may apply: only a signed manifest's (anyone on the network
// path could have written an unsigned one, and Bin\QOVA.exe's MD5 is public), and none of a
// file that an entry of the same manifest names (the duplicate rule's comparison).
std::vector<UpdateRemoval> MakeRemovals(const std::vector<ManifestRemoval>& removals,
                                        bool signedManifest, const std::wstring& installDir,
                                        const std::set<std::wstring, FileNameOrder>& named) {
    std::vector<UpdateRemoval> kept;
    for (const ManifestRemoval& removal : removals) {
        UpdateRemoval entry;
        entry.installDir = installDir;
        entry.relativePath = WideFromUtf8(removal.path);
        entry.installedPath = installDir + entry.relativePath;
        entry.checksum = removal.checksum;
        if (!signedManifest) {
            WriteLogFormat(LOG_INFO, L"Remove ignored, the manifest is not signed : %s",
                           entry.relativePath.c_str());
            continue;
        }
        if (named.count(FullPathName(entry.installedPath))) {
            WriteLogFormat(LOG_INFO,
                           L"Remove ignored, an entry of the manifest names the file : %s",
                           entry.relativePath.c_str());
            continue;
        }
        kept.push_back(std::move(entry));
    }
    return kept;
}

constexpr wchar_t kOutOfMemoryRecord[] = L"Manifest not read, out of memory: nothing to update";

// The ERROR record of a manifest that did not come whole, or came but cannot be used; nothing
// is updated from it. A manifest half read would install half a release.
void LogUnusableManifest(const std::wstring& url, const Outcome& fetch, const Manifest& manifest) {
    switch (fetch.what()) {
    case Failure::None:
        break;
    case Failure::Stopped:
        // The run ended while the manifest's head was awaited: nothing waits for a record.
        return;
    case Failure::OutOfMemory:
        WriteLog(LOG_ERROR, kOutOfMemoryRecord);
        return;
    case Failure::CutShort:
    case Failure::TooLong:
    case Failure::TooSlow:
        WriteLog(LOG_ERROR, L"Manifest " + fetch.reason() + L": nothing to update");
        return;
    default:
        // Nothing listening, a 404, a proxy's 407, no head, a read that failed: said with the
        // URL as configured.
        WriteLogFormat(LOG_ERROR, L"Manifest not fetched : %s : %s", WithoutUserInfo(url).c_str(),
                       fetch.reason().c_str());
        return;
    }
    switch (manifest.status) {
    case ManifestStatus::RootNotClosed:
        if (!manifest.repeatedAttribute.empty())
            WriteLogFormat(LOG_ERROR,
                           L"Manifest not read, an element repeats its attribute %s: nothing to "
                           L"update",
                           WideFromUtf8(manifest.repeatedAttribute).c_str());
        else
            WriteLog(LOG_ERROR,
                     L"Manifest not read, its root element is not closed: nothing to update");
        return;
    case ManifestStatus::TooDeep:
        WriteLogFormat(LOG_ERROR,
                       L"Manifest not read, nested deeper than %d elements: nothing to "
                       L"update",
                       kMaxManifestDepth);
        return;
    case ManifestStatus::OutOfMemory:
        WriteLog(LOG_ERROR, kOutOfMemoryRecord);
        return;
    case ManifestStatus::Read:
    case ManifestStatus::NoRoot:
        break;
    }
}

} // namespace

CUpdateCheckThread::~CUpdateCheckThread() = default;

void CUpdateCheckThread::Run() {
    WriteLog(LOG_INFO, L"Thread Start");
    try {
        CheckFiles();
    } catch (const std::bad_alloc&) {
        // Out of memory while the entries were made or decided: as for a manifest that cannot
        // be read. The lists' memory is free again for the record.
        newFiles = {};
        tempFiles = {};
        removeFiles = {};
        WriteLog(LOG_ERROR, kOutOfMemoryRecord);
    }
    // The window has its own copy once a send returns: the lists go before the last message,
    // whose handler starts the download with a third copy of them.
    if (!newFiles.empty())
        SendMessageW(window, WM_CHECK_UPDATE_NEW_FILES, reinterpret_cast<WPARAM>(&newFiles), 0);
    std::vector<UpdateFileEntry>().swap(newFiles);
    if (!tempFiles.empty())
        SendMessageW(window, WM_CHECK_UPDATE_TEMP_FILES, reinterpret_cast<WPARAM>(&tempFiles), 0);
    std::vector<UpdateFileEntry>().swap(tempFiles);
    if (!removeFiles.empty())
        SendMessageW(window, WM_CHECK_UPDATE_REMOVE_FILES, reinterpret_cast<WPARAM>(&removeFiles),
                     0);
    std::vector<UpdateRemoval>().swap(removeFiles);
    SendMessageW(window, WM_CHECK_UPDATE_FINISH, static_cast<WPARAM>(sourceIndex), 0);
}

void CUpdateCheckThread::CheckFiles() {
    newFiles.clear();
    tempFiles.clear();
    removeFiles.clear();
    Outcome fetch;
    // A window that is gone has ended the run: its head is no longer awaited.
    std::string text = HttpGetText(manifestUrl, http, &fetch,
                                   [this] { return !window || IsWindow(window) != FALSE; });
    Manifest manifest = ReadManifest(text);
    if (manifest.status != ManifestStatus::Read) {
        LogUnusableManifest(manifestUrl, fetch, manifest);
        return;
    }
    const std::wstring statePath = SignatureStateFile(installDir);
    const ManifestTrust judged =
        CheckManifestTrust(text, manifest.serial, statePath, signatureRequired);
    if (!judged.accepted) {
        WriteLogFormat(LOG_ERROR, L"Manifest refused : %s", judged.problem.c_str());
        return;
    }
    // A release not offered yet is a manifest that offers nothing: the state remembers the
    // signature but not its Serial, so the same release is taken once its rollout rises, and the
    // release notes stay those of the release installed.
    const bool offered = IsReleaseOffered(manifest.rollout, installDir);
    const ManifestTrust trust = RememberManifest(judged, statePath, offered);
    if (!trust.accepted) {
        WriteLogFormat(LOG_ERROR, L"Manifest refused : %s", trust.problem.c_str());
        return;
    }
    // Nothing reads the text after its signature: its 16 MiB at the bound go before the entries
    // are made.
    std::string().swap(text);
    if (!offered)
        return;
    if (manifest.hasLog && !SaveUpdateLog(manifest.logText))
        WriteLogFormat(LOG_ERROR, L"UpdateLog.log not written (error %lu)",
                       static_cast<unsigned long>(GetLastError()));

    // The reader has already dropped items without Checksum or Path, paths the path rule
    // refuses and the names of the signature state and the update bucket (and paths under
    // them); the updater's item, when there is one, comes first.
    std::vector<std::wstring> folders, tempFolders;
    CRecordGuard guard(installDir);
    std::set<std::wstring, FileNameOrder> named;
    std::vector<std::vector<ManifestPatch>> patches;
    std::vector<UpdateFileEntry> entries = MakeEntries(manifest.items, installDir, tempDir, guard,
                                                       folders, tempFolders, named, patches);
    manifest.items = {};
    removeFiles = MakeRemovals(manifest.removals, trust.signedManifest, installDir, named);
    named = {};
    // What an installation cut short (a kill, a power loss) left beside its target.
    RemoveInstallLeftovers(folders);

    const std::vector<int> installed = JudgeInstalledCopies(entries, patches);
    newFiles.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        UpdateFileEntry& entry = entries[i];
        if (installed[i] == kInstalledCurrent)
            continue;
        // A download writes into its temporary path and, for a copy that may be resumed, into
        // its partial copy and record: a link planted at any of them must not lead it to a
        // record. Only the files to fetch or install are opened for this.
        const char* reached = guard.RecordAt(entry.tempPath);
        if (!reached && !WrittenInPlace(entry)) {
            reached = guard.RecordAt(PartialPath(entry));
            if (!reached)
                reached = guard.RecordAt(PartialRecordPath(entry));
        }
        if (reached) {
            LogRecordReached(reached, entry.relativePath);
            continue;
        }
        if (IsVerifiedCopy(entry)) {
            if (!entry.isUpdater)
                WriteLogFormat(LOG_INFO, L"CheckTempFile IN server : %s", entry.tempPath.c_str());
            tempFiles.push_back(std::move(entry));
            continue;
        }
        if (installed[i] >= 0)
            TakePatch(entry, patches[i][static_cast<size_t>(installed[i])]);
        if (entry.isUpdater)
            WriteLogFormat(LOG_INFO, L"CheckNewUpdater IN server : %s", entry.relativePath.c_str());
        else
            WriteLogFormat(LOG_INFO, L"CheckNewFile IN server : %s", entry.relativePath.c_str());
        newFiles.push_back(std::move(entry));
    }
    RemoveStalePartialCopies(tempFolders);
}

void CUpdateCheckThread::RemoveStalePartialCopies(const std::vector<std::wstring>& tempFolders) {
    const std::vector<std::wstring> found = FindPartialFiles(tempFolders);
    if (found.empty())
        return;
    // A partial copy stays only for an entry that is downloaded now, whose download decides
    // about it; a file of the release that merely ends in the suffix is no copy.
    std::set<std::wstring, FileNameOrder> keep;
    for (const UpdateFileEntry& entry : newFiles) {
        keep.insert(FullPathName(PartialPath(entry)));
        keep.insert(FullPathName(PartialRecordPath(entry)));
        keep.insert(FullPathName(entry.tempPath));
    }
    for (const UpdateFileEntry& entry : tempFiles)
        keep.insert(FullPathName(entry.tempPath));
    // Names found in a folder anyone may have written: a link among them is left, never
    // followed to what it points to.
    for (const std::wstring& file : found)
        if (!keep.count(FullPathName(file)))
            DeleteUnlessLinked(file);
}

bool CUpdateCheckThread::SaveUpdateLog(const std::string& text) {
    const std::wstring path = installDir + L"Bin\\UpdateLog.log";
    if (WriteWholeFile(path, text))
        return true;
    // The main program may hold the notes open to show them, sharing reading and writing: a
    // rename over an open file is refused, a write into it is not.
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        return false;
    return WriteFileInPlace(path, text);
}
