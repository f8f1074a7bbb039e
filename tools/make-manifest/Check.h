#pragma once
// Checking a manifest against a release folder as the updater would read it: what its reader
// drops, what it would refuse of the signature, and every file whose size or digest differs,
// that is missing, or that the manifest does not name.

#include "tools/make-manifest/Options.h"
#include "tools/make-manifest/PreviousReleases.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace release_tool {

struct TrustAnchors;

// One manifest to check, and what it is checked against.
struct CheckInput {
    std::string manifestName; // as the report names it
    std::string xml;
    enum class Against {
        Release,  // `folder` is the release folder
        Objects,  // `folder` is the objects folder of the content-addressed layout
        Published // the manifest's Urls are fetched
    };
    Against against = Against::Release;
    std::filesystem::path folder;
    // The releases before (--previous): the old versions the patches start from, and the
    // newest one's signer, whom this release must keep.
    std::vector<PreviousRelease> previous;
    const TrustAnchors* anchors = nullptr; // null: no root is judged
    bool anchorsGiven = false;             // --trust was given (the Windows build has none)
    std::string trustFile;                 // for the TLS check of a published manifest
    // Whether the Removes of a manifest that is not signed, which the updater ignores, are a
    // problem (the release tool's own manifest says so on its way instead).
    bool ignoredRemoves = true;
    bool quiet = false;
};

// On standard error: whom the release is for, the rollout and the channel its root names, and,
// for a rollout below 100, that only updaters that read Rollout hold to it.
void TellAudience(const std::optional<std::string>& rollout,
                  const std::optional<std::string>& channel);

// Every problem the updater would have with the manifest, one line each, in the order the check
// finds them; notes, warnings and the summary go to standard error unless `quiet`.
std::vector<std::string> CheckManifest(const CheckInput& input);

// The problems to standard output, one a line; notes and the summary to standard error.
// Returns the exit status: done only when no problem was found.
int Check(const Options& options);

} // namespace release_tool
