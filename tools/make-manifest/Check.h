#pragma once
// Checking a manifest against a release folder as the updater would read it: what its reader
// drops, what it would refuse of the signature, and every file whose size or digest differs,
// that is missing, or that the manifest does not name.

#include "tools/make-manifest/Options.h"

namespace release_tool {

// The problems to standard output, one a line; notes and the summary to standard error.
// Returns the exit status: done only when no problem was found.
int Check(const Options& options);

} // namespace release_tool
