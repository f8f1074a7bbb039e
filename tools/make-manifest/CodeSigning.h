#pragma once
// Signing a release's programs for publish (--sign-code): each file that the updater's code rule
// names (IsCodeManifestPath) and that carries no signature at all is signed with the publisher's
// certificate by osslsigncode, into a new copy: never in place, never over a file that another
// signature covers (its signer is for the check to judge). Native build only.

#include "tools/make-manifest/SafeRelease.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace release_tool {

struct CodeSigningFiles {
    std::string certificate, key; // PEM files of --sign and --key
    std::optional<std::string> chain;
};

// Signs into `staging` and points each signed file's entry at its signed copy, hashed again.
// False, with `problem`, at the first signing that fails: the run ends.
bool SignUnsignedCode(std::vector<StagedFile>& files, const CodeSigningFiles& signing,
                      const std::filesystem::path& staging, bool quiet, std::string& problem);

} // namespace release_tool
