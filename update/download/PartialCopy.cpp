#include "update/download/PartialCopy.h"

#include "base/FilePath.h"
#include "base/UniqueHandle.h"
#include "update/download/PatchedCopy.h"

#include <windows.h>

#include <iterator>

namespace {

template <size_t N> bool EndsWith(const std::wstring& name, const wchar_t (&suffix)[N]) {
    const size_t length = N - 1;
    return name.size() > length && SameFileName(name.substr(name.size() - length), suffix);
}

} // namespace

// A suffix goes after the name as Windows opens it: "x.exe/." names x.exe, and
// "x.exe/..partial" would name a file in a folder x.exe.
std::wstring PartialPath(const UpdateFileEntry& entry) {
    return FullPathName(entry.tempPath) + kPartialSuffix;
}

std::wstring PartialRecordPath(const UpdateFileEntry& entry) {
    return FullPathName(entry.tempPath) + kPartialRecordSuffix;
}

// What a run left may be a link planted in UpdateTemp\: it is left, never followed.
void DeletePartialCopy(const UpdateFileEntry& entry) {
    DeleteUnlessLinked(PartialPath(entry));
    DeleteUnlessLinked(PartialRecordPath(entry));
}

DownloadResume ResumeForEntry(const UpdateFileEntry& entry, unsigned long long maxBytes) {
    DownloadResume resume;
    resume.contentAddressed = IsContentAddressedUrl(entry.url, entry.sha256);
    resume.recordPath = PartialRecordPath(entry);
    ResumeRecord record;
    if (!ReadResumeRecord(resume.recordPath, record)) {
        // Without a record a copy is never resumed: the first whole answer writes over it, and
        // the check removes it once no download owns it.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            DeletePartialCopy(entry);
        return resume;
    }
    WIN32_FILE_ATTRIBUTE_DATA copy{};
    const bool hasCopy =
        GetFileAttributesExW(PartialPath(entry).c_str(), GetFileExInfoStandard, &copy) &&
        !(copy.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const std::uint64_t size =
        (static_cast<std::uint64_t>(copy.nFileSizeHigh) << 32) | copy.nFileSizeLow;
    // Only the bytes of the very URL the entry names, of the very length it states: anything
    // else is another file now.
    if (hasCopy && size > 0 && record.url == entry.url &&
        (entry.size <= 0 || record.length == static_cast<std::uint64_t>(entry.size)) &&
        record.length <= maxBytes && size <= record.length &&
        (!record.validator.empty() || resume.contentAddressed)) {
        resume.validator = record.validator;
        resume.lengthKnown = true;
        resume.total = record.length;
        resume.kept = size;
        resume.recorded = true;
        return resume;
    }
    DeletePartialCopy(entry);
    return resume;
}

std::vector<std::wstring> FindPartialFiles(const std::vector<std::wstring>& folders) {
    std::vector<std::wstring> files;
    const std::wstring patterns[] = {std::wstring(L"*") + kPartialSuffix + L"*",
                                     std::wstring(L"*") + kPatchSuffix};
    for (const std::wstring& folder : folders) {
        const std::wstring prefix =
            folder.empty() || folder.back() == L'\\' ? folder : folder + L'\\';
        for (const std::wstring& pattern : patterns) {
            WIN32_FIND_DATAW found{};
            UniqueFindHandle search(FindFirstFileExW((prefix + pattern).c_str(), FindExInfoBasic,
                                                     &found, FindExSearchNameMatch, nullptr,
                                                     FIND_FIRST_EX_LARGE_FETCH));
            if (!search)
                continue;
            do {
                // The patterns also meet short names and longer suffixes; only the long name
                // counts.
                const std::wstring name = found.cFileName;
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    (EndsWith(name, kPartialSuffix) || EndsWith(name, kPartialRecordSuffix) ||
                     EndsWith(name, kPatchSuffix)))
                    files.push_back(prefix + name);
            } while (FindNextFileW(search.get(), &found));
        }
    }
    return files;
}

CFolderListing::CFolderListing(const std::vector<std::wstring>& folders) {
    for (const std::wstring& folder : folders) {
        if (folder.empty())
            continue;
        const std::wstring prefix = FullPathName(folder) + L'\\';
        WIN32_FIND_DATAW found{};
        UniqueFindHandle search(FindFirstFileExW((prefix + L"*").c_str(), FindExInfoStandard,
                                                 &found, FindExSearchNameMatch, nullptr,
                                                 FIND_FIRST_EX_LARGE_FETCH));
        if (!search)
            continue;
        do {
            files_.insert(prefix + found.cFileName);
            if (found.cAlternateFileName[0])
                files_.insert(prefix + found.cAlternateFileName);
        } while (FindNextFileW(search.get(), &found));
    }
}

bool CFolderListing::Has(const std::wstring& path) const {
    return files_.count(FullPathName(path)) > 0;
}
