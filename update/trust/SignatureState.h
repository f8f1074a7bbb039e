#pragma once
// The install's memory of the manifest signatures it has accepted, kept in Bin\SignatureState.dat
// (kSignatureStatePath): whether a verified signature was seen, after which an unsigned manifest
// is refused, and the highest Serial accepted, below which a signed manifest is refused. Text
// lines "SignatureSeen=0|1" and "Serial=N" (the second only once a serial was accepted), each
// ended by CR LF. Written whole to a temporary file, flushed, and moved over the old one, so a
// reader finds the old state or the new one, never a part.

#include "base/FilePath.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct SignatureState {
    bool signatureSeen = false;
    std::optional<std::uint64_t> serial;

    bool operator==(const SignatureState& other) const {
        return signatureSeen == other.signatureSeen && serial == other.serial;
    }
};

std::string FormatSignatureState(const SignatureState& state);
// Nothing when the text is not what FormatSignatureState writes.
std::optional<SignatureState> ParseSignatureState(const std::string& text);

// The state file of the install folder (with its trailing backslash).
std::wstring SignatureStateFile(const std::wstring& installDir);

// A missing file is the state of an install that has seen no signature; a file that cannot be
// read or is not in the form above gives nothing.
std::optional<SignatureState> LoadSignatureState(const std::wstring& path);
// Written whole or not at all (WriteWholeFile).
bool SaveSignatureState(const std::wstring& path, const SignatureState& state);

// Where the check's entries would really write, judged by the files and folders that already
// exist on their way rather than by the spelling of their paths, which ManifestReader has judged
// already (NamesSignatureState, NamesUpdateBucket). The guarded records are the updater's own
// files in Bin\ that no entry may replace: the signature state and the update bucket
// (kGuardedRecords). A path reaches a record when its deepest existing folder is the record
// itself (the path goes on under it), or is the records' folder, whatever way leads there (a
// link, a junction, a short name, "Bin.\"), and the next segment is the record's name as the
// file system compares names, or opens the existing record (a short name, a letter the file
// system folds). Files are compared by volume and file index. Each folder is opened once for
// all the entries, and a file only where it may be a record, so the check of a large install
// opens little more.
class CRecordGuard {
public:
    explicit CRecordGuard(const std::wstring& installDir);

    // The record (its path relative to the install folder, kSignatureStatePath or
    // kUpdateBucketPath) that writing the file baseDir + relativePath, or making its folders,
    // would write or take the place of; null when none. baseDir is the install folder or
    // UpdateTemp\, with its trailing backslash; the walk goes no higher than it.
    const char* Reaches(const std::wstring& baseDir, const std::wstring& relativePath);
    // The record that an existing file is under another name or through a link, or null: a
    // download writes into its temporary path in place.
    const char* RecordAt(const std::wstring& path) const;

private:
    struct Record {
        const char* relativePath;
        std::wstring name; // in the records' folder
        std::optional<FileId> id;
    };

    const std::optional<FileId>& Folder(const std::wstring& prefix);

    std::vector<Record> records_;
    std::optional<FileId> recordsFolder_;
    std::map<std::wstring, std::optional<FileId>> folders_;
};
