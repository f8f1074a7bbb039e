/*
 * Gives the staged Windows programs that carry no signature a signed copy, running osslsigncode
 * once for each. SignUnsignedCode first joins the certificates into one PEM file, then walks the
 * list: path and image form decide whether a file is signed, RunProgram does the signing, and the
 * entry is pointed at the copy. Entries change as the loop goes, so when a later file fails, the
 * earlier ones already name their signed copies.
 */
#include "tools/make-manifest/CodeSigning.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "tools/make-manifest/ImageSignature.h"
#include "update/manifest/CodeFileName.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

namespace release_tool {

namespace {

// Runs a program (found on PATH) with these arguments, its standard error into `errors`; its
// exit status, or -1 when it could not be started. No shell: the arguments are passed as they are.
int RunProgram(std::vector<std::string> args, const fs::path& errors) {
    // These pointers lead into the strings of `args`, which is taken by value so that they are
    // writable; it must not change before the spawn. The null at the end marks where the list
    // stops.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncated on every run, so the text read after a failure comes from that run alone.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int waited = 0;
        if (waitpid(pid, &waited, 0) == pid && WIFEXITED(waited))
            status = WEXITSTATUS(waited);
    }
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

// Whether the file is a Windows image without any signature: the only kind signed here.
bool IsUnsignedImage(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    // A file that cannot be opened or measured counts as not unsigned, so the loop passes over it.
    // The size is used only once `error` is known to be clear.
    return file && !error && ReadImageSignature(file, size).form == ImageSignature::Form::NotSigned;
}

} // namespace

bool SignUnsignedCode(std::vector<StagedFile>& files, const CodeSigningFiles& signing,
                      const fs::path& staging, bool quiet, std::string& problem) {
    // The certificates the signature carries: the signer's file, then the chain.
    const fs::path certificates = staging / "signing-certificates.pem";
    std::string pem;
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(signing.certificate), signing.chain}) {
        if (!name)
            continue;
        std::string why;
        // At most 1 MiB (1 << 20 bytes) for each certificate file.
        const std::optional<std::string> bytes = ReadFileUpTo(FromUtf8(*name), 1 << 20, why);
        if (!bytes) {
            problem = "--sign-code: " + Quote(*name) + ": " + why;
            return false;
        }
        // The line break keeps one file's END line apart from the next one's BEGIN line when the
        // first lacks a final newline.
        pem += *bytes + "\n";
    }
    if (!WriteFileReplacing(certificates, pem)) {
        problem = "--sign-code: the certificates cannot be written for osslsigncode";
        return false;
    }
    std::size_t signedCount = 0;
    for (StagedFile& staged : files) {
        // The path is tested first, so only files with a code name are opened.
        if (!IsCodeManifestPath(staged.file.path) || !IsUnsignedImage(staged.file.location))
            continue;
        // Appended to the whole name, so app.exe and app.dll get separate copies, each beside its
        // source.
        const fs::path output = staged.file.location.string() + ".signed";
        const fs::path errors = staging / "osslsigncode.err";
        const int status = RunProgram({"osslsigncode", "sign", "-certs", certificates.string(),
                                       "-key", signing.key, "-h", "sha256", "-n", "QOVA", "-in",
                                       staged.file.location.string(), "-out", output.string()},
                                      errors);
        if (status != 0) {
            std::string said = ReadWholeFile(errors).value_or("");
            // Trailing line ends go, so that "; nothing is published" follows on the same line.
            while (!said.empty() && (said.back() == '\n' || said.back() == '\r'))
                said.pop_back();
            problem = Quote(staged.file.path) + ": --sign-code: osslsigncode " +
                      (status < 0 ? "cannot be started (is it installed?)"
                                  : "failed (exit status " + std::to_string(status) + ")") +
                      (said.empty() ? "" : ": " + said) + "; nothing is published";
            return false;
        }
        CProgress silent(true, 0, 0);
        std::optional<FileDigest> digest = HashFile(output, silent, true);
        if (!digest) {
            problem = Quote(staged.file.path) + ": --sign-code: the signed copy cannot be read";
            return false;
        }
        // Signing changes the bytes, so location, size and digest must change together. The size
        // is read before the digest is moved from.
        staged.file.location = output;
        staged.file.size = digest->size;
        staged.digest = std::move(*digest);
        ++signedCount;
        if (!quiet)
            Say(stderr, "make-manifest: " + Quote(staged.file.path) +
                            ": signed with the publisher's certificate (--sign-code)");
    }
    if (!quiet)
        Say(stderr, "make-manifest: --sign-code: " + std::to_string(signedCount) + " program" +
                        (signedCount == 1 ? "" : "s") + " signed");
    return true;
}

} // namespace release_tool
