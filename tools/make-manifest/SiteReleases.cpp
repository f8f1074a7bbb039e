/*
 * Reads back the releases a site keeps, checks that they come from one publisher, and picks the
 * Serial of the next one. ReadSiteChannels finds the channel folders and calls ReadSiteReleases
 * for each, which verifies the kept manifests and sorts them by Serial. SiteChannels::Newest and
 * ChooseSerial build on that order, taking the last release of a list as its newest. Problems are
 * gathered rather than thrown, and reading goes on past them, so a caller has to look at them
 * before relying on the releases.
 */
#include "tools/make-manifest/SiteReleases.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/Generate.h"
#include "update/manifest/ChannelName.h"
#include "update/manifest/OwnFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace release_tool {

namespace {

// The Serial a kept release's name gives: "SERIAL.xml", the Serial as the tool writes it.
std::optional<std::uint64_t> SerialOfName(const std::string& name) {
    // Where the extension starts: 2 for "42.xml", leaving the digits "42". The size is tested
    // before subtracting so that a short name cannot wrap around, and the minimum of 5 asks for at
    // least one character before ".xml".
    const std::size_t dot = name.size() >= 4 ? name.size() - 4 : 0;
    if (name.size() < 5 || name.compare(dot, 4, ".xml") != 0)
        return std::nullopt;
    const std::string digits = name.substr(0, dot);
    const std::optional<std::uint64_t> serial = ReadManifestSerial(digits);
    // Writing the number out again must give the same text, so "007.xml" is refused even if it
    // reads as 7. A Serial therefore has just one possible file name in a folder.
    if (!serial || std::to_string(*serial) != digits)
        return std::nullopt;
    return serial;
}

} // namespace

fs::path ChannelFolder(const fs::path& site, const std::string& channel) {
    return channel.empty() ? site : site / channel;
}

// The name built here is the form SerialOfName accepts; the two must change together.
fs::path ReleaseRecord(const fs::path& channelFolder, std::uint64_t serial) {
    return channelFolder / kReleasesFolder / (std::to_string(serial) + ".xml");
}

SiteReleases ReadSiteReleases(const fs::path& site, const std::string& channel,
                              const TrustAnchors* anchors) {
    SiteReleases read;
    const fs::path folder = ChannelFolder(site, channel) / kReleasesFolder;
    // As the site names its releases: "releases/SERIAL.xml", "beta/releases/SERIAL.xml".
    const std::string releases = (channel.empty() ? "" : channel + "/") + kReleasesFolder;
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0)
        return read; // nothing published yet
    const std::string shown = Quote(ToUtf8(folder));
    // The status comes from lstat, so a link to a folder is refused here too.
    if (!S_ISDIR(status.st_mode)) {
        read.problems.push_back(shown + ": not a folder; publish keeps its releases there");
        return read;
    }
    std::error_code error;
    std::vector<PreviousRelease> verified;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = ToUtf8(it->path().filename());
        const std::string file = Quote(releases + "/" + name);
        const std::optional<std::uint64_t> serial = SerialOfName(name);
        // is_regular_file follows links, so a link to a file would pass it; is_symlink is what
        // turns that away.
        if (!serial || !it->is_regular_file(error) || it->is_symlink(error)) {
            read.problems.push_back(file + ": not a release publish kept (those are SERIAL.xml "
                                           "files); whoever can write to the site may have put it "
                                           "there: look at it, and remove it");
            continue;
        }
        std::string why, problem;
        const std::optional<std::string> xml = ReadFileUpTo(it->path(), kManifestLimit, why);
        std::optional<PreviousRelease> release =
            xml ? ReadPreviousManifest(releases + "/" + name, *xml, anchors, file + ": ", problem)
                : std::nullopt;
        if (!xml) {
            read.problems.push_back(file + ": " + why);
            continue;
        }
        if (!release) {
            read.problems.push_back(problem);
            continue;
        }
        if (!release->signer) {
            read.problems.push_back(
                file + ": " +
                (release->signatureProblem.empty()
                     ? std::string("not signed")
                     : "its signature is refused: " + release->signatureProblem) +
                "; publish uses only releases signed by the publisher to the clients' root: "
                "look at it, and remove it");
            continue;
        }
        // An absent signed Serial also differs from the name's and is refused. So each release
        // kept below has both a signer and a signedSerial, which the later code dereferences
        // without asking, and no two in a folder share a Serial.
        if (release->signedSerial != serial) {
            read.problems.push_back(file + ": its Serial is not its name's; it was renamed: look "
                                           "at it, and remove it");
            continue;
        }
        verified.push_back(std::move(*release));
    }
    if (error)
        read.problems.push_back(shown + ": " + error.message());
    // Ordered by number, not by name: as text "10.xml" would come before "9.xml". From here on
    // back() is the newest release.
    std::sort(verified.begin(), verified.end(),
              [](const PreviousRelease& a, const PreviousRelease& b) {
                  return *a.signedSerial < *b.signedSerial;
              });
    // The publisher is the signer of the newest; a release of another signer is not the
    // publisher's.
    for (const PreviousRelease& release : verified)
        if (!verified.empty() && release.signer->der != verified.back().signer->der)
            read.problems.push_back(Quote(release.name) + ": signed by " + release.signer->subject +
                                    ", not by " + verified.back().signer->subject +
                                    " who signed the newest release, " +
                                    Quote(verified.back().name) +
                                    ": look at it, and remove the one that is not the publisher's");
    // A release by another signer stays in the list; only its entry in problems marks it.
    read.releases = std::move(verified);
    return read;
}

