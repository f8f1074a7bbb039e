/*
 * Tells whether a manifest path reaches one of the updater's own files, and parses the serial
 * number. Each of the path tests hands its fixed paths to OpensOrIsUnder, which compares whole
 * segments from the front.
 */
#include "update/manifest/OwnFiles.h"

#include "update/manifest/AsciiText.h"

#include <cstddef>
#include <vector>

namespace {

// A path under the file counts as well: writing it would make a folder in the file's place.
bool OpensOrIsUnder(const std::string& utf8Path, const char* ownPath) {
    const std::vector<std::string_view> path = OpenedSegments(utf8Path);
    const std::vector<std::string_view> own = OpenedSegments(ownPath);
    // A path with fewer segments can only be a folder above: "Bin" does not match "Bin\log", but
    // "Bin\log\x" does.
    if (path.size() < own.size())
        return false;
    for (std::size_t i = 0; i < own.size(); ++i)
        if (!EqualsIgnoringAsciiCase(path[i], own[i]))
            return false;
    return true;
}

} // namespace

bool NamesSignatureState(const std::string& utf8Path) {
    return OpensOrIsUnder(utf8Path, kSignatureStatePath);
}

bool NamesUpdateBucket(const std::string& utf8Path) {
    return OpensOrIsUnder(utf8Path, kUpdateBucketPath);
}

bool NamesInstallLockRecord(const std::string& utf8Path) {
    return OpensOrIsUnder(utf8Path, kInstallLockRecordPath);
}

bool NamesKeptFile(const std::string& utf8Path) {
    for (const char* kept : kKeptFiles)
        if (OpensOrIsUnder(utf8Path, kept))
            return true;
    return OpensOrIsUnder(utf8Path, kLogFolderPath);
}

std::optional<std::uint64_t> ReadManifestSerial(const std::string& text) {
    // Without this, an empty text would skip the loop and count as serial 0.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still
        // fits, a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
