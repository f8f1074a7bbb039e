#pragma once
// The copy of a download in progress: an entry is fetched into "<tempPath>.partial", beside its
// record "<tempPath>.partial.record" (DownloadResume.h), and moved to tempPath only once it is
// whole; only then is it verified, and only a verified copy at tempPath is ever installed. A
// run that stops or is killed leaves the two behind, and the next run's download resumes the
// copy when the record names the entry's URL and length; the check removes those of entries it
// will not download. A copy too small to get a record is written under tempPath at once
// (UpdateThread.cpp): it is verified like any other before it is taken.

#include "base/FilePath.h"
#include "update/net/DownloadResume.h"
#include "update/UpdateTypes.h"

#include <set>
#include <string>
#include <vector>

constexpr wchar_t kPartialSuffix[] = L".partial";
constexpr wchar_t kPartialRecordSuffix[] = L".partial.record";

// The copy and its record, beside the file as Windows opens tempPath (FullPathName).
std::wstring PartialPath(const UpdateFileEntry& entry);
std::wstring PartialRecordPath(const UpdateFileEntry& entry);

// Whether the entry is too small ever to be resumed (it would get no record): its copy is then
// written under tempPath at once, since nothing could go on from it, and under Wine the move
// from its partial name costs more than the transfer of a few KiB.
inline bool WrittenInPlace(const UpdateFileEntry& entry) {
    return entry.size > 0 && static_cast<std::uint64_t>(entry.size) < kMinRecordedBytes;
}

// What the download of the entry starts from: the copy a run left, when its record is whole
// and names the entry's URL and (when the entry gives one) its Size, its length is within
// maxBytes and the copy is no longer than it; then `kept` is the copy's size. A record that
// does not is deleted with its copy; a copy without a record is left to be written over. The
// record's path and whether the URL names its content are filled in either way.
DownloadResume ResumeForEntry(const UpdateFileEntry& entry, unsigned long long maxBytes);

// Deletes the copy and its record.
void DeletePartialCopy(const UpdateFileEntry& entry);

// The files in each of the folders (give each once) whose names end in kPartialSuffix,
// kPartialRecordSuffix or kPatchSuffix (a patch a stopped run was fetching, never resumed),
// letter case ignored: two listings per folder.
std::vector<std::wstring> FindPartialFiles(const std::vector<std::wstring>& folders);

// The files of some folders as one listing each found them, so that the download asks after a
// file (under Wine every question is a few round trips to the wine server) only when a listing
// saw one of that name.
class CFolderListing {
public:
    // Lists each of the folders (give each once).
    explicit CFolderListing(const std::vector<std::wstring>& folders);
    // Whether the listing saw the file, by its long or its short name, letter case ignored. A
    // path spelled otherwise than its folder was (a trailing dot inside it, say) is not seen:
    // the caller must take "not seen" as "maybe not there".
    bool Has(const std::wstring& path) const;

private:
    std::set<std::wstring, FileNameOrder> files_;
};