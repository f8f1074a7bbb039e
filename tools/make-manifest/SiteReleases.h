#pragma once
// The releases a site has published: every manifest that publish wrote is kept as
// SITE_DIR/releases/SERIAL.xml, and the next release takes its patches and Removes from them and
// a Serial above theirs. The folder is served, so whoever can write there could plant a manifest:
// one is used only when its signature verifies to the clients' roots and its signer is the
// publisher (the signer of the newest), and any other file there is a problem. A site has
// channels (ChannelName.h): the default one in SITE_DIR itself, and each other one in
// SITE_DIR/NAME, with its own Info.xml and releases/. The Serials of all of them are one
// sequence, as an install keeps one signature state whatever channel it follows, and all are
// the one publisher's. Native build only: signatures are verified with OpenSSL.

#include "tools/make-manifest/PreviousReleases.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace release_tool {

struct TrustAnchors;

constexpr char kReleasesFolder[] = "releases";

struct SiteReleases {
    std::vector<PreviousRelease> releases; // by Serial, the oldest first
    std::vector<std::string> problems;
};

// The folder of a channel: SITE_DIR for the default one (an empty name), else SITE_DIR/NAME.
std::filesystem::path ChannelFolder(const std::filesystem::path& site, const std::string& channel);

// The releases of a channel's releases/ folder, verified with `anchors`. A missing folder is a
// channel that has published nothing yet.
SiteReleases ReadSiteReleases(const std::filesystem::path& site, const std::string& channel,
                              const TrustAnchors* anchors);

// Every channel of the site that has published: the default one, and each folder of SITE_DIR
// whose name is a channel name and that holds a releases/ folder. `problems` holds those of
// every channel, and every release whose signer is not the signer of the newest of the site.
struct SiteChannels {
    std::map<std::string, SiteReleases> channels; // by name, "" the default channel
    std::vector<std::string> problems;

    // The releases of a channel (none when it has published nothing).
    const std::vector<PreviousRelease>& ReleasesOf(const std::string& channel) const;
    // The release of the highest Serial of every channel, or null when none was published.
    const PreviousRelease* Newest() const;
};
SiteChannels ReadSiteChannels(const std::filesystem::path& site, const TrustAnchors* anchors);

// The Serial of the next release: `requested` when it is above every release of every channel of
// the site, else a problem; without one, the UTC time as YYYYMMDDhhmmss, or one above the
// highest release when that is not above it.
std::optional<std::uint64_t> ChooseSerial(const SiteChannels& site,
                                          const std::optional<std::string>& requested,
                                          std::string& problem);

// Where the release of that Serial is kept in a channel's folder.
std::filesystem::path ReleaseRecord(const std::filesystem::path& channelFolder,
                                    std::uint64_t serial);

} // namespace release_tool
