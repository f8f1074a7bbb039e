#pragma once
// The content-addressed release layout: every file of a release is kept once in an objects
// folder under the name of its SHA-256, in a folder of the name's first two digits
// ("3f/3fa4...c2"). A name therefore never changes its bytes, so a web server or CDN may keep
// it for ever, and releases that share the folder share every file that did not change.
// Portable: no Windows header.

#include "tools/make-manifest/Hashing.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The object's path inside the objects folder, with a backslash: "3f\3fa4...c2".
std::string ObjectPath(const std::string& sha256);

// The object a content-addressed Url names: its last two segments, "xx/" and 64 lower-case
// hexadecimal digits that begin with xx. Empty when it names none.
std::string ObjectNameInUrl(const std::string& url);

// The object a manifest entry's Url names, and what is wrong with its Url and Sha256 together, in
// phrases for `problems` ("its Url \"...\" names no object of the content-addressed layout"):
// empty when the Url names none; a Sha256 that is not the name is told, the name returned.
std::string ObjectNamedByEntry(const std::string& url, const std::string& sha256,
                               std::vector<std::string>& problems);

// The object's file in the objects folder: "xx/<name>" under it.
std::filesystem::path ObjectLocation(const std::filesystem::path& objects, const std::string& name);

// The object as a report names it: `its object "xx/<name>"`.
std::string ShownObject(const std::string& name);

// The size of the object's file; nothing, with `problem` saying that it is not in the objects
// folder, when there is no such file.
std::optional<unsigned long long> ObjectSize(const std::filesystem::path& objects,
                                             const std::string& name, std::string& problem);

// Whether `sha256`, the digest of the object's bytes, is its name; else `problem` says the
// object is damaged.
bool HoldsItsName(const std::string& name, const std::string& sha256, std::string& problem);

// The digests of the object's file, read in pieces, which hold the bytes of its name; nothing,
// with `problem` a phrase that names the object, when it cannot be read or holds other bytes.
std::optional<release_tool::FileDigest> ReadVerifiedObject(const std::filesystem::path& objects,
                                                           const std::string& name,
                                                           release_tool::CProgress& progress,
                                                           std::string& problem);

enum class StoreResult { Added, Present, Failed };

// Copies `file` into `objects` as the object named by `sha256` unless it is there already. The
// copy is hashed as it is written and appears only whole and verified (written under a
// temporary name, then renamed). An object that is there with another size than `size` is
// damaged: Failed, with `problem` saying so, and the object is left for the publisher to look
// at. Failed also when the file no longer hashes to `sha256` (it changed while the tool ran) or
// cannot be copied.
StoreResult StoreObject(const std::filesystem::path& objects, const std::filesystem::path& file,
                        const std::string& sha256, unsigned long long size, std::string& problem);

// The same for bytes made in memory (a patch), stored under their SHA-256 `sha256`.
StoreResult StoreObjectBytes(const std::filesystem::path& objects, const std::string& bytes,
                             const std::string& sha256, std::string& problem);
