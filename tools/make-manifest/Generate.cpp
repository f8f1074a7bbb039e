/*
 * Builds the manifest of a release folder, optionally signs it, and writes it to a file or
 * standard output. Generate drives the rest: it gathers problems from the options, the keys, the
 * previous releases and the folder walk, and refuses them together before hashing begins. Then the
 * files become items, patches and removals are worked out from the previous releases, and
 * FinishManifest makes the text, reads it back and signs it. The finished text passes the tool's
 * own check before WriteOut sends it. Signing, patches and trust anchors are compiled in on
 * platforms other than Windows.
 */
#include "tools/make-manifest/Generate.h"

#include "tools/make-manifest/Check.h"
#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Hashing.h"
#include "tools/make-manifest/ObjectStore.h"
#include "tools/make-manifest/PreviousReleases.h"
#include "tools/make-manifest/ReleaseWalk.h"
#include "tools/make-manifest/UrlBase.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/ManifestSignature.h"
#include "update/manifest/ManifestWriter.h"

#ifndef _WIN32
#include "tools/make-manifest/ReleasePatches.h"
#include "tools/make-manifest/Signing.h"
#endif
#include "tools/make-manifest/Trust.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace release_tool {

namespace {

// Neither output may lie inside the release folder, where the walk would find it.
void CheckOutputs(const Options& options, const fs::path& release,
                  std::vector<std::string>& problems) {
    std::error_code error;
    if (options.output) {
        // The output need not exist yet, so weakly_canonical resolves as much of it as there is,
        // while the release is already known to be a folder when Generate calls this. Both are
        // resolved so that links and ".." cannot hide that one lies in the other.
        const fs::path out = fs::weakly_canonical(fs::absolute(FromUtf8(*options.output)), error);
        const fs::path root = fs::canonical(release, error);
        if (!error && IsInside(out, root))
            problems.push_back("-o " + Quote(*options.output) +
                               ": inside the release folder, where the manifest would name itself");
    }
    if (options.objects) {
        const fs::path objects = FromUtf8(*options.objects);
        const fs::path out = fs::weakly_canonical(fs::absolute(objects), error);
        const fs::path root = fs::canonical(release, error);
        if (!error && IsInside(out, root))
            problems.push_back("--objects " + Quote(*options.objects) +
                               ": inside the release folder, where the next release would list "
                               "every object");
        else if (fs::exists(objects, error) && !fs::is_directory(objects, error))
            problems.push_back("--objects " + Quote(*options.objects) + ": not a folder");
    }
}

// The manifest's items, the updater first, then every other file in path order; each file is
// hashed and, with an objects folder, stored there. Nothing, with the problem in `problem`,
// when a file cannot be read, grew past the limit or cannot be stored.
std::optional<std::vector<ManifestItem>> MakeItems(std::vector<ReleaseFile> files,
                                                   const Options& options, bool withSha256,
                                                   std::string& problem) {
    // files is this function's own copy, so the caller's walk keeps its order. A walk of A,
    // updater, C gives items updater, A, C: an index into the items is therefore not an index into
    // the walk. The stable form keeps the others in the order the walk gave them.
    std::stable_partition(files.begin(), files.end(),
                          [](const ReleaseFile& file) { return file.path == kUpdaterPath; });
    const bool signing = options.sign.has_value();
    std::optional<fs::path> objects;
    if (options.objects)
        objects = FromUtf8(*options.objects);
    unsigned long long totalBytes = 0;
    // The total comes from the sizes the walk saw and serves the progress display; the manifest
    // takes its sizes from the hashing.
    for (const ReleaseFile& file : files)
        totalBytes += file.size;
    CProgress progress(options.quiet, files.size(), totalBytes);
    std::vector<ManifestItem> items;
    std::size_t added = 0, present = 0;
    unsigned long long addedBytes = 0;
    for (const ReleaseFile& file : files) {
        // withSha256 must be true whenever an objects folder is given, because the object's name
        // and URL below are made from that digest.
        std::optional<FileDigest> digest = HashFile(file.location, progress, withSha256);
        if (!digest) {
            problem = Quote(file.path) + ": cannot be read";
            return std::nullopt;
        }
        // Tested again on the bytes actually read, as the file may have grown since the walk. A
        // size equal to kSizeLimit is already too large.
        if (digest->size >= kSizeLimit) {
            problem = Quote(file.path) + ": grew to 2 GiB or more while it was read";
            return std::nullopt;
        }
        ManifestItem item;
        item.path = file.path;
        item.url = FileUrl(*options.urlBase, file.path);
        if (objects) {
            std::string stored;
            switch (StoreObject(*objects, file.location, digest->sha256, digest->size, stored)) {
            case StoreResult::Added:
                ++added;
                addedBytes += digest->size;
                break;
            case StoreResult::Present:
                ++present;
                break;
            case StoreResult::Failed:
                // An object is named by its digest in a subfolder of the first two digits, so a
                // digest starting "ab12" is told as "ab/ab12...". On failure, stored holds the
                // reason that ends the message.
                problem = Quote(file.path) + ": its object " +
                          Quote(digest->sha256.substr(0, 2) + "/" + digest->sha256) + " " + stored;
                return std::nullopt;
            }
            // Replaces the URL made from the path. It depends on the content alone, so two files
            // with the same bytes share one URL.
            item.url = ObjectUrl(*options.urlBase, digest->sha256);
        }
        // Size and checksums come from the same read, so they describe the same bytes even if the
        // file has changed since the walk.
        item.size = static_cast<long long>(digest->size);
        item.checksum = digest->md5;
        // With an objects folder but no signing, the SHA-256 is computed for the object's name and
        // still left out of the manifest.
        if (signing)
            item.sha256 = digest->sha256;
        item.isUpdater = file.path == kUpdaterPath;
        items.push_back(std::move(item));
    }
    progress.Finish();
    if (objects && !options.quiet)
        std::fprintf(stderr, "make-manifest: objects: %zu added (%s), %zu already there\n", added,
                     Mebibytes(addedBytes).c_str(), present);
    return items;
}

bool SamePatches(const std::vector<ManifestPatch>& a, const std::vector<ManifestPatch>& b) {
    // Given both ends of both lists, std::equal is false for lists of different length, and order
    // counts: the same patches in another order are not the same.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const ManifestPatch& x, const ManifestPatch& y) {
            return x.from == y.from && x.url == y.url && x.size == y.size && x.sha256 == y.sha256;
        });
}

