#pragma once
// Writes an update manifest that the updater's reader reads back to the same items: UTF-8,
// XML specials and white space escaped so that neither the parser's entity handling nor its
// white-space condensing changes a value. Portable: no Windows header.

#include "update/manifest/ManifestReader.h"

#include <optional>
#include <string>
#include <vector>

// The items in the order given (the Updater item, at most one, should come first), each with
// its patches as Patch children, then the removals; the Log element only when a text is given,
// the root's Serial, Rollout and Channel only when given, a Sha256 only where there is one.
// Values must be UTF-8, and a Log text must hold more than white space: the parser keeps no
// other text.
std::string WriteManifest(const std::vector<ManifestItem>& items,
                          const std::optional<std::string>& logText,
                          const std::optional<std::string>& serial = std::nullopt,
                          const std::vector<ManifestRemoval>& removals = {},
                          const std::optional<std::string>& rollout = std::nullopt,
                          const std::optional<std::string>& channel = std::nullopt);

// Url of a file: the base (without a trailing slash, or with one) followed by the
// backslash-separated relative path with forward slashes, every octet of a segment other than
// an RFC 3986 unreserved character percent-encoded.
std::string MakeFileUrl(const std::string& urlBase, const std::string& relativePath);

// Whether the text is UTF-8 without overlong forms, surrogates, code points above U+10FFFF or
// zero bytes: what a manifest value may hold.
bool IsValidUtf8Text(const std::string& text);
