#pragma once
// The release tool's reading of a manifest: TinyXML's whole document, from which it takes what
// the updater reads (the same as ReadManifest, which tests/fuzz holds it to) and every element
// the updater drops or ignores, with its line, for `make-manifest --check` to report. It keeps
// the document and one record per ignored element, so it is for a publisher's machine, not for
// the updater.

#include "update/manifest/ManifestReader.h"

#include <optional>
#include <string>
#include <vector>

// Something the updater ignores or drops.
struct ManifestDrop {
    int line = 0;        // 1-based line in the manifest, 0 when unknown
    std::string element; // element name, or "XML" for the text as a whole
    std::string reason;
};

struct ManifestReport {
    Manifest manifest;
    std::vector<ManifestDrop> dropped; // in the order of their lines
    // The root's Channel attribute as written, which the release tool writes for --channel and
    // shows in --check; the updater does not read it.
    std::optional<std::string> channel;
};

ManifestReport ReportManifest(const std::string& xmlUtf8);
