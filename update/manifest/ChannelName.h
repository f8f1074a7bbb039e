#pragma once
// The channels of a site: a channel is a folder beside the default manifest, whose Info.xml the
// installs with `[CONFIG] Channel=NAME` fetch instead of the default one. One rule for the names,
// which the updater applies to its setting and the release tool to --channel and to the folders
// of a site. Portable: no Windows header.

#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t kMaxChannelNameLength = 32;

// Null when `name` is a channel name: 1 to 32 of a-z, 0-9 and '-', beginning with a letter, and
// neither "objects" nor "releases" (the release tool's folders of a site). Else why not, as a
// phrase that follows the quoted name ("is longer than 32 characters").
const char* ChannelNameProblem(std::string_view name);

// The path of a channel's manifest on the update server: "/QOVA/NAME/Info.xml", or for the
// default channel (an empty name) "/QOVA/Info.xml". The name must be one the rule keeps.
std::string ChannelManifestPath(std::string_view channel);
