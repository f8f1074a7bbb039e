#pragma once
// The releases a site has published: every manifest that publish wrote is kept as
// SITE_DIR/releases/SERIAL.xml, and the next release takes its patches and Removes from them and
// a Serial above theirs. The folder is served, so whoever can write there could plant a manifest:
// one is used only when its signature verifies to the clients' roots and its signer is the
// publisher (the signer of the newest), and any other file there is a problem. The one place of
// the site's releases and Serials, so that channels (other folders of releases in one site) can
// extend it. Native build only: signatures are verified with OpenSSL.

#include "tools/make-manifest/PreviousReleases.h"

#include <cstdint>
#include <filesystem>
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

// The releases of SITE_DIR/releases, verified with `anchors`. A missing folder is a site that
// has published nothing yet.
SiteReleases ReadSiteReleases(const std::filesystem::path& site, const TrustAnchors* anchors);

// The Serial of the next release: `requested` when it is above every release of the site, else
// a problem; without one, the UTC time as YYYYMMDDhhmmss, or one above the highest release when
// that is not above it.
std::optional<std::uint64_t> ChooseSerial(const SiteReleases& site,
                                          const std::optional<std::string>& requested,
                                          std::string& problem);

// Where the release of that Serial is kept.
std::filesystem::path ReleaseRecord(const std::filesystem::path& site, std::uint64_t serial);

} // namespace release_tool
