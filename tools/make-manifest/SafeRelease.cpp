/*
 * Copies a release folder into a staging folder while hashing it, working from open handles
 * instead of full paths. StageRelease first takes the digest of the key file, then opens the top
 * folder and hands it to Walker, whose Walk goes down folder by folder and passes each opened
 * regular file to Stage. Both write into the one StagedRelease that StageRelease returns, and a
 * problem with one entry does not stop the others. The staged locations point into the staging
 * folder, so they are of use only while that folder exists.
 */
#include "tools/make-manifest/SafeRelease.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "update/manifest/ManifestWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace release_tool {

namespace {

// Owns one file descriptor and closes it when it goes out of scope; -1 stands for none. Copying is
// deleted because two owners would close the same number twice, the second time perhaps a file
// opened since.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Describes the current errno, so it has a meaning only straight after a failed call.
std::string Why() {
    return std::error_code(errno, std::generic_category()).message();
}

// The state of one staging run, shared by the recursive Walk calls. The key's digest and size
// count only when haveKey is set.
struct Walker {
    const fs::path& staging;
    std::string keySha256;
    unsigned long long keySize = 0;
    bool haveKey = false;
    CProgress& progress;
    StagedRelease& out;
    std::size_t copies = 0;

    // The file open as `fd`, at manifest path `path`, copied and hashed.
    void Stage(int fd, const std::string& path) {
        // Copies are named 0, 1, 2 and so on, so no folders are needed in staging and no release
        // name is used there. The counter moves on even when a copy fails, and O_EXCL refuses a
        // name that already exists.
        const fs::path copy = staging / std::to_string(copies++);
        Descriptor target(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (target.get() < 0) {
            out.problems.push_back(Quote(path) + ": cannot be copied for publishing: " + Why());
            return;
        }
        CDigestStream digest;
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got < 0) {
                out.problems.push_back(Quote(path) + ": cannot be read: " + Why());
                return;
            }
            if (got == 0)
                break;
            digest.Update(buffer.data(), static_cast<std::size_t>(got));
            progress.AddBytes(static_cast<std::size_t>(got));
            // write may take fewer bytes than it was given: if 262144 were read and 100000
            // written, the next turn writes the other 162144 from offset 100000.
            for (ssize_t written = 0; written < got;) {
                const ssize_t n = write(target.get(), buffer.data() + written,
                                        static_cast<std::size_t>(got - written));
                if (n <= 0) {
                    out.problems.push_back(Quote(path) +
                                           ": cannot be copied for publishing: " + Why());
                    return;
                }
                written += n;
            }
        }
        // Closed by hand because close can still report a failed write, which the destructor would
        // drop. release() gives up ownership first, so the descriptor is not closed again.
        if (close(target.release()) != 0) {
            out.problems.push_back(Quote(path) + ": cannot be copied for publishing: " + Why());
            return;
        }
        std::optional<FileDigest> done = digest.Finish();
        if (!done) {
            out.problems.push_back(Quote(path) + ": cannot be hashed");
            return;
        }
        progress.FileDone();
        if (haveKey && done->size == keySize && done->sha256 == keySha256) {
            out.problems.push_back(Quote(path) +
                                   ": holds the bytes of --key, the private key; it would be "
                                   "published for anyone to fetch: take it out of the release");
            return;
        }
        StagedFile staged;
        staged.file.path = path;
        staged.file.location = copy;
        staged.file.size = done->size;
        staged.digest = std::move(*done);
        // Unlike the failures above, these problems do not keep the file out of the list, so a
        // caller has to look at problems as well as files.
        for (std::string& problem : PublishingProblems(staged.file))
            out.problems.push_back(std::move(problem));
        out.files.push_back(std::move(staged));
    }

