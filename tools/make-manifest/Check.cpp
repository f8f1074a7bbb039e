#include "tools/make-manifest/Check.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Hashing.h"
#include "tools/make-manifest/ReleaseWalk.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/ManifestReport.h"
#include "update/manifest/ManifestSignature.h"

#ifndef _WIN32
#include "tools/make-manifest/Signing.h"
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace release_tool {

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// What the updater would refuse in the manifest's signature. Notes go to standard error.
std::vector<std::string> CheckSignature(const std::string& xml, const Manifest& manifest,
                                        const Options& options) {
    const ManifestSignature signature = FindManifestSignature(xml);
    if (signature.form == ManifestSignature::Form::None)
        return options.trust ? std::vector<std::string>{"not signed"} : std::vector<std::string>{};
    if (signature.form == ManifestSignature::Form::Malformed)
        return {signature.problem + "; the updater refuses the manifest"};
    std::vector<std::string> problems;
    if (!manifest.serial || !ReadManifestSerial(*manifest.serial))
        problems.push_back("signed, but its root has no Serial of decimal digits; the updater "
                           "refuses the manifest");
#ifdef _WIN32
    if (!options.quiet)
        Say(stderr, "make-manifest: signed; this Windows build cannot verify signatures");
#else
    const SignatureVerdict verdict = VerifyManifestSignature(xml.substr(0, signature.signedLength),
                                                             signature.der, options.trust);
    if (!verdict.valid)
        problems.push_back(verdict.problem);
    else if (!options.quiet)
        Say(stderr,
            "make-manifest: signed by " + verdict.signer +
                (options.trust ? "" : "; its chain is not checked without --trust ROOT.pem"));
#endif
    return problems;
}

// Every item against the walked file of its path, then every walked file the manifest does not
// name. Only the items' files are hashed; a Sha256 is checked where the item has one.
std::vector<std::string> CompareWithRelease(const Manifest& manifest, const ReleaseWalk& walk,
                                            bool quiet) {
    std::map<std::string, const ReleaseFile*> files;
    for (const ReleaseFile& file : walk.files)
        files[file.path] = &file;
    std::size_t toHash = 0;
    unsigned long long totalBytes = 0;
    for (const ManifestItem& item : manifest.items) {
        auto found = files.find(ManifestPathToRelease(item.path));
        if (found != files.end()) {
            ++toHash;
            totalBytes += found->second->size;
        }
    }
    CProgress progress(quiet, toHash, totalBytes);

    std::vector<std::string> report;
    std::set<std::string> named;
    for (const ManifestItem& item : manifest.items) {
        const std::string path = ManifestPathToRelease(item.path);
        named.insert(path);
        const std::string shown = Quote(item.path);
        if (item.url.empty())
            report.push_back(shown + ": no Url, so the updater cannot download it");
        auto found = files.find(path);
        if (found == files.end()) {
            report.push_back(shown + ": missing from the release folder");
            continue;
        }
        std::optional<FileDigest> digest =
            HashFile(found->second->location, progress, !item.sha256.empty());
        if (!digest) {
            report.push_back(shown + ": cannot be read");
            continue;
        }
        if (static_cast<long long>(digest->size) != item.size)
            report.push_back(shown + ": Size " + std::to_string(item.size) + ", but the file has " +
                             std::to_string(digest->size) + " bytes");
        if (!EqualNoCase(item.checksum, digest->md5))
            report.push_back(shown + ": Checksum " + Quote(item.checksum) +
                             ", but the file's MD5 is " + digest->md5);
        if (!item.sha256.empty() && !EqualNoCase(item.sha256, digest->sha256))
            report.push_back(shown + ": Sha256 " + Quote(item.sha256) +
                             ", but the file's SHA-256 is " + digest->sha256);
    }
    progress.Finish();
    for (const ReleaseFile& file : walk.files)
        if (!named.count(file.path))
            report.push_back(Quote(file.path) + ": in the release folder, but not in the manifest");
    return report;
}

} // namespace

int Check(const Options& options) {
    const std::string& manifestName = options.positional[0];
    const fs::path release = FolderFromUtf8(options.positional[1]);
    std::error_code error;
    std::optional<std::string> xml = ReadWholeFile(FromUtf8(manifestName));
    if (!xml)
        return Refuse({Quote(manifestName) + ": cannot be read"});
    if (!fs::is_directory(release, error))
        return Refuse({Quote(options.positional[1]) + ": not a folder"});

    std::vector<std::string> report;
    const ManifestReport read = ReportManifest(*xml);
    const Manifest& manifest = read.manifest;
    for (const ManifestDrop& drop : read.dropped)
        report.push_back(manifestName + ":" + std::to_string(drop.line) + ": " + drop.element +
                         ": " + drop.reason);
    for (const std::string& problem : CheckSignature(*xml, manifest, options))
        report.push_back(manifestName + ": signature: " + problem);
    const ReleaseWalk walk = WalkRelease(release);
    report.insert(report.end(), walk.problems.begin(), walk.problems.end());
    for (std::string& problem : CompareWithRelease(manifest, walk, options.quiet))
        report.push_back(std::move(problem));

    for (const std::string& line : report)
        Say(stdout, line);
    if (!options.quiet)
        std::fprintf(stderr, "make-manifest: %zu entries checked, %zu problem%s\n",
                     manifest.items.size(), report.size(), report.size() == 1 ? "" : "s");
    return report.empty() ? kExitDone : kExitRefused;
}

} // namespace release_tool
