#pragma once
// Checking a release's patches as the updater will apply them: each Patch's object is in the
// objects folder, of its Size and Sha256, and decodes, by the updater's own rules
// (update/install/PatchFrame.h), against the old version it starts from into the bytes of the
// entry's Size, Checksum and Sha256. A Patch names its old version by MD5 only (From); the old
// version's object is found through the previous releases' manifests (--previous), where an
// entry of the same path with that Checksum gives its Sha256. Both builds: the native one
// decodes with Debian's libzstd, the Windows one with the updater's own decoder. Portable: no
// Windows header.

#include "tools/make-manifest/PreviousReleases.h"
#include "update/install/PatchFrame.h"
#include "update/manifest/ManifestReader.h"

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace release_tool {

// What a patch decodes to.
struct DecodedPatch {
    PatchFailure failure = PatchFailure::None; // None, PatchUnreadable, OutOfMemory or a frame's
    std::string detail;
    unsigned long long size = 0;
    std::string md5, sha256; // of the bytes it gives, when it decoded
};

// Decodes the patch read from `patch` against `reference`, the old version, by the updater's
// rules (DecodePatchFrame); `expectedSize` is the entry's Size (0 when it has none). The new
// version is decoded into one buffer of its size, as the updater decodes into its output, and
// hashed: memory is the reference, the new version and a piece of the patch.
DecodedPatch DecodePatch(std::istream& patch, const std::string& reference,
                         unsigned long long expectedSize);

// The failure in words ("the patch does not decode: Corrupted block detected").
std::string DescribeDecodedPatch(const DecodedPatch& decoded);

// Every Patch of the manifest against the objects folder and the previous releases, one line
// for each problem. A Patch whose old version no previous release lists is a problem: it cannot
// be decoded.
std::vector<std::string> CheckPatches(const Manifest& manifest,
                                      const std::filesystem::path& objects,
                                      const std::vector<PreviousRelease>& previous, bool quiet);

} // namespace release_tool
