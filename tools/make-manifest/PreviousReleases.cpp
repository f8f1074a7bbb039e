/*
 * Reads the manifests of earlier releases and draws from them what a new release needs: which is
 * the newest, which files were dropped and must be removed from installs, and the bytes of an old
 * version to make or check a patch against. ReadPreviousManifest does the parsing, judges the
 * signature and builds the path index that ItemAt searches. Paths are compared by OpenedPathKey
 * throughout, so that two spellings with the same key count as one file. Failures come back as an
 * empty result with a phrase in `problem`.
 */
#include "tools/make-manifest/PreviousReleases.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Hashing.h"
#include "tools/make-manifest/ObjectStore.h"
#include "update/install/PatchFrame.h"
#include "update/manifest/AsciiText.h"
#include "update/manifest/ManifestSignature.h"
#include "update/manifest/OwnFiles.h"

#ifndef _WIN32
#include "tools/make-manifest/Signing.h"
#endif

#include <map>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace release_tool {

namespace {

// Null means that the manifest was read; any other result is the end of a sentence that the caller
// begins with the release's name.
const char* StatusProblem(ManifestStatus status) {
    switch (status) {
    case ManifestStatus::Read:
        return nullptr;
    case ManifestStatus::NoRoot:
        return "not a manifest: no XML element in it";
    case ManifestStatus::RootNotClosed:
        return "its root element is not closed, so the updater reads nothing of it";
    case ManifestStatus::TooDeep:
        return "its elements nest deeper than the updater reads";
    case ManifestStatus::OutOfMemory:
        return "out of memory while it was read";
    }
    return "not read";
}

} // namespace

const ManifestItem* PreviousRelease::ItemAt(const std::string& path) const {
    auto found = itemByPath.find(OpenedPathKey(path));
    // The pointer leads into this release's own manifest, so it lasts only as long as the release
    // does and its items are not changed. The index holds positions, not pointers, and so stays
    // right when the release is copied or moved.
    return found == itemByPath.end() ? nullptr : &manifest.items[found->second];
}

std::optional<PreviousRelease>
ReadPreviousRelease(const std::string& name, const TrustAnchors* anchors, std::string& problem) {
    const std::string shown = "--previous " + Quote(name) + ": ";
    std::string why;
    // The size limit keeps a wrongly named, huge file from being read whole.
    const std::optional<std::string> xml = ReadFileUpTo(FromUtf8(name), kManifestLimit, why);
    if (!xml) {
        problem = shown + why;
        return std::nullopt;
    }
    return ReadPreviousManifest(name, *xml, anchors, shown, problem);
}

std::optional<PreviousRelease> ReadPreviousManifest(const std::string& name, const std::string& xml,
                                                    const TrustAnchors* anchors,
                                                    const std::string& shown,
                                                    std::string& problem) {
    PreviousRelease release;
    release.name = name;
    release.manifest = ReadManifest(xml);
    if (const char* status = StatusProblem(release.manifest.status)) {
        problem = shown + status;
        return std::nullopt;
    }
    // The signature is looked for in the raw text, not in the parsed manifest, because it covers
    // exact bytes. A missing, malformed or unverified signature does not fail the read: the result
    // is recorded in the release, and the caller decides what it needs.
    const ManifestSignature signature = FindManifestSignature(xml);
    // The serial is noted when a signature is present, before it is verified. Whether it verified
    // is told by `signer`, which is set only further down.
    if (signature.form == ManifestSignature::Form::Present && release.manifest.serial)
        release.signedSerial = ReadManifestSerial(*release.manifest.serial);
    if (signature.form == ManifestSignature::Form::Malformed)
        release.signatureProblem = signature.problem;
#ifndef _WIN32
    if (signature.form == ManifestSignature::Form::Present) {
        const SignatureVerdict verdict =
            VerifyManifestSignature(xml.substr(0, signature.signedLength), signature.der, anchors);
        // Without anchors a valid signature by a self-signed certificate proves nothing about who
        // signed, so it is recorded as a problem. With anchors the verdict was reached against
        // them, and a valid one is enough.
        if (verdict.valid && (anchors || !verdict.selfSigned))
            release.signer = ReleaseSigner{verdict.signer, verdict.signerDer};
        else
            release.signatureProblem =
                verdict.valid ? "signed by " + verdict.signer + ", a self-signed certificate"
                              : verdict.problem;
    }
#else
    (void)anchors;
    if (signature.form == ManifestSignature::Form::Present)
        release.signatureProblem = "this Windows build cannot verify signatures";
#endif
    // emplace keeps the first entry when two items have the same path key, so ItemAt finds the
    // earlier one.
    for (std::size_t i = 0; i < release.manifest.items.size(); ++i)
        release.itemByPath.emplace(OpenedPathKey(release.manifest.items[i].path), i);
    return release;
}

// Compares signed serials only. With >= the later of two equal ones wins: serials 5, 7, 7 give
// index 2. When no release has a signed serial, the last in the list is taken, so the list must
// hold at least one release.
std::size_t NewestRelease(const std::vector<PreviousRelease>& releases) {
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < releases.size(); ++i)
        if (releases[i].signedSerial &&
            (!newest || *releases[i].signedSerial >= *releases[*newest].signedSerial))
            newest = i;
    return newest ? *newest : releases.size() - 1;
}

