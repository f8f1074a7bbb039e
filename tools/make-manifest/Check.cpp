/*
 * Judges a finished manifest as the updater would and prints one line for each problem found.
 * Check gathers the input (the manifest's text, the folder or Urls behind it, the trusted roots,
 * the earlier releases), CheckManifest runs the tests over it, and an empty report decides the
 * exit code. The tests share two things, so their order matters: the signature test yields the
 * manifest's signer, and the comparison with the folder, the objects or the fetched files fills
 * the ReleaseWalk. CheckCode reads both and hands the signer of the new updater on to
 * CheckContinuity. Problems travel as strings in the report; notes go to standard error and are
 * dropped under `quiet`.
 */
#include "tools/make-manifest/Check.h"

#include "update/manifest/AsciiText.h"
#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Fetch.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Hashing.h"
#include "tools/make-manifest/ObjectStore.h"
#include "tools/make-manifest/PatchCheck.h"
#include "tools/make-manifest/PreviousReleases.h"
#include "tools/make-manifest/ReleaseWalk.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/ManifestReport.h"
#include "update/manifest/ManifestSignature.h"

#include "tools/make-manifest/RuleAdvice.h"
#include "tools/make-manifest/Trust.h"
#include "tools/make-manifest/UrlBase.h"
#include "update/manifest/ChannelName.h"
#include "update/manifest/CodeFileName.h"
#include "update/manifest/Rollout.h"
#include "update/trust/NameDifference.h"

