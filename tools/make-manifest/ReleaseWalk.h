#pragma once
// The walk of a release folder: every file below it under the Path the manifest gives it, what
// the manifest could not describe, and what the updater would refuse of a file if the manifest
// named it. Portable: no Windows header.

#include <filesystem>
#include <string>
#include <vector>

namespace release_tool {

// The manifest's Size is a signed 32-bit number: every file must be smaller.
constexpr unsigned long long kSizeLimit = 2147483648ULL;

// A file of the release folder: its manifest path (backslashes) and where it lies.
struct ReleaseFile {
    std::string path;
    std::filesystem::path location;
    unsigned long long size = 0;
};

struct ReleaseWalk {
    std::vector<ReleaseFile> files; // in byte order of their manifest paths
    std::vector<std::string> problems;
};

// The release folder named on the command line. A trailing separator ("release/") would make
// every relative path wrong, so it is dropped.
std::filesystem::path FolderFromUtf8(const std::string& text);

// Every file below the folder, links to files included. A name the updater would read
// differently (not UTF-8, a backslash in it), a link to a folder and anything but a file or a
// folder is a problem: the manifest could not describe it. Empty folders give nothing.
ReleaseWalk WalkRelease(const std::filesystem::path& folder);

// Why the updater would refuse the file if the manifest named it: a path that the path rule
// drops or that names the signature state, or a size of 2 GiB or more. Empty when none.
std::vector<std::string> PublishingProblems(const ReleaseFile& file);

// The walk's name for a manifest Path: the updater accepts either separator.
std::string ManifestPathToRelease(std::string path);

// Whether `inner` is `outer` or lies below it, element by element (letter case ignored in the
// Windows build). Both should be made canonical first.
bool IsInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace release_tool
