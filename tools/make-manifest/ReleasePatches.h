#pragma once
// The patches of a release: for every file whose path a previous release listed with other
// bytes, a patch straight from each distinct old version to the new one, so that an install
// several releases behind fetches one small patch, not a chain. A patch is what
// `zstd --patch-from=OLD NEW` writes: one Zstandard frame of the new file with the whole old
// file as its reference prefix, the new size in its header, a checksum, a window that reaches
// from the end of the new file back to the start of the old one, and long-distance matching
// where the level's own search would not reach that far. It is decoded again by the updater's
// rules before it is kept, stored as an object, and listed only when it is smaller than half the
// file. Native build only: the encoder is Debian's libzstd.

#include "tools/make-manifest/PreviousReleases.h"
#include "tools/make-manifest/ReleaseWalk.h"
#include "update/manifest/ManifestReader.h"

#include <filesystem>
#include <string>
#include <vector>

namespace release_tool {

constexpr int kDefaultPatchLevel = 19;

struct PatchSettings {
    std::filesystem::path objects;
    std::string urlBase;
    int level = kDefaultPatchLevel;
    bool quiet = false;
};

// Adds the Patch elements to `items`, whose files `files` holds, from the old versions in
// `previous`, storing each patch in the objects folder. An old version that cannot be had (no
// Sha256, its object missing or damaged, larger than 256 MiB) gets no patch and a note on
// standard error. False, with `problem`, when a file changed while the tool ran, a patch cannot
// be made or stored, or does not decode to its file.
bool AddPatches(std::vector<ManifestItem>& items, const std::vector<ReleaseFile>& files,
                const std::vector<PreviousRelease>& previous, const PatchSettings& settings,
                std::string& problem);

} // namespace release_tool
