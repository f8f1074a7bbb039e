/*
 * Turns a release folder into a signed, published release in a site folder, in stages that each
 * need the one before. Inputs are checked first and their problems gathered; then files are
 * staged, signed if asked, and stored as objects named by their SHA-256. Patches and Removes
 * derived from the earlier releases complete the manifest, which is checked against the stored
 * objects before a manifest file is written. The kept record goes in next, and Info.xml is
 * replaced last, so a failure on the way leaves the old Info.xml in place. Objects stored before a
 * failure are left there, and a later run finds them present.
 */
#include "tools/make-manifest/Publish.h"

#include "tools/make-manifest/Check.h"
#include "tools/make-manifest/CodeSigning.h"
#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Fetch.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Generate.h"
#include "tools/make-manifest/ObjectStore.h"
#include "tools/make-manifest/ReleasePatches.h"
#include "tools/make-manifest/SafeRelease.h"
#include "tools/make-manifest/Signing.h"
#include "tools/make-manifest/SiteReleases.h"
#include "tools/make-manifest/Trust.h"
#include "tools/make-manifest/UrlBase.h"
#include "update/manifest/OwnFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace release_tool {

namespace {

// How many of the last earlier releases get patches when the option is not given.
constexpr int kDefaultPatchesFrom = 5;

// The staged file as the object of its SHA-256: moved in under its name when there is none, else
// the object there must hold the bytes of its name. An object is never overwritten.
StoreResult AdoptObject(const fs::path& objects, const StagedFile& staged, std::string& problem) {
    const std::string& name = staged.digest.sha256;
    const fs::path target = ObjectLocation(objects, name);
    std::error_code error;
    // The error is not looked at here: without the folder, link() below fails and its errno is
    // reported.
    fs::create_directories(target.parent_path(), error);
    // link() creates the name or fails, in one step, so two runs storing the same bytes cannot
    // overwrite each other; a rename would replace the object silently. Both names must be on one
    // file system, which holds because the staging folder is made inside the objects folder.
    if (link(staged.file.location.c_str(), target.c_str()) == 0)
        return StoreResult::Added;
    // Only a name that exists already goes on to the comparison; any other errno ends the release.
    if (errno != EEXIST) {
        problem = ShownObject(name) + " cannot be written: " +
                  std::error_code(errno, std::generic_category()).message();
        return StoreResult::Failed;
    }
    CProgress silent(true, 0, 0);
    // The present object is read in full, not accepted by name alone: a damaged one would
    // otherwise be listed in the new manifest. It is not repaired here, the release is refused.
    if (!ReadVerifiedObject(objects, name, silent, problem))
        return StoreResult::Failed;
    return StoreResult::Present;
}

// Later code joins with "/" itself, so "base//" becomes "base" and then "base/objects". A text of
// slashes alone becomes empty.
std::string Trimmed(std::string base) {
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// The release's files as the manifest's items, each file's object in the objects folder;
// `files` gets the objects' locations, for the patches and the check.
bool StoreItems(std::vector<StagedFile>& staged, const fs::path& objects,
                const std::string& objectsUrl, bool quiet, std::vector<ManifestItem>& items,
                std::vector<ReleaseFile>& files, std::string& problem) {
    // The updater's own item goes first; the stable partition leaves the others in their staged
    // order, and the manifest's items follow that order.
    std::stable_partition(staged.begin(), staged.end(),
                          [](const StagedFile& file) { return file.file.path == kUpdaterPath; });
    std::size_t added = 0, present = 0;
    unsigned long long addedBytes = 0;
    for (const StagedFile& file : staged) {
        std::string why;
        switch (AdoptObject(objects, file, why)) {
        case StoreResult::Added:
            ++added;
            addedBytes += file.digest.size;
            break;
        case StoreResult::Present:
            ++present;
            break;
        case StoreResult::Failed:
            // Stops at the first failure, with `items` and `files` half filled; the caller must
            // not use them then.
            problem = Quote(file.file.path) + ": " + why;
            return false;
        }
        ManifestItem item;
        item.path = file.file.path;
        item.url = ObjectUrl(objectsUrl, file.digest.sha256);
        item.size = static_cast<long long>(file.digest.size);
        item.checksum = file.digest.md5;
        item.sha256 = file.digest.sha256;
        // The same exact comparison as in the partition above, so the item that is moved to the
        // front is the one marked.
        item.isUpdater = file.file.path == kUpdaterPath;
        items.push_back(std::move(item));
        // Keeps the path but points at the stored object instead of the staged file. AddPatches
        // finds the entry by the item's path and reads the bytes from this location, so every item
        // needs its entry here.
        ReleaseFile object = file.file;
        object.location = ObjectLocation(objects, file.digest.sha256);
        files.push_back(std::move(object));
    }
    if (!quiet)
        std::fprintf(stderr, "make-manifest: objects: %zu added (%s), %zu already there\n", added,
                     Mebibytes(addedBytes).c_str(), present);
    return true;
}

// The release as a client fetches it, from the site's URL: the manifest kept in releases/ must
// come back as written, and every object must pass the check.
std::vector<std::string> CheckThroughUrl(const std::string& url, const std::string& xml,
                                         const std::vector<PreviousRelease>& earlier,
                                         const TrustAnchors* anchors, const Options& options) {
    std::string problem;
    // Bounded by kManifestLimit, so a wrong URL that serves something huge is not read without
    // end.
    const std::optional<std::string> fetched =
        FetchText(url, kManifestLimit, problem, *options.trust);
    if (!fetched)
        return {"--check-url: " + url + ": " + problem};
    // Compared byte for byte before the fuller check, so a URL that serves another site's valid
    // manifest is reported as a wrong address rather than as a bad release.
    if (*fetched != xml)
        return {"--check-url: " + url + " does not serve the manifest just written there: is " +
                "--url-base the URL of --to?"};
    CheckInput input;
    input.manifestName = url;
    input.xml = xml;
    input.against = CheckInput::Against::Published;
    // The caller passes its extended list here, which may end with the newest release of another
    // channel.
    input.previous = earlier;
    input.anchors = anchors;
    input.anchorsGiven = true;
    input.trustFile = *options.trust;
    input.quiet = options.quiet;
    return CheckManifest(input);
}

} // namespace

// The caller must have made sure that urlBase, to, trust, sign, key and the first positional
// argument are given: they are dereferenced without a test. Problems of the settings are collected
// and refused together; from the staging on, the first failure returns.
int Publish(const Options& options) {
    std::vector<std::string> problems;
    const std::string base = Trimmed(*options.urlBase);
    const std::string baseProblem = UrlBaseProblem(*options.urlBase);
    if (!baseProblem.empty())
        problems.push_back("--url-base " + Quote(*options.urlBase) + ": " + baseProblem);
    std::error_code error;
    const fs::path release = fs::absolute(FolderFromUtf8(options.positional[0]), error);
    const fs::path site = fs::absolute(FolderFromUtf8(*options.to), error);
    // symlink_status looks at the name itself, so a link to a folder is refused here, while the
    // site folder below may be reached through one.
    if (!fs::is_directory(fs::symlink_status(release, error)))
        return Refuse({Quote(options.positional[0]) +
                       ": not a folder (publish follows no link, the release folder's own "
                       "included)"});
    fs::create_directories(site, error);
    if (!fs::is_directory(site, error))
        return Refuse({"--to " + Quote(*options.to) + ": not a folder, and none can be made"});
    // Compared as real paths, after both folders exist, so that a link or a ".." cannot hide that
    // one holds the other, as with a release in SITE_DIR/new.
    const fs::path releaseReal = fs::canonical(release, error);
    const fs::path siteReal = fs::canonical(site, error);
    if (IsInside(releaseReal, siteReal) || IsInside(siteReal, releaseReal))
        return Refuse({Quote(options.positional[0]) + " and --to " + Quote(*options.to) +
                       ": one holds the other; the release would publish the site, or the site "
                       "the release"});

    std::string problem;
    TrustAnchorsPtr anchors = LoadTrustAnchors(*options.trust, problem);
    if (!anchors)
        return Refuse({problem});
    std::vector<std::string> notes;
    const SigningIdentityPtr identity = LoadSigningIdentity(
        {*options.sign, *options.key, options.chain}, anchors.get(), problems, notes);
    for (const std::string& note : notes)
        if (!options.quiet)
            Say(stderr, "make-manifest: " + note);
    std::optional<std::string> logText;
    if (options.logFile)
        logText = ReadLogText(*options.logFile, problems);
    // Each channel has a folder of its own beside the objects they share; the Serials of every
    // channel are one sequence.
    const std::string channel = options.channel.value_or("");
    const fs::path channelDir = ChannelFolder(siteReal, channel);
    // A channel folder that does not exist yet is fine: it is created with its releases folder
    // when the record is written.
    const fs::file_status channelStatus = fs::symlink_status(channelDir, error);
    if (fs::exists(channelStatus) && !fs::is_directory(channelStatus))
        problems.push_back(Quote(ToUtf8(channelDir)) +
                           ": not a folder; publish keeps the channel's Info.xml and releases/ "
                           "there, and follows no link");
    const SiteChannels channels = ReadSiteChannels(siteReal, anchors.get());
    problems.insert(problems.end(), channels.problems.begin(), channels.problems.end());
    const std::vector<PreviousRelease>& earlier = channels.ReleasesOf(channel);
    const std::optional<std::uint64_t> serial = ChooseSerial(channels, options.serial, problem);
    if (!serial)
        problems.push_back(problem);
    // The last point at which nothing but the site folder itself may have been created. Past it
    // `serial` is known to hold a value and may be dereferenced.
    if (!problems.empty())
        return Refuse(problems);
    // Shown even with --quiet, since the release goes on without those patches and Removes.
    if (earlier.empty() && fs::exists(channelDir / "Info.xml", error))
        Say(stderr, "make-manifest: warning: " + Quote(ToUtf8(channelDir / "Info.xml")) +
                        " is there, but " + Quote(ToUtf8(channelDir / kReleasesFolder) + "/") +
                        " holds no release: the release it publishes is not known to this one "
                        "(no patches from it, no Removes for what it had); keep its signed "
                        "manifest there as SERIAL.xml first");
    if (!options.quiet)
        Say(stderr, "make-manifest: " + std::to_string(earlier.size()) + " earlier release" +
                        (earlier.size() == 1 ? "" : "s") + " in " +
                        Quote(ToUtf8(channelDir / kReleasesFolder)) + "; this one is Serial " +
                        std::to_string(*serial) +
                        (channel.empty() ? std::string() : ", of the channel " + Quote(channel)));

    const fs::path objects = siteReal / "objects";
    fs::create_directories(objects, error);
    // Lies under the site because the links and the rename further down work only within one file
    // system. It must outlive them all, so it is a local of the whole function.
    const StagingFolder staging(objects);
    if (staging.path().empty())
        return Refuse({Quote(ToUtf8(objects)) + ": no staging folder can be made in it"});
    StagedRelease staged =
        StageRelease(releaseReal, FromUtf8(*options.key), staging.path(), options.quiet);
    if (!staged.problems.empty())
        return Refuse(staged.problems);
    // Signing changes a program's bytes, so it has to come before StoreItems, which names objects
    // and fills in checksums by digest.
    if (options.signCode &&
        !SignUnsignedCode(staged.files, {*options.sign, *options.key, options.chain},
                          staging.path(), options.quiet, problem))
        return Refuse({problem});

    std::vector<ManifestItem> items;
    std::vector<ReleaseFile> files;
    if (!StoreItems(staged.files, objects, base + "/objects", options.quiet, items, files, problem))
        return Refuse({problem});
    const std::size_t patchesFrom =
        static_cast<std::size_t>(options.patchesFrom.value_or(kDefaultPatchesFrom));
    // The tail of the list, cut to what there is: with 8 earlier releases and 5 wanted, the last
    // 5; with 2, both; with 0 wanted, none, and the patch step is skipped.
    const std::vector<PreviousRelease> patchReleases(
        earlier.end() - std::min(patchesFrom, earlier.size()), earlier.end());
    if (!patchReleases.empty()) {
        PatchSettings settings;
        settings.objects = objects;
        settings.urlBase = base + "/objects";
        settings.level = options.patchLevel.value_or(kDefaultPatchLevel);
        settings.quiet = options.quiet;
        // Adds the patches to `items` in place, so it must run after the objects are stored and
        // before the manifest is made from the items.
        if (!AddPatches(items, files, patchReleases, settings, problem))
            return Refuse({problem});
    }
    std::vector<std::string> kept;
    std::vector<ManifestRemoval> carried;
    // Takes all earlier releases, not only those patched from: an install may have skipped any
    // number of them and still hold their files.
    const std::vector<ManifestRemoval> removals = DroppedFiles(earlier, items, kept, carried);
    if (!options.quiet)
        TellRemovals(removals, kept, carried, true);
    const std::string serialText = std::to_string(*serial);
    const std::optional<std::string> xml =
        FinishManifest(items, logText, serialText, removals, {options.rollout, options.channel},
                       identity.get(), problem);
    if (!xml)
        return Refuse({problem});

    // Checked as --check --objects checks it, with the signer of the site's newest release kept,
    // whatever its channel.
    std::vector<PreviousRelease> previous = earlier;
    const PreviousRelease* newest = channels.Newest();
    // Compares addresses, not contents, so `earlier` has to stay a reference: the address of a
    // copy would never match, and the newest release would be listed twice.
    if (newest && (earlier.empty() || newest != &earlier.back()))
        previous.push_back(*newest);
    CheckInput check;
    check.manifestName = "the release of Serial " + serialText;
    check.xml = *xml;
    check.against = CheckInput::Against::Objects;
    check.folder = objects;
    check.previous = previous;
    check.anchors = anchors.get();
    check.anchorsGiven = true;
    check.quiet = options.quiet;
    // Runs while releases/ and Info.xml are still untouched, so a refusal here has nothing to take
    // back.
    std::vector<std::string> refused = CheckManifest(check);
    if (!refused.empty()) {
        refused.insert(refused.begin(), "nothing is published: the check refuses the release:");
        return Refuse(refused);
    }

    // The release is kept first, then Info.xml replaced last, each written whole under a
    // temporary name first; a kept release that no Info.xml names goes again.
    const fs::path record = ReleaseRecord(channelDir, *serial);
    fs::create_directories(record.parent_path(), error);
    const fs::path recordPart = staging.path() / "release.xml";
    // link() fails when a record of this Serial exists, so a release already kept is never
    // replaced, even if another run chose the same Serial meanwhile.
    if (!WriteFileReplacing(recordPart, *xml) || link(recordPart.c_str(), record.c_str()) != 0)
        return Refuse({Quote(ToUtf8(record)) + ": cannot be written; nothing is published"});
    // For use only after the link above succeeded: the record it removes is then the one this run
    // made, not an earlier release's.
    auto unkeep = [&](std::vector<std::string> why) {
        std::error_code ignored;
        fs::remove(record, ignored);
        why.push_back("nothing is published: " + Quote(ToUtf8(record)) + " is removed again");
        return Refuse(why);
    };
    // Done between the two writes: the record can be fetched by now, but Info.xml still holds the
    // previous release, so a failure can be undone unseen by its readers.
    if (options.checkUrl) {
        // Mirrors the folder layout: Serial 12 of channel "beta" is fetched from
        // base/beta/releases/12.xml, and of the default channel from base/releases/12.xml.
        const std::string channelUrl = channel.empty() ? base : base + "/" + channel;
        const std::vector<std::string> fetched =
            CheckThroughUrl(channelUrl + "/" + kReleasesFolder + "/" + serialText + ".xml", *xml,
                            previous, anchors.get(), options);
        if (!fetched.empty())
            return unkeep(fetched);
    }
    const fs::path info = channelDir / "Info.xml";
    const fs::path infoPart = staging.path() / "Info.xml";
    if (!WriteFileReplacing(infoPart, *xml))
        return unkeep({Quote(ToUtf8(info)) + ": cannot be written"});
    // The rename replaces the old file in one step, so a reader gets either the old manifest or
    // the new one whole. It is the last step that can fail, so the record is never removed once
    // Info.xml holds the same manifest.
    fs::rename(infoPart, info, error);
    if (error)
        return unkeep({Quote(ToUtf8(info)) + ": cannot be replaced: " + error.message()});
    if (!options.quiet)
        Say(stderr, "make-manifest: published Serial " + serialText + ": " + base +
                        (channel.empty() ? "" : "/" + channel) + "/Info.xml, kept as " +
                        Quote(ToUtf8(record)));
    return kExitDone;
}

} // namespace release_tool