// Serves the read-back test of ReadsBack. A field added to ManifestItem has to be compared here
// too, or its loss in writing or reading would go unnoticed.
bool SameItems(const std::vector<ManifestItem>& a, const std::vector<ManifestItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ManifestItem& x, const ManifestItem& y) {
                          return x.path == y.path && x.url == y.url && x.checksum == y.checksum &&
                                 x.size == y.size && x.isUpdater == y.isUpdater &&
                                 x.sha256 == y.sha256 && SamePatches(x.patches, y.patches);
                      });
}

bool SameRemovals(const std::vector<ManifestRemoval>& a, const std::vector<ManifestRemoval>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ManifestRemoval& x, const ManifestRemoval& y) {
                          return x.path == y.path && x.checksum == y.checksum;
                      });
}

// What the updater would read from the manifest, read by the updater's own reader.
bool ReadsBack(const std::string& xml, const std::vector<ManifestItem>& items,
               const std::vector<ManifestRemoval>& removals,
               const std::optional<std::string>& logText, const std::optional<std::string>& serial,
               const std::optional<std::string>& rollout) {
    const Manifest back = ReadManifest(xml);
    // hasLog is compared apart from the text, so that a missing Log is not taken for an empty one.
    // For serial and rollout the optionals compare directly: two absent values are equal, an
    // absent and a present one are not.
    return SameItems(back.items, items) && SameRemovals(back.removals, removals) &&
           back.hasLog == logText.has_value() && (!logText || back.logText == *logText) &&
           back.serial == serial && back.rollout == rollout;
}

