// libFuzzer target for the manifest reader, the part of the updater that reads what a server
// sends. Beyond the sanitizers' own checks it holds the reader to its promises: it reads what
// TinyXML's whole document holds (the release tool's reading), nothing at all unless the root is
// closed, every item and removal keeps the path rule, no item names the signature state or the
// update bucket, no removal names a file the updater keeps, the Updater item can only come first,
// a Rollout reads as a share from 0 to 100 (0 when malformed), sizes stay 32-bit, a Sha256 kept is
// well formed, and what the writer makes of the items and removals reads back to the same. The
// signature's locator is held to its own: a signature found covers a prefix of the text, and the
// tool's comment for it, put after that prefix, is found again the same.

#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"
#include "update/manifest/ManifestSignature.h"
#include "update/manifest/ManifestWriter.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/PathRule.h"
#include "update/manifest/Rollout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "manifest reader broke a promise: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

// What the writer can express: UTF-8 values, and a Log text with something besides white
// space (the parser keeps no other text; "&#0;x" reads as a Log of no characters).
bool Writable(const Manifest& manifest) {
    if (manifest.rollout && !IsValidUtf8Text(*manifest.rollout))
        return false;
    if (manifest.hasLog && (!IsValidUtf8Text(manifest.logText) ||
                            manifest.logText.find_first_not_of(" \t\n\v\f\r") == std::string::npos))
        return false;
    for (const ManifestItem& item : manifest.items) {
        if (!IsValidUtf8Text(item.path) || !IsValidUtf8Text(item.url) ||
            !IsValidUtf8Text(item.checksum))
            return false;
        for (const ManifestPatch& patch : item.patches)
            if (!IsValidUtf8Text(patch.from) || !IsValidUtf8Text(patch.url))
                return false;
    }
    for (const ManifestRemoval& removal : manifest.removals)
        if (!IsValidUtf8Text(removal.path) || !IsValidUtf8Text(removal.checksum))
            return false;
    return true;
}

void CheckSignatureLocator(const std::string& text) {
    const ManifestSignature signature = FindManifestSignature(text);
    if (signature.form != ManifestSignature::Form::Present)
        return;
    if (signature.signedLength > text.size() || signature.der.empty())
        Fail("a signature beyond the text", signature.der);
    const std::string prefix = text.substr(0, signature.signedLength);
    const ManifestSignature again =
        FindManifestSignature(prefix + MakeSignatureComment(signature.der));
    if (again.form != ManifestSignature::Form::Present ||
        again.signedLength != signature.signedLength || again.der != signature.der)
        Fail("the tool's comment is not found again", prefix);
}

bool SamePatches(const std::vector<ManifestPatch>& a, const std::vector<ManifestPatch>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].from != b[i].from || a[i].url != b[i].url || a[i].size != b[i].size ||
            a[i].sha256 != b[i].sha256)
            return false;
    return true;
}

bool SameItems(const std::vector<ManifestItem>& a, const std::vector<ManifestItem>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].url != b[i].url || a[i].checksum != b[i].checksum ||
            a[i].size != b[i].size || a[i].isUpdater != b[i].isUpdater ||
            a[i].sha256 != b[i].sha256 || !SamePatches(a[i].patches, b[i].patches))
            return false;
    return true;
}

bool SameRemovals(const std::vector<ManifestRemoval>& a, const std::vector<ManifestRemoval>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].checksum != b[i].checksum)
            return false;
    return true;
}

bool SameManifest(const Manifest& a, const Manifest& b) {
    return a.status == b.status && a.hasLog == b.hasLog && a.logText == b.logText &&
           a.serial == b.serial && a.rollout == b.rollout && SameItems(a.items, b.items) &&
           SameRemovals(a.removals, b.removals);
}

bool IsSize32(long long size) {
    return size >= -2147483648LL && size <= 2147483647LL;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckSignatureLocator(text);
    const Manifest manifest = ReadManifest(text);

    if (!SameManifest(manifest, ReportManifest(text).manifest))
        Fail("the updater's read differs from the document's", text);
    if (manifest.status != ManifestStatus::Read &&
        (manifest.hasLog || manifest.serial || manifest.rollout || !manifest.items.empty() ||
         !manifest.removals.empty()))
        Fail("items from a manifest that is not read", "");
    for (std::size_t i = 0; i < manifest.items.size(); ++i) {
        const ManifestItem& item = manifest.items[i];
        if (PathRuleViolation(item.path))
            Fail("an item breaks the path rule", item.path);
        if (NamesSignatureState(item.path) || NamesUpdateBucket(item.path))
            Fail("an item names the updater's own records", item.path);
        if (item.isUpdater && i != 0)
            Fail("an Updater item that is not first", item.path);
        if (!IsSize32(item.size))
            Fail("a size beyond 32 bits", std::to_string(item.size));
        for (const ManifestPatch& patch : item.patches) {
            if (!IsSize32(patch.size))
                Fail("a patch's size beyond 32 bits", std::to_string(patch.size));
            if (!patch.sha256.empty() && !IsSha256Text(patch.sha256))
                Fail("a patch's Sha256 that is not 64 hexadecimal digits", patch.sha256);
        }
    }
    const Rollout rollout = ReadManifestRollout(manifest.rollout);
    if (rollout.percent < 0 || rollout.percent > kFullRollout ||
        (rollout.malformed && rollout.percent != 0) || (!manifest.rollout && rollout.malformed))
        Fail("a Rollout read as no share from 0 to 100", manifest.rollout.value_or(""));
    for (const ManifestRemoval& removal : manifest.removals) {
        if (PathRuleViolation(removal.path))
            Fail("a removal breaks the path rule", removal.path);
        if (NamesKeptFile(removal.path))
            Fail("a removal names a file the updater keeps", removal.path);
    }

    if (manifest.status == ManifestStatus::Read && Writable(manifest)) {
        std::optional<std::string> log;
        if (manifest.hasLog)
            log = manifest.logText;
        const Manifest back = ReadManifest(
            WriteManifest(manifest.items, log, std::nullopt, manifest.removals, manifest.rollout));
        if (back.status != ManifestStatus::Read || back.hasLog != manifest.hasLog ||
            back.rollout != manifest.rollout || back.logText != manifest.logText ||
            !SameItems(back.items, manifest.items) ||
            !SameRemovals(back.removals, manifest.removals))
            Fail("the written manifest reads back differently", manifest.logText);
    }
    return 0;
}
