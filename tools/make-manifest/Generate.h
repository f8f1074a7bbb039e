#pragma once
// Writing the manifest of a release folder. Everything that would make the updater refuse or
// misread the release is found and told at once before any file is hashed; the manifest is
// read back by the updater's own reader (and its signature verified) before it goes out.

#include "tools/make-manifest/Options.h"
#include "update/manifest/ManifestReader.h"

#include <optional>
#include <string>
#include <vector>

struct SigningIdentity;

namespace release_tool {

// The Log text of a --log file as the updater would keep it, or nothing with the problem in
// `problems`: bounded as the manifest that carries it, UTF-8 (an encoding mark dropped), more
// than white space.
std::optional<std::string> ReadLogText(const std::string& name, std::vector<std::string>& problems);

// The default Serial: the UTC time as YYYYMMDDhhmmss, which grows from release to release.
std::string UtcTimeSerial();

// What the root says of the release besides its Serial: --rollout and --channel as given.
struct ReleaseAudience {
    std::optional<std::string> rollout, channel;
};

// The manifest of these items, read back by the updater's own reader, then signed by `identity`
// when it is given (native build only) and its signature read back; nothing, with `problem`,
// when it does not read back or is longer than the updater reads.
std::optional<std::string> FinishManifest(const std::vector<ManifestItem>& items,
                                          const std::optional<std::string>& logText,
                                          const std::optional<std::string>& serial,
                                          const std::vector<ManifestRemoval>& removals,
                                          const ReleaseAudience& audience,
                                          const SigningIdentity* identity, std::string& problem);

// The manifest to standard output or to -o; problems to standard error. Returns the exit
// status.
int Generate(const Options& options);

} // namespace release_tool