// The previous releases of --previous, in the order given; each one that cannot be read is a
// problem.
std::vector<PreviousRelease> ReadPrevious(const Options& options, const TrustAnchors* anchors,
                                          std::vector<std::string>& problems) {
    std::vector<PreviousRelease> releases;
    for (const std::string& name : options.previous) {
        std::string problem;
        // A release that fails is left out of the list, but its problem makes Generate refuse
        // before the shortened list is used for patches or removals.
        if (std::optional<PreviousRelease> release = ReadPreviousRelease(name, anchors, problem))
            releases.push_back(std::move(*release));
        else
            problems.push_back(problem);
    }
    return releases;
}

// The Removes for what the previous releases had and this one has not, and theirs.
std::vector<ManifestRemoval> Removals(const std::vector<PreviousRelease>& previous,
                                      const std::vector<ManifestItem>& items,
                                      const Options& options) {
    std::vector<std::string> kept;
    std::vector<ManifestRemoval> carried;
    // kept and carried are filled by DroppedFiles for the report below; the returned removals are
    // what goes into the manifest.
    std::vector<ManifestRemoval> removals = DroppedFiles(previous, items, kept, carried);
    if (!options.quiet)
        TellRemovals(removals, kept, carried, options.sign.has_value());
    return removals;
}

#ifndef _WIN32
// The signed manifest: the unsigned text and the signature comment. The signature is read back
// as the updater finds it and verified before the manifest goes out.
std::optional<std::string> AppendSignature(const std::string& xml, const SigningIdentity& identity,
                                           std::string& problem) {
    const std::optional<std::string> der = SignManifestBytes(xml, identity, problem);
    if (!der)
        return std::nullopt;
    // The comment goes after the text, so the signed bytes stay an unchanged prefix of the result.
    const std::string signedXml = xml + MakeSignatureComment(*der);
    const ManifestSignature found = FindManifestSignature(signedXml);
    const SignatureVerdict verdict = VerifyManifestSignature(xml, *der, nullptr);
    // The signature found must cover exactly the unsigned text: for an xml of 1000 bytes,
    // signedLength must be 1000. Another length would mean that the reader verifies other bytes
    // than those signed here.
    if (found.form != ManifestSignature::Form::Present || found.signedLength != xml.size() ||
        found.der != *der || !verdict.valid) {
        problem = "internal error: the signature does not read back: " + verdict.problem;
        return std::nullopt;
    }
    return signedXml;
}
#endif

#ifndef _WIN32
// The updater accepts a manifest signed by the signer of its own executable only: a release's
// Bin\Updater.exe that carries a valid signature names the publisher.
void CheckPublisher(const ReleaseWalk& walk, const SigningIdentity& identity,
                    const TrustAnchors* anchors, std::vector<std::string>& problems) {
    // A release without the updater's executable passes through this loop with nothing compared.
    for (const ReleaseFile& file : walk.files) {
        if (file.path != kUpdaterPath)
            continue;
        const CodeVerdict updater = VerifyCodeFile(file.location, anchors, std::time(nullptr));
        // Only a verified signature with a trusted chain is taken to name the publisher; an
        // updater in any other state adds no problem here. The subjects are compared in their DER
        // form, and the readable names serve the message.
        if (updater.form == CodeVerdict::Form::Verified && updater.rule == ChainRule::Trusted &&
            updater.signerDer != SignerSubjectDer(identity))
            problems.push_back("--sign: the certificate's subject is " + SignerSubject(identity) +
                               ", but " + Quote(kUpdaterPath) + " is signed by " + updater.signer +
                               "; the updater refuses a manifest of another subject than its "
                               "own signer's: sign both with the same certificate");
    }
}
#endif

int WriteOut(const std::string& xml, const std::optional<std::string>& output) {
    if (!output) {
#ifdef _WIN32
        // In text mode Windows would write each line feed as two bytes, and the output would
        // differ from the text that was checked.
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::fwrite(xml.data(), 1, xml.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitDone : Refuse({"cannot write to standard output"});
    }
    if (!WriteFileReplacing(FromUtf8(*output), xml))
        return Refuse({"-o " + Quote(*output) + ": cannot be written"});
    return kExitDone;
}

} // namespace

