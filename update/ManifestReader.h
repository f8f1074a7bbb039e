#pragma once
// Reads the update manifest (Info.xml) as the updater sees it: the first element of the
// document is the root, whatever its name; of its direct children only the first Log, the
// first Updater and every File count, names compared exactly. A parse error is not fatal:
// what the parser built before it is read. Portable: no Windows header, so the release tools
// and the fuzzer build it natively too. The parser recurses once per level of nesting, so a
// text nested deeper than kMaxManifestDepth is not parsed at all (as if no manifest came):
// some 15,000 levels (about 45 KB of "<a>") would exhaust a thread's default stack.

#include <optional>
#include <string>
#include <vector>

constexpr int kMaxManifestDepth = 256; // a real manifest nests two levels deep

struct ManifestItem {
    std::string path;     // as written: relative to the install root, UTF-8
    std::string url;      // empty when absent
    std::string checksum; // as written
    long long size = 0;   // Size as atoi reads it, 0 when absent
    bool isUpdater = false;
    std::string sha256; // 64 hexadecimal digits as written, empty when absent
};

// Something the updater ignores or drops, for the release check to report.
struct ManifestDrop {
    int line = 0;        // 1-based line in the manifest, 0 when unknown
    std::string element; // element name, or "XML" for a parse error
    std::string reason;
};

struct Manifest {
    bool hasRoot = false;
    // Set only for a Log element whose first child is text: a Log without text leaves
    // UpdateLog.log as it is.
    bool hasLog = false;
    std::string logText;
    std::optional<std::string> serial; // the root's Serial attribute as written
    std::vector<ManifestItem> items; // the Updater item first, then the File items in order
    std::vector<ManifestDrop> dropped;
};

Manifest ReadManifest(const std::string& xmlUtf8);

// Size as the C library's atoi reads it: leading white space, an optional sign, the digits up
// to the first other character; no digits give 0. Out-of-range values stop at the 32-bit
// limits instead of being undefined.
long long ReadManifestSize(const char* text);

// Whether a Sha256 attribute is well formed: 64 hexadecimal digits in either letter case. An
// element with another Sha256 is dropped.
bool IsSha256Text(const std::string& text);
