#pragma once
// The updater's own files in an install, which no manifest may replace or make a folder of, and
// the number its signature state remembers. Shared by the manifest's reader, the release tool,
// the trust checks and the install lock without pulling in the rest of either side. Portable.

#include <cstdint>
#include <optional>
#include <string>

// Relative to the install folder. The signature state: the install's memory of the signatures
// it accepted. The update bucket: the install's share of a staged rollout, drawn once. The lock
// record: the process id of the run that holds the install lock (the install lock keeps its own
// wide copy of the name, which a test holds equal).
constexpr char kSignatureStatePath[] = "Bin\\SignatureState.dat";
constexpr char kUpdateBucketPath[] = "Bin\\UpdateBucket.dat";
constexpr char kInstallLockRecordPath[] = "Bin\\UpdaterLock.dat";
// The updater's own executable: the manifest's Updater entry (the hand-off expects exactly this
// path), whose signer is the publisher's.
constexpr char kUpdaterPath[] = "Bin\\Updater.exe";

// Whether a manifest Path opens that file, or something under a folder of that name, as
// Windows would open it: either separator, empty and "." segments, trailing dots and blanks of
// a segment, ASCII letter case.
bool NamesSignatureState(const std::string& utf8Path);
bool NamesUpdateBucket(const std::string& utf8Path);
bool NamesInstallLockRecord(const std::string& utf8Path);

// The files that a manifest's Remove never deletes, relative to the install folder: the
// updater, its hand-off copy, the main program, the settings, the signature state, the update
// bucket, the lock record and the release notes; and everything under the diagnostic log's
// folder.
constexpr const char* kKeptFiles[] = {
    kUpdaterPath,        "Bin\\New Updater.exe", "Bin\\QOVA.exe",        "Bin\\Config.ini",
    kSignatureStatePath, kUpdateBucketPath,      kInstallLockRecordPath, "Bin\\UpdateLog.log"};
constexpr char kLogFolderPath[] = "Bin\\log";
// Whether a path opens one of kKeptFiles, or anything under one of them or under
// kLogFolderPath, compared as NamesSignatureState compares.
bool NamesKeptFile(const std::string& utf8Path);

// The root's Serial: a decimal number of digits only, at most 2^64 - 1; nothing otherwise.
std::optional<std::uint64_t> ReadManifestSerial(const std::string& text);
