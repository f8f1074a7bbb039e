#pragma once
// The pieces of a path the workers need.

#include <windows.h>

#include <optional>
#include <string>

// The file name with extension of a path: "C:\Apps\IM\Bin\QOVA.exe" gives "QOVA.exe".
std::wstring GetFileNameFromPath(const std::wstring& path);

// The folder to create before a file is written: up to the path's last backslash or slash,
// trailing separators removed, every slash turned into a backslash (the folder creation splits
// the chain at backslashes only); empty when the path has neither.
std::wstring FolderOfPath(const std::wstring& path);

// The path as Windows opens it (GetFullPathNameW): separators as backslashes, "." and ".."
// segments resolved, trailing dots and blanks of the last name removed. The path itself when
// it cannot be spelled out.
std::wstring FullPathName(const std::wstring& path);

// FullPathName in its long form (GetLongPathNameW), so that a short name and its long name give
// one spelling; the full form when the file does not exist.
std::wstring LongFullPathName(const std::wstring& path);

// The full path of the running executable, never cut (a cut path would name another folder);
// empty when it cannot be read.
std::wstring RunningProgramPath();

// Names and paths compared as the file system compares them: ordinal, letter case ignored
// (CompareStringOrdinal). SameFileName is FileNameOrder's equality.
bool SameFileName(const std::wstring& a, const std::wstring& b);
struct FileNameOrder {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// What a path opens, as the file system tells files apart (volume and file index): links,
// junctions, short names and hard links of one file give one identity.
struct FileId {
    unsigned long volume = 0, high = 0, low = 0;
    bool operator==(const FileId& other) const {
        return volume == other.volume && high == other.high && low == other.low;
    }
};
FileId FileIdOf(const BY_HANDLE_FILE_INFORMATION& info);
// The identity of what the path opens, a folder included; nothing when it opens nothing. No
// access is asked for, so no sharing stands in the way.
std::optional<FileId> IdentifyFile(const std::wstring& path);

// Whether the open file is reached at `path` itself: no link or junction lies on the way (its
// final path is the path as Windows opens it). Under Wine a link shows no reparse attribute;
// its final path still tells. False when it cannot be read, and for any spelling other than
// the full path's (a short name, say).
bool IsReachedAt(HANDLE file, const std::wstring& path);
// IsReachedAt, and the file has no other name (hard link).
bool IsOnlyNameOf(HANDLE file, const std::wstring& path);

// Deletes the name `path` unless a link lies on the way (IsReachedAt); a link is left. Under
// Wine a delete of a Linux link, by name or through a handle, deletes the file it points to.
// A hard link's name goes, which leaves its other names. False when nothing was deleted.
bool DeleteUnlessLinked(const std::wstring& path);
