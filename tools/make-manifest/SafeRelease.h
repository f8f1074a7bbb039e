#pragma once
// Reading a release folder for publish, where every byte read becomes a public object: no link
// is followed or published, each folder and file is opened once relative to the folder above it
// without following a link, and each file is hashed and copied from that one handle into a
// private staging folder, so what is hashed is what is published. A file whose bytes are the
// private key's is refused. Native build only (POSIX).

#include "tools/make-manifest/Hashing.h"
#include "tools/make-manifest/ReleaseWalk.h"

#include <filesystem>
#include <string>
#include <vector>

namespace release_tool {

// A file of the release, copied: `file.location` is its copy in the staging folder.
struct StagedFile {
    ReleaseFile file;
    FileDigest digest; // MD5, SHA-256 and size of the copy
};

struct StagedRelease {
    std::vector<StagedFile> files; // in byte order of their manifest paths
    std::vector<std::string> problems;
};

// Every file below `release` copied into `staging` (a folder of the caller's). A link anywhere
// below it (or `release` itself being one), anything but a file or a folder, a name the manifest
// could not describe (ReleaseWalk's rules) and a file of the bytes of `keyFile` are problems.
StagedRelease StageRelease(const std::filesystem::path& release,
                           const std::filesystem::path& keyFile,
                           const std::filesystem::path& staging, bool quiet);

// A folder of mode 0700 inside `parent`, removed with what it holds when the object goes.
class StagingFolder {
public:
    explicit StagingFolder(const std::filesystem::path& parent);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // Empty when it could not be made.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace release_tool
