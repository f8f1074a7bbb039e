#pragma once
// Reads the update manifest (Info.xml) as the updater sees it: the first element of the
// document is the root, whatever its name; of its direct children only the first Log, the
// first Updater, every File and every Remove count, and of the children of that Updater and of
// each File every Patch, names compared exactly. The manifest counts only when
// TinyXML closes its root element: one cut short, or with an error inside the root, gives
// nothing at all rather than the entries before the cut. What follows the root does not change
// what is read. Portable: no Windows header, so the release tools and the fuzzer build it
// natively too.
//
// TinyXML's own pieces parse the text (names, attributes, text, comments, declarations), in the
// order and with the outcome of TinyXML's document parse, but the elements are walked without
// building the document: memory follows the entries kept, not the number of elements (TinyXML's
// document costs about 140 bytes for every "<a/>"). tests/fuzz holds this read equal to
// TinyXML's document (ManifestReport.h).

#include <optional>
#include <string>
#include <vector>

// The parser recurses once per level of elements, so a text whose elements nest deeper than
// this is not parsed (some 15,000 levels would exhaust a thread's stack). Only elements count:
// a "<" inside a comment, CDATA, a declaration or a quoted value is text.
constexpr int kMaxManifestDepth = 256; // a real manifest nests two levels deep

enum class ManifestStatus {
    Read,          // the root element is closed: the items are the manifest's
    NoRoot,        // no element at all: empty, not XML, or an error before the first element
    RootNotClosed, // the text ends, or the parser stops at an error, inside the root element
    TooDeep,       // elements nested deeper than kMaxManifestDepth anywhere in the text
    OutOfMemory,   // the read ran out of memory
};

// A Patch child of an Updater or File element: the item's new version as one Zstandard frame
// made with the whole old version, whose MD5 is `from`, as its reference prefix.
struct ManifestPatch {
    std::string from;   // MD5 of the old version, as written
    std::string url;    // where the patch is fetched
    long long size = 0; // Size as atoi reads it, 0 when absent: bounds the patch's download
    std::string sha256; // the patch's own SHA-256, 64 hexadecimal digits; empty when absent
};

struct ManifestItem {
    std::string path;     // as written: relative to the install root, UTF-8
    std::string url;      // empty when absent
    std::string checksum; // as written
    long long size = 0;   // Size as atoi reads it, 0 when absent
    bool isUpdater = false;
    std::string sha256; // 64 hexadecimal digits as written, empty when absent
    // In document order. The initializer lets a brace list that ends before it leave it empty.
    std::vector<ManifestPatch> patches = {};
};

// A Remove child of the root: the installed file at `path` is deleted after a complete update,
// when its MD5 is `checksum` (the update decides the rest).
struct ManifestRemoval {
    std::string path;     // as written: relative to the install root, UTF-8
    std::string checksum; // as written
};

// Everything but `status` stays empty unless the status is Read.
struct Manifest {
    ManifestStatus status = ManifestStatus::NoRoot;
    // Set only for a Log element whose first child is text: a Log without text leaves
    // UpdateLog.log as it is.
    bool hasLog = false;
    std::string logText;
    std::optional<std::string> serial;     // the root's Serial attribute as written
    std::optional<std::string> rollout;    // the root's Rollout attribute as written (Rollout.h)
    std::vector<ManifestItem> items;       // the Updater item first, then the File items in order
    std::vector<ManifestRemoval> removals; // in document order
    // For RootNotClosed: the attribute whose repetition stopped the parser, if that did.
    std::string repeatedAttribute;
};

Manifest ReadManifest(const std::string& xmlUtf8);

// The text as TinyXML must get it. It reads a C string, and where that ends inside a multi-byte
// UTF-8 sequence it steps up to three bytes past the terminating zero before it looks again:
// so the text ends at its first zero byte and is followed by zero bytes it may step onto.
std::string TerminatedManifestText(const std::string& xmlUtf8);

// The attributes of an Updater or File element that the updater reads; null when absent.
struct ManifestAttributes {
    const char* path = nullptr;
    const char* checksum = nullptr;
    const char* url = nullptr;
    const char* size = nullptr;
    const char* sha256 = nullptr;
};
// The item such an element makes; false, with the reason, when it makes none: no Path, no
// Checksum, a Path that the path rule refuses or that names the signature state or the update
// bucket, or a Sha256 that is not well formed.
bool MakeManifestItem(const ManifestAttributes& attributes, bool isUpdater, ManifestItem& item,
                      std::string& dropReason);

// The attributes of a Patch element; null when absent.
struct ManifestPatchAttributes {
    const char* from = nullptr;
    const char* url = nullptr;
    const char* size = nullptr;
    const char* sha256 = nullptr;
};
// The patch such an element makes; false, with the reason, when it makes none: no From, no
// Url, or a Sha256 that is not well formed. The item keeps its other patches and itself.
bool MakeManifestPatch(const ManifestPatchAttributes& attributes, ManifestPatch& patch,
                       std::string& dropReason);

// The attributes of a Remove element; null when absent.
struct ManifestRemovalAttributes {
    const char* path = nullptr;
    const char* checksum = nullptr;
};
// The removal such an element makes; false, with the reason, when it makes none: no Path, no
// Checksum, a Path that the path rule refuses, or one that names a file the updater keeps
// (NamesKeptFile, OwnFiles.h).
bool MakeManifestRemoval(const ManifestRemovalAttributes& attributes, ManifestRemoval& removal,
                         std::string& dropReason);

// Size as the C library's atoi reads it: leading white space, an optional sign, the digits up
// to the first other character; no digits give 0. Out-of-range values stop at the 32-bit
// limits instead of being undefined.
long long ReadManifestSize(const char* text);

// Whether a Sha256 attribute is well formed: 64 hexadecimal digits in either letter case. An
// element with another Sha256 is dropped.
bool IsSha256Text(const std::string& text);