    // The folder open as `fd`, whose entries have manifest paths below `prefix`.
    void Walk(int fd, const std::string& prefix, int depth) {
        // The release folder itself is depth 0, so a folder at depth 64 is still walked and one at
        // 65 is reported. Each level keeps a descriptor open while its subfolders are walked, so
        // this also bounds how many are open at once.
        if (depth > 64) {
            out.problems.push_back(Quote(prefix) + ": folders nested deeper than 64");
            return;
        }
        // closedir closes the descriptor the stream was made from, while fd is still needed below
        // for fstatat and openat; hence the duplicate. If fdopendir fails, the duplicate remains
        // ours to close.
        const int listed = dup(fd);
        DIR* dir = listed >= 0 ? fdopendir(listed) : nullptr;
        if (!dir) {
            if (listed >= 0)
                close(listed);
            out.problems.push_back(Quote(prefix) + ": cannot be listed: " + Why());
            return;
        }
        // The names are read in full and the stream closed before any subfolder is entered.
        // Sorting them makes the order of copies and messages independent of the file system.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = prefix.empty() ? name : prefix + "\\" + name;
            const std::string shown = Quote(prefix.empty() ? name : prefix + "/" + name);
            if (!IsValidUtf8Text(name)) {
                out.problems.push_back(shown + ": a name that is not valid UTF-8");
                continue;
            }
            if (name.find('\\') != std::string::npos) {
                out.problems.push_back(
                    shown + ": a backslash in a name, which the updater reads as a folder");
                continue;
            }
            struct stat status {};
            // Looked up relative to the open folder, so renaming a folder above does not lead
            // elsewhere. The link itself is examined, not its target.
            if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                out.problems.push_back(shown + ": cannot be examined: " + Why());
                continue;
            }
            if (S_ISLNK(status.st_mode)) {
                out.problems.push_back(shown + ": a link; publish follows none (what it points to "
                                               "would become a public object): copy the file "
                                               "into the release instead");
                continue;
            }
            if (S_ISDIR(status.st_mode)) {
                Descriptor inner(
                    openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (inner.get() < 0)
                    out.problems.push_back(shown + ": cannot be opened: " + Why());
                else
                    Walk(inner.get(), path, depth + 1);
                continue;
            }
            if (!S_ISREG(status.st_mode)) {
                out.problems.push_back(shown + ": not a file or a folder");
                continue;
            }
            // Opened as it was examined: no link, and a regular file once open, so a file swapped
            // for a link or a device meanwhile is refused too.
            Descriptor file(
                openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            // O_NONBLOCK keeps the open from waiting for a writer should the name have become a
            // FIFO; fstat on the handle then finds that it is no regular file.
            struct stat opened {};
            if (file.get() < 0 || fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
                out.problems.push_back(shown + ": cannot be opened as a file, or is no longer one");
                continue;
            }
            Stage(file.get(), path);
        }
    }
};

} // namespace

StagedRelease StageRelease(const fs::path& release, const fs::path& keyFile,
                           const fs::path& staging, bool quiet) {
    StagedRelease staged;
    CProgress progress(quiet, 0, 0);
    // Filled by position, so these values must follow the order of Walker's fields; copies keeps
    // its default of 0.
    Walker walker{staging, {}, 0, false, progress, staged};
    std::string why;
    // Done before the walk, because Stage compares each finished copy with this digest.
    if (const std::optional<std::string> key = ReadFileUpTo(keyFile, 1 << 20, why)) {
        if (const std::optional<FileDigest> digest = DigestOf(*key)) {
            walker.keySha256 = digest->sha256;
            walker.keySize = digest->size;
            walker.haveKey = true;
        }
    }
    Descriptor top(open(release.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) {
        staged.problems.push_back(Quote(ToUtf8(release)) +
                                  (errno == ELOOP || errno == ENOTDIR
                                       ? ": a link or not a folder; publish follows no link"
                                       : ": cannot be opened: " + Why()));
        return staged;
    }
    walker.Walk(top.get(), "", 0);
    progress.Finish();
    // The walk's order is not yet byte order of whole paths: it visits "a\b" before "a0", since
    // folder "a" sorts before "a0", yet '0' (0x30) is below the backslash (0x5C).
    std::sort(staged.files.begin(), staged.files.end(),
              [](const StagedFile& a, const StagedFile& b) { return a.file.path < b.file.path; });
    return staged;
}

StagingFolder::StagingFolder(const fs::path& parent) {
    // mkdtemp writes the name it chose over the six X characters, so it needs a buffer it may
    // change. On failure path_ stays empty, and the destructor then removes nothing.
    std::string pattern = (parent / ".publish-XXXXXX").string();
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

StagingFolder::~StagingFolder() {
    std::error_code ignored;
    if (!path_.empty())
        fs::remove_all(path_, ignored);
}

} // namespace release_tool