// The Log text as the updater would keep it, or nothing with the problem in `problems`.
std::optional<std::string> ReadLogText(const std::string& name,
                                       std::vector<std::string>& problems) {
    // Bounded as the manifest that carries it: a longer one could never be published.
    std::string why;
    std::optional<std::string> bytes = ReadFileUpTo(FromUtf8(name), kManifestLimit, why);
    if (!bytes) {
        problems.push_back("--log " + Quote(name) + ": " + why);
        return std::nullopt;
    }
    // compare clips the range to the text's length, so a file shorter than three bytes is simply
    // unequal. The mark is dropped before the tests below, so that a file holding nothing else is
    // found empty.
    if (bytes->compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes->erase(0, 3); // the file's encoding mark, not part of the text
    if (!IsValidUtf8Text(*bytes)) {
        problems.push_back("--log " + Quote(name) + ": not UTF-8 text (or it holds a zero byte)");
        return std::nullopt;
    }
    if (bytes->find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
        problems.push_back("--log " + Quote(name) +
                           ": empty or only white space; the updater would keep the "
                           "previous UpdateLog.log");
        return std::nullopt;
    }
    return bytes;
}

// The default Serial: the UTC time as YYYYMMDDhhmmss, which grows from release to release.
std::string UtcTimeSerial() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    // Fourteen digits and the terminating zero take 15 of the 16 bytes. Fixed-width fields from
    // year down to second make numeric order the order of time, and 14 digits stay far below 2^64.
    // Two runs within one second get the same value.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

std::optional<std::string> FinishManifest(const std::vector<ManifestItem>& items,
                                          const std::optional<std::string>& logText,
                                          const std::optional<std::string>& serial,
                                          const std::vector<ManifestRemoval>& removals,
                                          const ReleaseAudience& audience,
                                          const SigningIdentity* identity, std::string& problem) {
    std::string xml =
        WriteManifest(items, logText, serial, removals, audience.rollout, audience.channel);
    // Done on the unsigned text, before the key is used, so a manifest that loses something in
    // writing is never signed.
    if (!ReadsBack(xml, items, removals, logText, serial, audience.rollout)) {
        problem = "internal error: the manifest does not read back to the release";
        return std::nullopt;
    }
#ifndef _WIN32
    if (identity) {
        std::optional<std::string> signedXml = AppendSignature(xml, *identity, problem);
        if (!signedXml)
            return std::nullopt;
        // xml now holds the signature too, so the limit below is tested on the full length that
        // goes out. Exactly 16 MiB, 16777216 bytes, still passes.
        xml = std::move(*signedXml);
    }
#else
    (void)identity;
#endif
    // The updater refuses a longer manifest whole, so none goes out.
    if (xml.size() > kManifestLimit) {
        problem = "the manifest would be " + std::to_string(xml.size()) +
                  " bytes, longer than 16 MiB, the most the updater reads of a manifest: "
                  "give fewer earlier releases, a shorter --log, or publish fewer files";
        return std::nullopt;
    }
    return xml;
}

// The options must already be consistent: the folder and the URL base are read without a test, as
// are the key when signing and the objects folder when previous releases are given.
int Generate(const Options& options) {
    const fs::path release = FolderFromUtf8(options.positional[0]);
    std::vector<std::string> problems;
    const std::string baseProblem = UrlBaseProblem(*options.urlBase);
    if (!baseProblem.empty())
        problems.push_back("--url-base " + Quote(*options.urlBase) + ": " + baseProblem);
    std::error_code error;
    // Returns at once instead of adding to the list, because the output checks and the walk below
    // need a real folder.
    if (!fs::is_directory(release, error))
        return Refuse({Quote(options.positional[0]) + ": not a folder"});
    CheckOutputs(options, release, problems);
    std::optional<std::string> logText;
    if (options.logFile)
        logText = ReadLogText(*options.logFile, problems);

    const bool signing = options.sign.has_value();
    std::optional<std::string> serial;
    if (signing) {
        // An unsigned manifest gets no Serial. One given by hand is tested with the manifest
        // reader's own function, and so is the default.
        serial = options.serial ? *options.serial : UtcTimeSerial();
        if (!ReadManifestSerial(*serial))
            problems.push_back("--serial " + Quote(*serial) +
                               ": not a decimal number of digits only below 2^64");
    }
    // Owned here and lent as a raw pointer to the steps below, up to the final check, so it has to
    // live to the end of this function. It stays null when no trust option is given.
    TrustAnchorsPtr anchors;
#ifndef _WIN32
    if (options.trust) {
        std::string problem;
        anchors = LoadTrustAnchors(*options.trust, problem);
        if (!anchors)
            problems.push_back(problem);
    }
    SigningIdentityPtr identity;
    std::vector<std::string> notes;
    // When a trust file was given but did not load, the identity is not loaded either: the null
    // pointer would look the same as no trust option at all. The load problem is already in the
    // list.
    if (signing && (!options.trust || anchors))
        identity = LoadSigningIdentity({*options.sign, *options.key, options.chain}, anchors.get(),
                                       problems, notes);
    // Notes are told but do not stop the run, unlike problems.
    for (const std::string& note : notes)
        if (!options.quiet)
            Say(stderr, "make-manifest: " + note);
#endif

    const std::vector<PreviousRelease> previous = ReadPrevious(options, anchors.get(), problems);
    const ReleaseWalk walk = WalkRelease(release);
    problems.insert(problems.end(), walk.problems.begin(), walk.problems.end());
#ifndef _WIN32
    if (identity)
        CheckPublisher(walk, *identity, anchors.get(), problems);
#endif
    for (const ReleaseFile& file : walk.files)
        for (std::string& problem : PublishingProblems(file))
            problems.push_back(std::move(problem));
    // The last stop before the long work of hashing, storing and patching, so what was found so
    // far is told in one go. From here on a failing step ends the run with its own problem.
    if (!problems.empty())
        return Refuse(problems);

    std::string problem;
    // The SHA-256 is needed for a signed manifest and for naming objects; with neither, the files
    // get MD5 alone.
    std::optional<std::vector<ManifestItem>> items =
        MakeItems(walk.files, options, signing || options.objects.has_value(), problem);
    if (!items)
        return Refuse({problem});
#ifndef _WIN32
    // Patches are added to finished items, so this follows MakeItems, and it precedes
    // FinishManifest, which writes and signs them with the rest.
    if (!previous.empty()) {
        PatchSettings settings;
        settings.objects = FromUtf8(*options.objects);
        settings.urlBase = *options.urlBase;
        settings.level = options.patchLevel.value_or(kDefaultPatchLevel);
        settings.quiet = options.quiet;
        if (!AddPatches(*items, walk.files, previous, settings, problem))
            return Refuse({problem});
    }
#endif
    const std::vector<ManifestRemoval> removals = Removals(previous, *items, options);
#ifndef _WIN32
    // Null leaves the manifest unsigned. A failed load cannot reach this point as null, since its
    // problems have already ended the run.
    const SigningIdentity* signer = identity.get();
#else
    const SigningIdentity* signer = nullptr;
#endif
    const std::optional<std::string> made = FinishManifest(
        *items, logText, serial, removals, {options.rollout, options.channel}, signer, problem);
    if (!made)
        return Refuse({problem});
    const std::string& xml = *made;
    // What --check would refuse is not written. The Removes of a manifest that is not signed,
    // which the updater ignores, were told above.
    CheckInput check;
    check.manifestName = options.output ? *options.output : "the manifest";
    check.xml = xml;
    // The check looks where the URLs point: with an objects folder the items name objects by
    // digest, otherwise they name the release's files by path.
    check.against = options.objects ? CheckInput::Against::Objects : CheckInput::Against::Release;
    check.folder = options.objects ? FolderFromUtf8(*options.objects) : release;
    check.previous = previous;
    check.anchors = anchors.get();
    check.anchorsGiven = options.trust.has_value();
    check.ignoredRemoves = false;
    check.quiet = true;
    // A refusal here leaves an earlier output file untouched, because nothing has been written to
    // it yet. Objects already added to the objects folder stay there.
    std::vector<std::string> refused = CheckManifest(check);
    if (!refused.empty()) {
        refused.insert(refused.begin(), "the manifest is not written: --check would refuse it:");
        return Refuse(refused);
    }
    // Told once the check has passed, so a refused manifest is not announced with an audience.
    if (!options.quiet)
        TellAudience(options.rollout, options.channel);
    return WriteOut(xml, options.output);
}

} // namespace release_tool