// The shared empty list lets an unknown channel be answered with a reference too. Otherwise the
// reference points into channels and lasts only as long as that entry.
const std::vector<PreviousRelease>& SiteChannels::ReleasesOf(const std::string& channel) const {
    static const std::vector<PreviousRelease> none;
    const auto found = channels.find(channel);
    return found == channels.end() ? none : found->second.releases;
}

// Each list ascends, so comparing the last releases is enough: with channels ending at 40 and 57,
// the one with 57 is given. Null when no channel has a release. The pointer leads into channels
// and must not outlive it.
const PreviousRelease* SiteChannels::Newest() const {
    const PreviousRelease* newest = nullptr;
    for (const auto& [name, read] : channels)
        if (!read.releases.empty() &&
            (!newest || *read.releases.back().signedSerial > *newest->signedSerial))
            newest = &read.releases.back();
    return newest;
}

// ReadSiteReleases holds each release against the newest of its own channel, so comparing only the
// channels' newest releases here extends the check to the whole site.
SiteChannels ReadSiteChannels(const fs::path& site, const TrustAnchors* anchors) {
    SiteChannels found;
    // The empty name is the channel at the site's root, which is read even when no channel folder
    // is found.
    std::vector<std::string> names = {""};
    std::error_code error;
    for (fs::directory_iterator it(site, error), end; !error && it != end; it.increment(error)) {
        const std::string name = ToUtf8(it->path().filename());
        struct stat status {};
        // Folders that are no channel are passed over silently: those whose name a channel may not
        // have, and those without releases inside. This lookup goes through a link at the
        // channel's own name, so the lstat that follows examines that name itself and reports the
        // link.
        if (ChannelNameProblem(name) || lstat((it->path() / kReleasesFolder).c_str(), &status) != 0)
            continue;
        if (lstat(it->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            found.problems.push_back(Quote(name) + ": not a folder, but it holds releases/; "
                                                   "publish keeps each channel in a folder of "
                                                   "its own: look at it");
            continue;
        }
        names.push_back(name);
    }
    if (error)
        found.problems.push_back(Quote(ToUtf8(site)) + ": " + error.message());
    for (const std::string& name : names) {
        SiteReleases read = ReadSiteReleases(site, name, anchors);
        // The problems are copied out before read is moved into the map.
        found.problems.insert(found.problems.end(), read.problems.begin(), read.problems.end());
        found.channels.emplace(name, std::move(read));
    }
    // One publisher for every channel: an install that switches channels keeps its updater.
    if (const PreviousRelease* newest = found.Newest())
        for (const auto& [name, read] : found.channels)
            if (!read.releases.empty() && read.releases.back().signer->der != newest->signer->der)
                found.problems.push_back(
                    Quote(read.releases.back().name) + ": signed by " +
                    read.releases.back().signer->subject + ", not by " + newest->signer->subject +
                    " who signed the newest release of the site, " + Quote(newest->name) +
                    ": look at it, and remove the one that is not the publisher's");
    return found;
}

// The highest Serial is taken over all channels, not just the one being published. Without any
// release, highest is empty and both comparisons with it are skipped.
std::optional<std::uint64_t> ChooseSerial(const SiteChannels& site,
                                          const std::optional<std::string>& requested,
                                          std::string& problem) {
    const PreviousRelease* newest = site.Newest();
    const std::optional<std::uint64_t> highest = newest ? newest->signedSerial : std::nullopt;
    if (requested) {
        const std::optional<std::uint64_t> serial = ReadManifestSerial(*requested);
        if (!serial) {
            problem = "--serial " + Quote(*requested) +
                      ": not a decimal number of digits only below 2^64";
            return std::nullopt;
        }
        // The Serial has to rise: with 57 as the highest, 57 and 56 are refused, each with its own
        // wording, and 58 is taken.
        if (highest && *serial <= *highest) {
            problem = "--serial " + Quote(*requested) + ": " +
                      (*serial == *highest ? "the Serial of a published release"
                                           : "below the Serial of a published release") +
                      ", " + Quote(newest->name) +
                      "; the clients take no release below the highest they accepted";
            return std::nullopt;
        }
        return serial;
    }
    // The dereference relies on UtcTimeSerial giving text that ReadManifestSerial accepts.
    std::uint64_t serial = *ReadManifestSerial(UtcTimeSerial());
    if (highest && serial <= *highest) {
        // Reached when the time's Serial is not above the highest, for example after a larger one
        // was requested by hand; the next number is used then. The largest 64-bit value has no
        // next one, since adding 1 would wrap to 0.
        if (*highest == UINT64_MAX) {
            problem = "the site's highest Serial is the largest there is; no later release can "
                      "be published";
            return std::nullopt;
        }
        serial = *highest + 1;
    }
    return serial;
}

} // namespace release_tool
