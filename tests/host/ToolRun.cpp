/*
 * Runs programs as child processes and collects their exit status and output, and builds manifests
 * without the tool's help. RunMakeManifest puts the tool's path before the arguments and leaves
 * the rest to RunProgram, which sends the output to two files in `scratch` and reads them back
 * once the child has ended. That folder must exist beforehand, as opening the files does not make
 * it. ManifestOfRelease signs by calling openssl on files in a ScratchFolder of its own.
 */
#include "tests/host/ToolRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/host/SignedImages.h"
#include "update/manifest/ManifestSignature.h"
#include "update/manifest/ManifestWriter.h"
#include "update/manifest/OwnFiles.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

// POSIX leaves this declaration to the program. Passing it on gives the child the environment of
// the test.
extern char** environ;

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// "a\n\nb" gives "a" and "", and drops "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

ToolResult RunProgram(const std::vector<std::string>& args, const fs::path& scratch) {
    std::vector<std::string> argv = args; // posix_spawn takes mutable strings
    const fs::path outFile = scratch / "stdout", errFile = scratch / "stderr";
    std::vector<char*> pointers;
    // The pointers lead into the strings of `argv`, which must not change from here until the
    // spawn.
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens these as its descriptors 1 and 2 before the program starts. Files, unlike
    // pipes, cannot fill up and block it while the parent only waits.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid;
    ToolResult result;
    // The result is an error number, 0 for success. After a failure there is no child to wait for
    // and the status stays -1.
    if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // An end by signal is told as a shell tells it: signal 11 gives 139.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadBytes(outFile);
    result.err = ReadBytes(errFile);
    return result;
}

ToolResult RunMakeManifest(const std::vector<std::string>& args, const fs::path& scratch) {
    std::vector<std::string> argv = {MAKE_MANIFEST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, scratch);
}

std::string ManifestOfRelease(const fs::path& release, const std::string& urlBase, bool sign) {
    std::vector<ManifestItem> items;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(release)) {
        // This follows links, so a link to a file counts as a file.
        if (!entry.is_regular_file())
            continue;
        // A backslash already in a name passes through unmarked: a file "a\b" in Bin becomes
        // "Bin\a\b".
        std::string path = entry.path().lexically_relative(release).generic_string();
        std::replace(path.begin(), path.end(), '/', '\\');
        const std::string bytes = ReadBytes(entry.path());
        ManifestItem item;
        item.path = path;
        item.url = MakeFileUrl(urlBase, path);
        item.size = static_cast<long long>(bytes.size());
        item.checksum = Md5Hex(bytes);
        item.sha256 = Sha256Hex(bytes);
        item.isUpdater = path == kUpdaterPath;
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const ManifestItem& a, const ManifestItem& b) {
        // The updater goes before everything else; the rest follow by the byte order of their
        // paths.
        return a.isUpdater != b.isUpdater ? a.isUpdater : a.path < b.path;
    });
    const std::string xml = WriteManifest(items, std::nullopt, std::string("1"), {});
    if (!sign)
        return xml;
    ScratchFolder work;
    WriteBytes(work.path() / "content", xml);
    const std::string pki = PkiDir() + "/";
    // The signature is detached, and -binary keeps openssl from changing line ends, so it covers
    // exactly the bytes of `xml`.
    if (RunShell("openssl cms -sign -binary -noattr -md sha256 -outform DER -in " +
                 ShellQuote((work.path() / "content").string()) + " -signer " +
                 ShellQuote(pki + "publisher.crt") + " -inkey " +
                 ShellQuote(pki + "publisher.key") + " -certfile " + ShellQuote(pki + "root.crt") +
                 " -out " + ShellQuote((work.path() / "signature").string())) != 0)
        return {};
    // The comment goes after the signed text, which itself stays unchanged.
    return xml + MakeSignatureComment(ReadBytes(work.path() / "signature"));
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "make-manifest-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty())
        fs::remove_all(path_, ignored);
}
