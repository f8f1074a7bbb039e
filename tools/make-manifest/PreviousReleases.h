#pragma once
// The releases before a new one (--previous): their manifests as the updater reads them, which of
// them is the newest, what each had at a path, what the new release dropped, and the old
// versions of its files in the objects folder. A previous manifest is outside input, like any
// manifest: it is read bounded, by the updater's own reader, and only what that reader keeps is
// used (so every path has passed the path rule). Portable: no Windows header.

#include "update/manifest/ManifestReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace release_tool {

struct TrustAnchors;

// The signer of a manifest whose signature verified: the subject as text and as DER, which the
// updater compares.
struct ReleaseSigner {
    std::string subject, der;
};

struct PreviousRelease {
    std::string name; // as given on the command line
    Manifest manifest;
    // The Serial of a manifest that carries a signature comment; nothing for any other.
    std::optional<std::uint64_t> signedSerial;
    // For a manifest that carries a signature: its signer when the signature verifies by the
    // updater's rules (native build only), else why not.
    std::optional<ReleaseSigner> signer;
    std::string signatureProblem;
    // OpenedPathKey of each item's path -> the item's index; the first item of a path only, as
    // the updater keeps the first of two entries for one file.
    std::map<std::string, std::size_t> itemByPath;

    // The item for the file that `path` opens, or null.
    const ManifestItem* ItemAt(const std::string& path) const;
};

// The manifest file `name`; nothing, with `problem` saying why, when it cannot be read, is
// longer than the updater reads, or is not a manifest the updater reads (a root that is not
// closed, say). A signature is verified with the roots of `anchors` (null: every rule that needs
// no root).
std::optional<PreviousRelease>
ReadPreviousRelease(const std::string& name, const TrustAnchors* anchors, std::string& problem);
// The same for a manifest's bytes read already; `shown` starts a problem ("--previous \"x\": ").
std::optional<PreviousRelease> ReadPreviousManifest(const std::string& name, const std::string& xml,
                                                    const TrustAnchors* anchors,
                                                    const std::string& shown, std::string& problem);

// The index of the newest release: of those that carry a signature and a Serial, the one of the
// highest Serial (of equal ones, the later given); when none does, the last given. A release
// once signed is never followed by an unsigned one (an install that accepted a signed manifest
// refuses unsigned ones), so a signed release is newer than every unsigned one.
std::size_t NewestRelease(const std::vector<PreviousRelease>& releases);

// The Removes of a release made after `previous`, so that an install of any of them ends with
// exactly the new release's files: for every path that one of them listed and no item of `items`
// opens, one Remove for each distinct checksum the path ever had in them (an install that
// skipped releases has one of those copies); and every Remove of theirs whose path no item opens
// again, which reaches the installs of releases before them. Paths are compared as the updater
// opens them (OpenedPathKey), checksums ignoring letter case. Grouped by path, in the order of
// `previous` and of each manifest. A file the updater keeps (Bin\Updater.exe, the main program,
// its settings, state and log: OwnFiles.h) gets none; its path goes to `kept`. `carried` gets
// the Removes that only an earlier Remove gave.
std::vector<ManifestRemoval> DroppedFiles(const std::vector<PreviousRelease>& previous,
                                          const std::vector<ManifestItem>& items,
                                          std::vector<std::string>& kept,
                                          std::vector<ManifestRemoval>& carried);

// On standard error: each file the updater keeps that gets no Remove, each Remove carried over
// from an earlier manifest, how many there are, and, for a manifest that is not signed, that
// the updater ignores them.
void TellRemovals(const std::vector<ManifestRemoval>& removals,
                  const std::vector<std::string>& kept, const std::vector<ManifestRemoval>& carried,
                  bool signedManifest);

// The name of the object that holds an item's bytes: its Sha256 in lower case, else the object
// that its Url names in the content-addressed layout; empty when neither.
std::string ObjectNameOfItem(const ManifestItem& item);

// An old version of a file: the object of `item` (ObjectNameOfItem), read whole and checked
// to hold the bytes of its name and the item's Checksum. Nothing, with `problem` a phrase
// saying why ("its object \"ab/ab...\" is not in the objects folder"), when there is no such
// object, it does not hold them, or it is larger than the updater applies a patch to.
// `objectName` gets the object's name when there is one.
std::optional<std::string> ReadOldVersion(const std::filesystem::path& objects,
                                          const ManifestItem& item, std::string& objectName,
                                          std::string& problem);

} // namespace release_tool
