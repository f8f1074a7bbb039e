#pragma once
// Writing the manifest of a release folder. Everything that would make the updater refuse or
// misread the release is found and told at once before any file is hashed; the manifest is
// read back by the updater's own reader (and its signature verified) before it goes out.

#include "tools/make-manifest/Options.h"

namespace release_tool {

// The manifest to standard output or to -o; problems to standard error. Returns the exit
// status.
int Generate(const Options& options);

} // namespace release_tool