#ifndef _WIN32
#include "tools/make-manifest/Signing.h"
#endif

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace release_tool {

namespace {

// Starts with a comma because it is appended to "signed by NAME", both for the manifest's
// signature and for a program's.
const char kSelfSigned[] =
    ", a self-signed certificate: the updater trusts a signer only through a root of the "
    "machine's trusted root store (make a root CA and issue the code-signing certificate from "
    "it, see docs/publishing.md)";

using Signer = ReleaseSigner;

// The language file the updater loads unless Config.ini names another.
constexpr char kLanguageFilePath[] = "Bin\\Language\\en_us.txt";

// Paths are compared by their OpenedPathKey, not by their spelling. A missing language file leads
// to a warning in CheckManifest and does not count as a problem.
bool NamesLanguageFile(const Manifest& manifest) {
    for (const ManifestItem& item : manifest.items)
        if (OpenedPathKey(item.path) == OpenedPathKey(kLanguageFilePath))
            return true;
    return false;
}

// What an earlier release asks of this one: its signer, the publisher whom every install that
// accepted it compares the manifest's signer and the new Bin\Updater.exe's signer with.
struct EarlierSigner {
    // Ends in a comma, so that " is signed by ..." or " carries a signature ..." reads on from it;
    // CheckCode cuts the comma off where it names the release in the middle of a sentence.
    std::string name; // the release, as a report names it
    // The subject is what the reports show, the DER is what is compared; two signers may show
    // alike and still differ in their DER.
    Signer signer;
};

// How another signer's subject differs from the publisher's, in parentheses.
std::string SubjectDifference(const Signer& publisher, const std::string& der) {
    return " (" + DescribeNameDifference(publisher.der, der, "the publisher's") + ")";
}

// The signer of the newest earlier release, when it is signed. `problems` gets a newest earlier
// release whose signature does not verify: its publisher cannot be known.
std::optional<EarlierSigner> EarlierSignerOf(const std::vector<PreviousRelease>& previous,
                                             std::vector<std::string>& problems) {
    // NewestRelease gives an index into the list, so an empty list has to leave before it is
    // asked.
    if (previous.empty())
        return std::nullopt;
    const PreviousRelease& newest = previous[NewestRelease(previous)];
    // Only the newest release is asked: when it is unsigned, no signer has to be kept, whatever
    // older releases in the list carry.
    if (!newest.signedSerial)
        return std::nullopt;
    const std::string name = "the newest earlier release, " + Quote(newest.name) + " (Serial " +
                             std::to_string(*newest.signedSerial) + "),";
    // Signed, yet without a known signer. The problem makes the whole check fail, and the empty
    // result switches off the comparisons with an earlier publisher, which would have nothing to
    // compare with.
    if (!newest.signer) {
        problems.push_back(name + " carries a signature that does not verify (" +
                           newest.signatureProblem +
                           "), so the publisher every install compares with is not known");
        return std::nullopt;
    }
    return EarlierSigner{name, *newest.signer};
}

// A release keeps the signer of the newest earlier one: an install that accepted that release
// compares the subject of every later manifest's signer, and of its new Bin\Updater.exe's, with
// its own updater's, their DER byte for byte.
std::vector<std::string> CheckContinuity(const std::string& manifestName, const std::string& xml,
                                         const std::optional<Signer>& manifestSigner,
                                         const std::optional<Signer>& updaterSigner,
                                         const std::optional<EarlierSigner>& earlier) {
    // Without an earlier signer there is nothing to keep; past this test `earlier` may be
    // dereferenced, as the lambda below does.
    if (!earlier)
        return {};
    const std::string by = earlier->name + " is signed by " + earlier->signer.subject;
    const auto difference = [&earlier](const Signer& signer) {
        return " (" + DescribeNameDifference(earlier->signer.der, signer.der, "the earlier one's") +
               ")";
    };
    // Shared ending of the two reports below, for the manifest's signer and for the updater's.
    const std::string refused =
        "; the updater compares the subjects byte for byte (their DER: encoding and string types "
        "included), so every install that accepted that release would refuse this one: sign "
        "with the certificate of that subject";
    std::vector<std::string> report;
    // Three cases: no signature is a break with the signed release; a verified signer of another
    // DER is one too; a signature that is malformed or did not verify leaves `manifestSigner`
    // empty and adds nothing here, because CheckSignature has reported it.
    if (FindManifestSignature(xml).form == ManifestSignature::Form::None)
        report.push_back(manifestName + ": not signed, but " + by +
                         "; an install that accepted a signed manifest refuses every unsigned one");
    else if (manifestSigner && manifestSigner->der != earlier->signer.der)
        report.push_back(manifestName + ": signature: signed by " + manifestSigner->subject +
                         difference(*manifestSigner) + ", but " + by + refused);
    // Independent of the manifest's result, so a release signed throughout with another
    // certificate gets both lines. `updaterSigner` is empty unless CheckCode found the updater's
    // signature and chain good.
    if (updaterSigner && updaterSigner->der != earlier->signer.der)
        report.push_back(Quote(kUpdaterPath) + ": signed by " + updaterSigner->subject +
                         difference(*updaterSigner) + ", but " + by + refused);
    return report;
}

// What the updater would refuse in the manifest's signature; `signer` gets the verdict on a
// signature that was verified. Notes go to standard error.
std::vector<std::string> CheckSignature(const std::string& xml, const Manifest& manifest,
                                        bool quiet, const TrustAnchors* anchors, bool anchorsGiven,
                                        std::optional<Signer>& signer) {
    const ManifestSignature signature = FindManifestSignature(xml);
    // An unsigned manifest is a problem only for a caller who asked for trust. `anchorsGiven` is
    // tested instead of `anchors`, which stays null in a Windows build even when the option was
    // given.
    if (signature.form == ManifestSignature::Form::None)
        return anchorsGiven ? std::vector<std::string>{"not signed"} : std::vector<std::string>{};
    // Nothing can be verified in a malformed signature, so its problem is the only one returned.
    if (signature.form == ManifestSignature::Form::Malformed)
        return {signature.problem + "; the updater refuses the manifest"};
    std::vector<std::string> problems;
    // Does not end the test: a manifest with a bad Serial still has its signature verified, and
    // both problems can be reported together.
    if (!manifest.serial || !ReadManifestSerial(*manifest.serial))
        problems.push_back("signed, but its root has no Serial of decimal digits; the updater "
                           "refuses the manifest");
#ifdef _WIN32
    (void)anchors;
    (void)signer;
    // `signer` stays empty in this build, so the later comparisons with the manifest's signer do
    // not take place; only its form and its Serial have been judged.
    if (!quiet)
        Say(stderr, "make-manifest: signed; this Windows build cannot verify signatures");
#else
    // The signature is verified over the first `signedLength` bytes of the text as it was read.
    // Any change to the text before this point, even of line ends, would change what is verified.
    const SignatureVerdict verdict =
        VerifyManifestSignature(xml.substr(0, signature.signedLength), signature.der, anchors);
    if (!verdict.valid) {
        problems.push_back(verdict.problem);
    } else if (verdict.selfSigned && !anchors) {
        // Without roots a self-signed signer is refused outright, and `signer` stays empty. With
        // roots given, the verdict has already been made against them, so being self-signed is no
        // reason of its own here.
        problems.push_back("signed by " + verdict.signer + kSelfSigned);
    } else {
        // The one place that sets `signer`: callers may take a set value as a signature that
        // verified and was not refused for its certificate.
        signer = Signer{verdict.signer, verdict.signerDer};
        if (!quiet)
            Say(stderr, "make-manifest: signed by " + verdict.signer +
                            (anchors ? "" : "; its chain is not checked without --trust ROOT.pem"));
    }
#endif
    return problems;
}

// The Removes that the updater reads but ignores: all of them when the manifest is not signed,
// and each one of a file that an entry of the manifest names, compared as Windows opens it.
std::vector<std::string> CheckRemovals(const std::string& manifestName, const std::string& xml,
                                       const Manifest& manifest, bool ignoredRemoves) {
    std::vector<std::string> report;
    // `ignoredRemoves` switches this first test only. It gives one line for all the Removes
    // together, such as "3 Remove elements", while the test below gives one line for each; an
    // unsigned manifest can get both.
    const std::size_t count = manifest.removals.size();
    if (count > 0 && ignoredRemoves &&
        FindManifestSignature(xml).form == ManifestSignature::Form::None)
        report.push_back(manifestName + ": " + std::to_string(count) + " Remove element" +
                         (count == 1 ? "" : "s") +
                         ", but the manifest is not signed: the updater ignores " +
                         (count == 1 ? "it" : "them"));
    // All the entries' keys are collected before any Remove is looked up, so the order of entries
    // and Removes in the manifest does not matter.
    std::set<std::string> named;
    for (const ManifestItem& item : manifest.items)
        named.insert(OpenedPathKey(item.path));
    for (const ManifestRemoval& removal : manifest.removals)
        if (named.count(OpenedPathKey(removal.path)))
            report.push_back(manifestName + ": Remove " + Quote(removal.path) +
                             ": an entry of the manifest names the file, so the updater ignores "
                             "the Remove");
    return report;
}

// Every item against the walked file of its path, then every walked file the manifest does not
// name. Only the items' files are hashed; a Sha256 is checked where the item has one.
// `wholeFolder` false: the walk holds only the files that could be fetched, each already
// reported otherwise, and nothing else.
std::vector<std::string> CompareWithRelease(const Manifest& manifest, const ReleaseWalk& walk,
                                            bool quiet, bool wholeFolder = true) {
    // The map points into `walk.files`, which must not change while it is used. When a path occurs
    // twice, the last file stands for it.
    std::map<std::string, const ReleaseFile*> files;
    for (const ReleaseFile& file : walk.files)
        files[file.path] = &file;
    // The totals are needed before the first file is hashed, so that progress can be shown against
    // them. A file that two items name counts twice, as the loop below hashes it for each of them.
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
        // Noted before the file is looked up, so an item counts as named whether or not its file
        // exists.
        named.insert(path);
        const std::string shown = Quote(item.path);
        // No `continue` here: an entry without a Url still has its file compared.
        if (item.url.empty())
            report.push_back(shown + ": no Url, so the updater cannot download it");
        auto found = files.find(path);
        if (found == files.end()) {
            // In a walk of fetched files an absent one either failed to download, which FetchItems
            // reported, or had no Url, which was reported just above. A second line would count
            // the same fault twice.
            if (wholeFolder)
                report.push_back(shown + ": missing from the release folder");
            continue;
        }
        // The last argument asks for the SHA-256, which is read further down under the same
        // condition; the size and the MD5 are used for every item.
        std::optional<FileDigest> digest =
            HashFile(found->second->location, progress, !item.sha256.empty());
        if (!digest) {
            report.push_back(shown + ": cannot be read");
            continue;
        }
        // The three tests stand alone, so a file changed since the manifest was made can give
        // three lines: for its Size, its Checksum and its Sha256.
        if (static_cast<long long>(digest->size) != item.size)
            report.push_back(shown + ": Size " + std::to_string(item.size) + ", but the file has " +
                             std::to_string(digest->size) + " bytes");
        // Hexadecimal digits may be written in either case: "AB12" and "ab12" are the same sum.
        if (!EqualsIgnoringAsciiCase(item.checksum, digest->md5))
            report.push_back(shown + ": Checksum " + Quote(item.checksum) +
                             ", but the file's MD5 is " + digest->md5);
        if (!item.sha256.empty() && !EqualsIgnoringAsciiCase(item.sha256, digest->sha256))
            report.push_back(shown + ": Sha256 " + Quote(item.sha256) +
                             ", but the file's SHA-256 is " + digest->sha256);
    }
    progress.Finish();
    // The other direction: files that lie in the folder but that no item named. The paths are
    // compared exactly as the walk and ManifestPathToRelease write them.
    for (const ReleaseFile& file : walk.files)
        if (wholeFolder && !named.count(file.path))
            report.push_back(Quote(file.path) + ": in the release folder, but not in the manifest");
    return report;
}

// What the updater's code signature test would refuse of every program and library the
// manifest names: no signature, one that does not verify over the file, a chain that breaks the
// chain rule, or a signer other than the publisher, who is the signer of the release's
// Bin\Updater.exe or, without a valid one, of the manifest; when an earlier release is known,
// its signer.
struct PublisherCode {
    // One line for each program or library refused, and one when the manifest and the new updater
    // have different signers.
    std::vector<std::string> report;
    std::optional<Signer> updater; // the signer of a validly signed Bin\Updater.exe
};
// Works in two steps: it first settles who the publisher is, then holds each program and library
// of the manifest against that signer. A file absent from the walk is passed over here, since the
// comparison that filled the walk deals with it.
PublisherCode CheckCode(const std::string& manifestName, const Manifest& manifest,
                        const ReleaseWalk& walk, const TrustAnchors* anchors,
                        const std::optional<Signer>& manifestSigner,
                        const std::optional<EarlierSigner>& earlier, bool quiet) {
    std::map<std::string, const ReleaseFile*> files;
    for (const ReleaseFile& file : walk.files)
        files[file.path] = &file;
    // Taken once, so that all certificates are judged at the same moment, however long the files
    // take to read.
    const std::time_t now = std::time(nullptr);
    std::map<std::string, CodeVerdict> verdicts; // by the walk's path: each file read once
    // Judges a file on first use and keeps the verdict. The reference returned stays valid while
    // others are added, because a std::map does not move its elements.
    auto verdictOf = [&](const ReleaseFile& file) -> const CodeVerdict& {
        auto found = verdicts.find(file.path);
        if (found == verdicts.end())
            found = verdicts.emplace(file.path, VerifyCodeFile(file.location, anchors, now)).first;
        return found->second;
    };
    // Whether the roots are judged as the clients' own.
    const bool rooted = anchors || kMachineRoots;
    // Stricter than a signature that verifies: the chain rule must hold as well, and a self-signed
    // signer counts only where roots were there to judge it. Without roots, a self-signed updater
    // therefore does not set the publisher, and the manifest's signer takes its place.
    auto trusted = [&](const CodeVerdict& verdict) {
        return verdict.form == CodeVerdict::Form::Verified && verdict.rule == ChainRule::Trusted &&
               (rooted || !verdict.selfSigned);
    };

    PublisherCode result;
    std::vector<std::string>& report = result.report;
    std::optional<Signer> publisher;
    std::string publisherName;
    // Looked up in the walk, not among the manifest's items: an updater in the release folder sets
    // the publisher even when no entry names it.
    auto updater = files.find(kUpdaterPath);
    if (updater != files.end() && trusted(verdictOf(*updater->second))) {
        const CodeVerdict& verdict = verdictOf(*updater->second);
        // Kept apart from `publisher`, which an earlier release may replace below; CheckContinuity
        // needs the signer this updater really has.
        result.updater = Signer{verdict.signer, verdict.signerDer};
        publisher = result.updater;
        publisherName = Quote(kUpdaterPath);
        // Compared with the new updater's signer, before an earlier release can take over as
        // publisher. How both stand to the earlier signer is left to CheckContinuity.
        if (manifestSigner && manifestSigner->der != publisher->der)
            report.push_back(manifestName + ": signature: signed by " + manifestSigner->subject +
                             ", not by " + publisher->subject + " who signed " + publisherName +
                             SubjectDifference(*publisher, manifestSigner->der) +
                             "; the updater refuses a manifest of another publisher");
    } else if (manifestSigner) {
        // May be a signer whose chain was not checked: without roots CheckSignature accepts one
        // that is not self-signed and says so in a note.
        publisher = manifestSigner;
        publisherName = "the manifest";
    }
    // An earlier signer goes before both choices above. If the last release was signed by A, and
    // this updater and all its libraries by B, each of those files is reported as not signed by A,
    // although they agree among themselves.
    if (earlier) {
        publisher = earlier->signer;
        publisherName = earlier->name.substr(0, earlier->name.size() - 1); // without its comma
    }

    // These gather what the two closing notes need: whether any code was judged at all, and
    // whether a chain was judged without roots.
    bool anyCode = false, unjudgedRoot = false;
    std::set<std::string> seen;
    for (const ManifestItem& item : manifest.items) {
        if (!IsCodeManifestPath(item.path))
            continue;
        auto found = files.find(ManifestPathToRelease(item.path));
        // A path enters `seen` only when its file was found, and a second item of the same path is
        // skipped, so a file is reported once however many entries name it.
        if (found == files.end() || !seen.insert(found->first).second)
            continue;
        anyCode = true;
        const CodeVerdict& verdict = verdictOf(*found->second);
        const std::string shown = Quote(item.path) + ": ";
        // In each refused form the `continue` goes on to the next item of the loop, not merely out
        // of the switch. Only Verified breaks out to the tests below, which need a signer to speak
        // of.
        switch (verdict.form) {
        case CodeVerdict::Form::NotImage:
            report.push_back(shown + "not a Windows program or library (" + verdict.problem +
                             "), so it carries no code signature; the updater refuses it");
            continue;
        case CodeVerdict::Form::NotSigned:
            report.push_back(shown + "not signed; the updater installs no unsigned program or "
                                     "library (sign it with osslsigncode, docs/publishing.md)");
            continue;
        case CodeVerdict::Form::BadForm:
            report.push_back(shown + "a signature the updater cannot read: " + verdict.problem +
                             "; sign it again");
            continue;
        case CodeVerdict::Form::Changed:
            report.push_back(shown +
                             "its signature does not verify over the file, which changed "
                             "after it was signed (" +
                             verdict.problem + "); sign it again");
            continue;
        case CodeVerdict::Form::BadSignature:
            report.push_back(shown + "its signature does not verify: " + verdict.problem);
            continue;
        case CodeVerdict::Form::Verified:
            break;
        }
        const std::string by = shown + "signed by " + verdict.signer;
        // At most one line for a file, the most basic fault first: a broken chain rule, then a
        // self-signed signer without roots, then another publisher. Curing one can therefore bring
        // up the next in a later run.
        if (verdict.rule != ChainRule::Trusted)
            report.push_back(by + ", but " + DescribeJudgement(verdict.rule, verdict.ruleDetail));
        else if (verdict.selfSigned && !rooted)
            report.push_back(by + kSelfSigned);
        else if (publisher && verdict.signerDer != publisher->der)
            report.push_back(by + ", not by " + publisher->subject + " who signed " +
                             publisherName + SubjectDifference(*publisher, verdict.signerDer) +
                             "; the updater refuses another publisher's code");
        // Reached only by files whose signature verified; the others have no chain for the note to
        // speak of.
        unjudgedRoot = unjudgedRoot || !rooted;
    }
    // Without a publisher the last comparison above was skipped for every file. The note says so,
    // because the report itself would show nothing of it.
    if (!quiet && anyCode && !publisher)
        Say(stderr, "make-manifest: neither a validly signed " + Quote(kUpdaterPath) +
                        " nor a signed manifest: the code's signers are not compared with the "
                        "publisher's");
    if (!quiet && unjudgedRoot)
        Say(stderr, "make-manifest: the code's chains are not checked against the clients' root "
                    "without --trust ROOT.pem");
    return result;
}

// Every item against its object in the objects folder: present, of the item's Size, MD5 and
// Sha256, holding the bytes its name says. `walk` gets the objects found, under the items'
// paths, for the code signature test.
std::vector<std::string> CompareWithObjects(const Manifest& manifest, const fs::path& objects,
                                            bool quiet, ReleaseWalk& walk) {
    std::vector<std::string> report;
    // Objects are handled in two passes. The first finds them and adds up their sizes for the
    // progress, the second reads them. The pointers lead into `manifest.items`, which does not
    // change meanwhile.
    std::vector<std::pair<const ManifestItem*, std::string>> present;
    unsigned long long totalBytes = 0;
    for (const ManifestItem& item : manifest.items) {
        const std::string shown = Quote(item.path) + ": ";
        std::vector<std::string> problems;
        const std::string name = ObjectNamedByEntry(item.url, item.sha256, problems);
        // Reported whether or not a name came back; an entry without a name then ends here, since
        // there is no object to look for.
        for (const std::string& problem : problems)
            report.push_back(shown + problem);
        if (name.empty())
            continue;
        std::string problem;
        const std::optional<unsigned long long> size = ObjectSize(objects, name, problem);
        if (!size) {
            report.push_back(shown + problem);
            continue;
        }
        totalBytes += *size;
        present.emplace_back(&item, name);
        // Joins the path of the release to the place of the object, so that CheckCode finds a
        // program by its manifest path although its file in the objects folder is named otherwise.
        // This happens before the bytes are read: an object that fails the second pass still has
        // its code signature judged.
        ReleaseFile file;
        file.path = ManifestPathToRelease(item.path);
        file.location = ObjectLocation(objects, name);
        file.size = *size;
        walk.files.push_back(std::move(file));
    }
    CProgress progress(quiet, present.size(), totalBytes);
    for (const auto& [item, name] : present) {
        std::string problem;
        // Reads the object and holds it to its name. The entry's Sha256 already went into finding
        // that name, so only the Size and the Checksum are left to compare below.
        const std::optional<FileDigest> digest =
            ReadVerifiedObject(objects, name, progress, problem);
        if (!digest) {
            report.push_back(Quote(item->path) + ": " + problem);
            continue;
        }
        const std::string shown = Quote(item->path) + ": " + ShownObject(name) + " ";
        if (static_cast<long long>(digest->size) != item->size)
            report.push_back(shown + "has " + std::to_string(digest->size) +
                             " bytes, but the Size is " + std::to_string(item->size));
        if (!EqualsIgnoringAsciiCase(item->checksum, digest->md5))
            report.push_back(shown + "has the MD5 " + digest->md5 + ", but the Checksum is " +
                             Quote(item->checksum));
    }
    progress.Finish();
    return report;
}

// Every item's Url fetched as the updater fetches it, into `into`; the files fetched go to
// `walk` under the items' paths. An entry's Size bounds its download, as in the updater. Every
// Patch's Url is fetched too, bounded by its own Size, and held to its Size and Sha256 as the
// updater holds a patch before it applies one.
std::vector<std::string> FetchItems(const Manifest& manifest, const fs::path& into,
                                    const std::string& trustFile, bool quiet, ReleaseWalk& walk) {
    std::vector<std::string> report;
    // An empty value marks a Url that failed. It is kept like a success, so a Url that several
    // entries share is tried once and its failure reported once, under the first of them.
    std::map<std::string, std::optional<fs::path>> fetched; // by Url: each fetched once
    // `count` is the number of uses, not of different Urls, and `done` rises with every use. Two
    // items with one Url give a count of 2, a single progress line "1 of 2", and a closing note of
    // 1 Url fetched.
    std::size_t count = 0, done = 0;
    unsigned long long bytes = 0;
    for (const ManifestItem& item : manifest.items) {
        count += !item.url.empty();
        for (const ManifestPatch& patch : item.patches)
            count += !patch.url.empty();
    }
    // The file of `url`, fetched unless it was; a failure is reported under `shown`.
    auto fetch = [&](const std::string& url, long long size,
                     const std::string& shown) -> const std::optional<fs::path>& {
        ++done;
        auto found = fetched.find(url);
        if (found != fetched.end())
            return found->second;
        // Named by the number of Urls handled so far: 0, 1, 2 and so on. Each fetch adds an entry
        // to the map, even a failed one, so no name comes twice, and no part of a Url gets into a
        // file name.
        const fs::path target = into / std::to_string(fetched.size());
        // A Size of 500 lets at most 500 bytes through; a Size of zero or less leaves the general
        // limit less one byte. For a shared Url, the Size of its first use sets the bound.
        const unsigned long long bound =
            size > 0 ? static_cast<unsigned long long>(size) : kSizeLimit - 1;
        std::string problem;
        const bool ok = FetchToFile(url, target, bound, problem, trustFile);
        if (!ok)
            report.push_back(shown + "its Url " + Quote(url) + ": " + problem);
        std::error_code error;
        const unsigned long long got = ok ? fs::file_size(target, error) : 0;
        bytes += got;
        if (!quiet)
            std::fprintf(stderr, "make-manifest: fetched %zu of %zu: %s, %s\n", done, count,
                         url.c_str(), ok ? Mebibytes(got).c_str() : "failed");
        // The reference points into the map and outlives later fetches, as the elements of a
        // std::map stay where they are.
        return fetched.emplace(url, ok ? std::optional<fs::path>(target) : std::nullopt)
            .first->second;
    };
    for (const ManifestItem& item : manifest.items) {
        if (item.url.empty())
            continue; // reported with the digests
        const std::optional<fs::path>& location =
            fetch(item.url, item.size, Quote(item.path) + ": ");
        // Already reported by `fetch`. The item stays out of the walk, and CompareWithRelease
        // passes over it when told that the walk is not a whole folder.
        if (!location)
            continue;
        ReleaseFile file;
        file.path = ManifestPathToRelease(item.path);
        file.location = *location;
        std::error_code error;
        file.size = fs::file_size(file.location, error);
        walk.files.push_back(std::move(file));
    }
    // Patches come after all the items and are hashed without a progress display. Their files stay
    // out of the walk, which stands for the release's own files.
    CProgress silent(true, 0, 0);
    for (const ManifestItem& item : manifest.items) {
        for (const ManifestPatch& patch : item.patches) {
            if (patch.url.empty())
                continue; // the reader keeps no Patch without one
            const std::string shown = Quote(item.path) + ": its Patch from " + patch.from + ": ";
            const std::optional<fs::path>& location = fetch(patch.url, patch.size, shown);
            if (!location)
                continue;
            const std::string from = shown + "its Url " + Quote(patch.url) + " ";
            const std::optional<FileDigest> digest = HashFile(*location, silent, true);
            if (!digest) {
                report.push_back(from + "cannot be read");
                continue;
            }
            // A patch without a positive Size or without a Sha256 is not held to the missing
            // value; the two tests are independent and can both report.
            if (patch.size > 0 && static_cast<long long>(digest->size) != patch.size)
                report.push_back(from + "gives " + std::to_string(digest->size) +
                                 " bytes, but the Size is " + std::to_string(patch.size));
            if (!patch.sha256.empty() && !EqualsIgnoringAsciiCase(patch.sha256, digest->sha256))
                report.push_back(from + "gives the SHA-256 " + digest->sha256 +
                                 ", but the Sha256 is " + Quote(patch.sha256));
        }
    }
    if (!quiet)
        std::fprintf(stderr, "make-manifest: fetched %zu Urls, %s\n", fetched.size(),
                     Mebibytes(bytes).c_str());
    return report;
}

// The channel whose manifest a URL names, by its path: "" for ".../QOVA/Info.xml", NAME for
// ".../QOVA/NAME/Info.xml"; nothing for any other path.
std::optional<std::string> ChannelOfUrl(const std::string& url) {
    // The path: after the authority, before a query or a fragment.
    const std::string whole = url.substr(0, url.find_first_of("?#"));
    // Without "://" there is no authority to skip and the text names no channel. With it, the
    // search for the first slash of the path starts three characters on, behind the two slashes of
    // the scheme.
    const std::size_t authority = whole.find("://");
    const std::size_t slash =
        authority == std::string::npos ? std::string::npos : whole.find('/', authority + 3);
    if (slash == std::string::npos)
        return std::nullopt;
    // The path cut at its slashes: /dl/QOVA/beta/Info.xml becomes dl, QOVA, beta and Info.xml. A
    // slash at the end leaves an empty last segment, which is not Info.xml, so such a path names
    // no channel.
    std::vector<std::string> segments;
    for (std::size_t start = slash + 1;;) {
        const std::size_t end = whole.find('/', start);
        // For the last segment `end` is npos and the length far too large; substr then takes what
        // is left of the text.
        segments.push_back(whole.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::size_t n = segments.size();
    // The count is tested first because the lines below read the segment before the last.
    if (n < 2 || segments[n - 1] != "Info.xml")
        return std::nullopt;
    // Asked before the named channel, so a folder QOVA directly above Info.xml means the default
    // channel, whatever stands before it. The empty string is an answer here, unlike the empty
    // optional.
    if (segments[n - 2] == "QOVA")
        return std::string();
    // With dl, QOVA, beta and Info.xml, n is 4: segment 1 is QOVA and segment 2, beta, is the
    // channel. A name that breaks the channel rule gives no answer instead of a wrong one.
    if (n >= 3 && segments[n - 3] == "QOVA" && !ChannelNameProblem(segments[n - 2]))
        return segments[n - 2];
    return std::nullopt;
}

// What the updater would make of the root's Rollout and Channel: a Rollout it reads as
// malformed offers the release to no install; a Channel that breaks the name rule is no
// channel any install follows; a published manifest whose Channel is not that of the path it
// is served at goes to the installs of another channel.
std::vector<std::string> CheckAudience(const CheckInput& input, const ManifestReport& read) {
    std::vector<std::string> report;
    const Manifest& manifest = read.manifest;
    // Rollout and Channel are judged only in a manifest the reader accepted.
    if (manifest.status != ManifestStatus::Read)
        return report;
    // The value is dereferenced below, which relies on ReadManifestRollout calling only a Rollout
    // that is present malformed.
    if (ReadManifestRollout(manifest.rollout).malformed)
        report.push_back(input.manifestName + ": Rollout \"" + ShownValue(*manifest.rollout) +
                         "\" is not a share from 0 to 100 in plain decimal: the updater offers "
                         "the release to no install");
    if (read.channel) {
        if (const char* why = ChannelNameProblem(*read.channel))
            report.push_back(input.manifestName + ": Channel \"" + ShownValue(*read.channel) +
                             "\" " + why + ": no install follows such a channel");
    }
    // Needs a Url to compare with, so it applies to published manifests only, and a path that
    // names no channel is left alone. A Channel "beta" served at /QOVA/Info.xml is reported: the
    // path gives the empty name of the default channel.
    if (input.against == CheckInput::Against::Published && read.channel) {
        const std::optional<std::string> served = ChannelOfUrl(input.manifestName);
        if (served && *served != *read.channel)
            report.push_back(input.manifestName + ": its Channel is \"" +
                             ShownValue(*read.channel) + "\", but it is served at " +
                             (served->empty() ? std::string("the default channel's path")
                                              : "the path of the channel " + Quote(*served)) +
                             ": the installs of that channel would take it");
    }
    return report;
}

// A folder of its own under the system's temporary folder, removed with what it holds.
class FetchFolder {
public:
    // Failure shows as an empty path(), which the caller must test; the constructor does not
    // report it otherwise.
    FetchFolder() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        for (unsigned n = 0; !error && n < 1000; ++n) {
            const fs::path candidate =
                base /
                ("make-manifest-" + std::to_string(std::time(nullptr)) + "-" + std::to_string(n));
            // For a folder that already exists create_directory returns false without an error,
            // and the next number is tried; an error ends the loop. Only a folder created here is
            // kept, so the destructor does not remove one that was there before.
            if (fs::create_directory(candidate, error) && !error) {
                path_ = candidate;
                return;
            }
        }
    }
    // Uses the error-code form, so that a file which cannot be removed does not raise an exception
    // from a destructor. An empty path means no folder was made.
    ~FetchFolder() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    FetchFolder(const FetchFolder&) = delete;
    FetchFolder& operator=(const FetchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    // Empty until a folder has been created.
    fs::path path_;
};

} // namespace

// Tells on standard error whom the release will reach. It reports no problems: a malformed Rollout
// ends it silently, and CheckAudience reports that during a check.
void TellAudience(const std::optional<std::string>& rollout,
                  const std::optional<std::string>& channel) {
    const Rollout share = ReadManifestRollout(rollout);
    if (share.malformed)
        return; // a problem of its own
    // Takes in a manifest without a Rollout as well, which the text then says. Below the full
    // share the comparison is strict: Rollout 25 reaches the buckets 0 to 24, 25 of the 100.
    if (share.percent >= kFullRollout)
        Say(stderr, std::string("make-manifest: rollout: every install (") +
                        (rollout ? "Rollout=\"" + *rollout + "\")" : "no Rollout)"));
    else
        Say(stderr, "make-manifest: rollout: " + std::to_string(share.percent) +
                        " % of the installs (those whose bucket, drawn once from 0 to 99, is " +
                        "below " + std::to_string(share.percent) + "); warning: Rollout holds " +
                        "only for installs whose updater reads it, older updaters take the " +
                        "release at once: release the updater that reads it at 100 % first");
    // A Channel that breaks the name rule gets neither note, since no path can be named for it.
    if (channel && !ChannelNameProblem(*channel))
        Say(stderr, "make-manifest: channel: " + *channel + " (for the installs whose " +
                        "Config.ini says Channel=" + *channel + "; served at " +
                        ChannelManifestPath(*channel) + ")");
    else if (!channel)
        Say(stderr, "make-manifest: channel: the default one (no Channel; served at " +
                        ChannelManifestPath("") + ")");
}

// Runs all the tests even after some have failed, so that one run shows as much as possible; only
// a missing temporary folder ends it early. The lines keep the order of the tests.
std::vector<std::string> CheckManifest(const CheckInput& input) {
    const std::string& manifestName = input.manifestName;
    const std::string& xml = input.xml;
    std::vector<std::string> report;
    const ManifestReport read = ReportManifest(xml);
    const Manifest& manifest = read.manifest;
    // What the reader left out of the manifest counts as a problem, shown with its line as in
    // "Info.xml:12: element: reason".
    for (const ManifestDrop& drop : read.dropped)
        report.push_back(manifestName + ":" + std::to_string(drop.line) + ": " + drop.element +
                         ": " + drop.reason);
    // Filled by CheckSignature while the loop below is being set up, and needed again by CheckCode
    // and CheckContinuity.
    std::optional<Signer> manifestSigner;
    for (const std::string& problem : CheckSignature(xml, manifest, input.quiet, input.anchors,
                                                     input.anchorsGiven, manifestSigner))
        report.push_back(manifestName + ": signature: " + problem);
    for (std::string& problem : CheckRemovals(manifestName, xml, manifest, input.ignoredRemoves))
        report.push_back(std::move(problem));
    for (std::string& problem : CheckAudience(input, read))
        report.push_back(std::move(problem));
    if (!input.quiet && manifest.status == ManifestStatus::Read)
        TellAudience(manifest.rollout, read.channel);
    // Filled by whichever case of the switch applies, and read by CheckCode afterwards.
    ReleaseWalk walk;
    // Declared outside the switch because the walk's files lie in this folder: it must live until
    // CheckCode has read them, and is removed when the function returns.
    std::unique_ptr<FetchFolder> fetchFolder;
    switch (input.against) {
    case CheckInput::Against::Release:
        walk = WalkRelease(input.folder);
        // Copied, not moved, because the walk is still in use afterwards.
        report.insert(report.end(), walk.problems.begin(), walk.problems.end());
        for (std::string& problem : CompareWithRelease(manifest, walk, input.quiet))
            report.push_back(std::move(problem));
        break;
    case CheckInput::Against::Objects:
        for (std::string& problem : CompareWithObjects(manifest, input.folder, input.quiet, walk))
            report.push_back(std::move(problem));
        // Only the objects folder can hold the old versions that patches start from, so only this
        // case decodes them; for the others a note further down tells how many were left.
        for (std::string& problem :
             CheckPatches(manifest, input.folder, input.previous, input.quiet))
            report.push_back(std::move(problem));
        break;
    case CheckInput::Against::Published:
        fetchFolder = std::make_unique<FetchFolder>();
        // Nothing can be fetched, so the comparisons and the code signature tests are left out;
        // the line just added makes the check fail.
        if (fetchFolder->path().empty()) {
            report.push_back("no temporary folder for the fetched files");
            return report;
        }
        for (std::string& problem :
             FetchItems(manifest, fetchFolder->path(), input.trustFile, input.quiet, walk))
            report.push_back(std::move(problem));
        // Must follow FetchItems, which fills the walk. The `false` says that the walk is not a
        // whole folder, so files that failed to download are not reported again as missing.
        for (std::string& problem : CompareWithRelease(manifest, walk, input.quiet, false))
            report.push_back(std::move(problem));
        break;
    }
    // Comes before CheckCode, which takes the earlier signer as publisher; CheckContinuity comes
    // last because it needs the updater's signer from CheckCode.
    const std::optional<EarlierSigner> earlier = EarlierSignerOf(input.previous, report);
    const PublisherCode code = CheckCode(manifestName, manifest, walk, input.anchors,
                                         manifestSigner, earlier, input.quiet);
    report.insert(report.end(), code.report.begin(), code.report.end());
    for (std::string& problem :
         CheckContinuity(manifestName, xml, manifestSigner, code.updater, earlier))
        report.push_back(std::move(problem));

    // Only a warning: a release without the file can still be installed, so it stays out of the
    // report and the exit code.
    if (!input.quiet && !NamesLanguageFile(manifest))
        Say(stderr, std::string("make-manifest: warning: the release has no ") +
                        Quote(kLanguageFilePath) +
                        ": the clients' windows show their keys (tip_error, btn_retry, ...) "
                        "instead of texts; see resources/Language/");
    if (input.against != CheckInput::Against::Objects && !input.quiet) {
        std::size_t patches = 0;
        for (const ManifestItem& item : manifest.items)
            patches += item.patches.size();
        if (patches > 0)
            Say(stderr, "make-manifest: Patch elements " +
                            std::string(input.against == CheckInput::Against::Published
                                            ? "fetched, but not decoded: "
                                            : "not checked: ") +
                            std::to_string(patches) +
                            "; they are decoded against their old versions by --check Info.xml "
                            "--objects DIR --previous OLD.xml");
    }
    if (!input.quiet)
        std::fprintf(stderr, "make-manifest: %zu entries checked, %zu problem%s\n",
                     manifest.items.size(), report.size(), report.size() == 1 ? "" : "s");
    return report;
}

// Turns the command line into a CheckInput. Expects positional[0], the manifest, and for a local
// manifest without --objects also positional[1], the release folder; neither is tested here. Input
// that cannot be had ends in Refuse before any test is run.
int Check(const Options& options) {
    CheckInput input;
    input.manifestName = options.positional[0];
    input.quiet = options.quiet;
    // A published manifest is fetched with its files, as the clients will fetch them.
    const bool published = IsHttpUrl(input.manifestName);
    // The one file serves two uses: it goes along with every download, and outside Windows its
    // roots also judge the signatures.
    if (options.trust)
        input.trustFile = *options.trust;
    std::error_code error;
    if (published) {
        std::string problem;
        std::optional<std::string> xml =
            FetchText(input.manifestName, kManifestLimit, problem, input.trustFile);
        if (!xml)
            return Refuse({input.manifestName + ": " + problem});
        input.xml = std::move(*xml);
        // A published manifest brings its own Urls, so neither a release folder nor --objects is
        // looked at.
        input.against = CheckInput::Against::Published;
    } else {
        std::string why;
        std::optional<std::string> xml =
            ReadFileUpTo(FromUtf8(input.manifestName), kManifestLimit, why);
        // The ending is chosen by the exact text of `why`: any reason but "cannot be read" is
        // taken to be about the size limit. Rewording that text in ReadFileUpTo would attach the
        // ending to the wrong message.
        if (!xml)
            return Refuse(
                {Quote(input.manifestName) + ": " + why +
                 (why == "cannot be read" ? "" : ", the most the updater reads of a manifest")});
        input.xml = std::move(*xml);
        // Else the release folder or the objects folder the manifest's Urls name.
        if (options.objects) {
            input.against = CheckInput::Against::Objects;
            input.folder = FolderFromUtf8(*options.objects);
            // With an error code is_directory does not throw, and a path that does not exist
            // counts as no folder.
            if (!fs::is_directory(input.folder, error))
                return Refuse({Quote(*options.objects) + ": not a folder"});
        } else {
            input.against = CheckInput::Against::Release;
            input.folder = FolderFromUtf8(options.positional[1]);
            if (!fs::is_directory(input.folder, error))
                return Refuse({Quote(options.positional[1]) + ": not a folder"});
        }
    }
    // Owns the roots, while `input` holds a plain pointer to them, so it has to live until
    // CheckManifest is done. It stays null without --trust and in a Windows build.
    TrustAnchorsPtr anchors;
#ifndef _WIN32
    if (options.trust) {
        std::string problem;
        anchors = LoadTrustAnchors(*options.trust, problem);
        if (!anchors)
            return Refuse({problem});
    }
#endif
    input.anchors = anchors.get();
    // Says whether --trust was asked for, which the null pointer alone does not tell in a Windows
    // build.
    input.anchorsGiven = options.trust.has_value();
    // The releases the patches start from, which name their old versions' objects, and whose
    // newest signer the new release must keep.
    for (const std::string& name : options.previous) {
        // Needs `input.anchors` set, as the earlier releases' signatures are judged by the same
        // roots. One release that cannot be read ends the check, for without it neither the
        // patches nor the signer could be judged rightly.
        std::string problem;
        std::optional<PreviousRelease> read = ReadPreviousRelease(name, input.anchors, problem);
        if (!read)
            return Refuse({problem});
        input.previous.push_back(std::move(*read));
    }
    const std::vector<std::string> report = CheckManifest(input);
    // Problems go to standard output and notes to standard error, so a script can take the report
    // by itself.
    for (const std::string& line : report)
        Say(stdout, line);
    return report.empty() ? kExitDone : kExitRefused;
}

} // namespace release_tool