// Collects path and checksum pairs from the earlier releases' files and from their Removes, so
// that an install that skipped releases still loses files dropped long ago. `kept` and `carried`
// are added to, not cleared. Each entry of `carried` is also in the returned list.
std::vector<ManifestRemoval> DroppedFiles(const std::vector<PreviousRelease>& previous,
                                          const std::vector<ManifestItem>& items,
                                          std::vector<std::string>& kept,
                                          std::vector<ManifestRemoval>& carried) {
    std::set<std::string> present;
    for (const ManifestItem& item : items)
        present.insert(OpenedPathKey(item.path));
    // By path key, in the order first met: the Removes of that path, each checksum once.
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::pair<ManifestRemoval, bool>>> byPath; // bool: carried
    std::set<std::string> keptKeys;
    auto add = [&](const std::string& path, const std::string& checksum, bool fromRemove) {
        const std::string key = OpenedPathKey(path);
        // A path that the new release has again gets no Remove, whatever its old checksum was.
        if (present.count(key))
            return;
        if (NamesKeptFile(path)) {
            // A file the updater never removes is told once per path, and only when a release
            // listed it as a file; an old Remove of it is passed over in silence.
            if (!fromRemove && keptKeys.insert(key).second)
                kept.push_back(path);
            return;
        }
        // Made by the rules the updater reads a Remove by, so that it keeps every one written.
        ManifestRemovalAttributes attributes;
        attributes.path = path.c_str();
        attributes.checksum = checksum.c_str();
        ManifestRemoval removal;
        std::string dropReason;
        if (!MakeManifestRemoval(attributes, removal, dropReason))
            return;
        // The path is entered only after a valid Remove was made, so `order` holds no path without
        // one.
        auto [found, added] = byPath.try_emplace(key);
        if (added)
            order.push_back(key);
        for (auto& [known, onlyCarried] : found->second)
            if (EqualsIgnoringAsciiCase(known.checksum, checksum)) {
                // The mark stays true only while every mention is a Remove. If one release lists
                // the file and another removes the same checksum, true and false give false: the
                // drop is seen directly and is not reported as carried over.
                onlyCarried = onlyCarried && fromRemove;
                return;
            }
        found->second.emplace_back(std::move(removal), fromRemove);
    };
    for (const PreviousRelease& release : previous) {
        for (const ManifestItem& old : release.manifest.items)
            add(old.path, old.checksum, false);
        for (const ManifestRemoval& old : release.manifest.removals)
            add(old.path, old.checksum, true);
    }
    std::vector<ManifestRemoval> removals;
    for (const std::string& key : order)
        for (auto& [removal, onlyCarried] : byPath[key]) {
            // The copy has to be made before the move on the next statement empties `removal`.
            if (onlyCarried)
                carried.push_back(removal);
            removals.push_back(std::move(removal));
        }
    return removals;
}

// Writes to standard error, which leaves standard output free for the manifest. The count includes
// the Removes carried over.
void TellRemovals(const std::vector<ManifestRemoval>& removals,
                  const std::vector<std::string>& kept, const std::vector<ManifestRemoval>& carried,
                  bool signedManifest) {
    for (const std::string& path : kept)
        Say(stderr, "make-manifest: " + Quote(path) +
                        ": dropped, but the updater never removes it: no Remove");
    for (const ManifestRemoval& removal : carried)
        Say(stderr, "make-manifest: Remove " + Quote(removal.path) + " " + removal.checksum +
                        ": carried over from an earlier release");
    if (!removals.empty())
        Say(stderr, "make-manifest: " + std::to_string(removals.size()) + " Remove element" +
                        (removals.size() == 1 ? "" : "s") +
                        (signedManifest ? ""
                                        : "; the updater applies them only from a signed "
                                          "manifest (--sign)"));
}

// The Sha256 takes precedence over the Url. It is lowered because object names are in lower case
// and a file system may tell the cases apart.
std::string ObjectNameOfItem(const ManifestItem& item) {
    // The reader keeps only a Sha256 of 64 hexadecimal digits.
    return item.sha256.empty() ? ObjectNameInUrl(item.url) : LowerAscii(item.sha256);
}

// `objectName` is set before the first test, so the caller can name the object even when the read
// fails; it is empty when the entry names none.
std::optional<std::string> ReadOldVersion(const fs::path& objects, const ManifestItem& item,
                                          std::string& objectName, std::string& problem) {
    objectName = ObjectNameOfItem(item);
    if (objectName.empty()) {
        problem = "its entry has no Sha256, and its Url names no object of the content-addressed "
                  "layout";
        return std::nullopt;
    }
    const std::optional<unsigned long long> size = ObjectSize(objects, objectName, problem);
    if (!size)
        return std::nullopt;
    // The size is asked for first so that too large a file is refused without loading it. The
    // message spells the limit out, so it has to change together with the constant.
    if (*size > kMaxPatchedFileBytes) {
        problem = "it is larger than 256 MiB, and the updater applies no patch to so large a file";
        return std::nullopt;
    }
    std::string why;
    const std::string shown = ShownObject(objectName);
    // The limit is given again because the file may have grown since its size was read.
    std::optional<std::string> bytes =
        ReadFileUpTo(ObjectLocation(objects, objectName), kMaxPatchedFileBytes, why);
    if (!bytes) {
        problem = shown + " " + why;
        return std::nullopt;
    }
    const std::optional<FileDigest> digest = DigestOf(*bytes);
    if (!digest) {
        problem = shown + " cannot be hashed";
        return std::nullopt;
    }
    // One pass of hashing gives both digests. The SHA-256 shows that the object is undamaged; the
    // MD5 below shows that it is the version this entry means, since a Patch names its old version
    // by MD5.
    if (!HoldsItsName(objectName, digest->sha256, problem))
        return std::nullopt;
    if (!EqualsIgnoringAsciiCase(digest->md5, item.checksum)) {
        problem = shown + " has the MD5 " + digest->md5 + ", not the entry's Checksum " +
                  Quote(item.checksum);
        return std::nullopt;
    }
    return bytes;
}

} // namespace release_tool
