#pragma once
// make-manifest publish: one command from a release folder to a published, checked release.
// It reads the release safely (SafeRelease.h), signs its unsigned programs when asked
// (CodeSigning.h), stores each new file and patch in SITE_DIR/objects (ObjectStore.h), takes
// the earlier releases of its channel from releases/ (SiteReleases.h) for its patches and
// Removes, and a Serial above the releases of every channel, signs the manifest, checks it as
// --check --objects does with the signer of the site's newest release kept, then writes
// releases/SERIAL.xml and, last, Info.xml, each under a temporary name first. The default
// channel's Info.xml and releases/ are in SITE_DIR, those of --channel NAME in SITE_DIR/NAME. On
// any problem Info.xml and releases/ stay as they were; objects it added may stay, nothing refers
// to them. Native build only.

#include "tools/make-manifest/Options.h"

namespace release_tool {

// Problems to standard error, progress and the summary too. Returns the exit status.
int Publish(const Options& options);

} // namespace release_tool
