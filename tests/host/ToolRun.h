#pragma once
// Running the built make-manifest as a real process on real folders, for the native tests.

#include <filesystem>
#include <string>
#include <vector>

std::string ReadBytes(const std::filesystem::path& path);
// Makes the folders above the file first.
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
// The lines of a text, each without its line break; a last line without one is left out.
std::vector<std::string> Lines(const std::string& text);

struct ToolResult {
    int status = -1;
    std::string out, err;
};

// A program (found on PATH unless the name has a slash) with its arguments, argv[0] first; its
// standard output and error pass through files in `scratch`.
ToolResult RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& scratch);

// make-manifest with these arguments, the same way.
ToolResult RunMakeManifest(const std::vector<std::string>& args,
                           const std::filesystem::path& scratch);

// The manifest of a release folder as make-manifest writes it (its files in path order, the
// updater first, each with a Sha256; Urls below `urlBase`), signed by the host PKI's publisher
// when `sign`, with the Serial 1: for releases that make-manifest refuses to describe, so that
// the check can be held to what it says of them. Empty when signing failed.
std::string ManifestOfRelease(const std::filesystem::path& release, const std::string& urlBase,
                              bool sign);

// A fresh temporary folder, removed with its contents when the object goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
