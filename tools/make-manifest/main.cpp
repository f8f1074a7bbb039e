// make-manifest: writes the Info.xml of a release folder, or checks one against it.
//
//   make-manifest RELEASE_DIR --url-base URL [--objects OUT_DIR] [--log FILE] [-o Info.xml]
//                 [--quiet] [--sign CERT.pem --key KEY.pem [--chain CHAIN.pem] [--serial N]]
//   make-manifest --check Info.xml RELEASE_DIR [--trust ROOT.pem] [--quiet]
//
// Signing (--sign, --trust) needs OpenSSL and is in the native build only.
// The manifest goes to standard output unless -o names a file; problems and refusals go to
// standard output in --check mode and to standard error otherwise; progress goes to standard
// error. With --objects, every file is copied once into OUT_DIR under the name of its SHA-256
// (see ObjectStore.h) and the Urls point there. Exit status: 0 done, 1 refused or problems
// found, 2 wrong usage.

#include "tools/make-manifest/ObjectStore.h"
#include "tools/make-manifest/Sha256Stream.h"
#include "update/ManifestReader.h"
#include "update/ManifestReport.h"
#include "update/ManifestSignature.h"
#include "update/ManifestWriter.h"
#include "update/Md5.h"
#include "update/PathRule.h"

#ifndef _WIN32
#include "tools/make-manifest/Signing.h"
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: make-manifest RELEASE_DIR --url-base URL [--objects OUT_DIR] [--log FILE]\n"
    "                     [-o Info.xml] [--quiet]\n"
    "                     [--sign CERT.pem --key KEY.pem [--chain CHAIN.pem] [--serial N]]\n"
    "       make-manifest --check Info.xml RELEASE_DIR [--trust ROOT.pem] [--quiet]\n";

// The manifest's Size is a signed 32-bit number.
const unsigned long long kSizeLimit = 2147483648ULL;

// The manifest path of the updater's own executable: the hand-off expects exactly this.
const char kUpdaterPath[] = "Bin\\Updater.exe";

// Every path the tool prints or writes is UTF-8 text; the platform's own form is made only at
// the file system call.
fs::path FromUtf8(const std::string& text) {
    return fs::u8path(text);
}
std::string ToUtf8(const fs::path& path) {
    return path.u8string();
}

// A folder named with a trailing separator ("release/") would make every relative path wrong.
fs::path FolderFromUtf8(const std::string& text) {
    fs::path folder = FromUtf8(text).lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}

void Say(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Mebibytes(unsigned long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / 1048576.0);
    return text;
}

// Files hashed, bytes and rate on standard error, at most once a second, and a last line.
class CProgress {
public:
    CProgress(bool quiet, std::size_t files, unsigned long long bytes)
        : quiet_(quiet), totalFiles_(files), totalBytes_(bytes), start_(Clock::now()),
          lastShown_(start_) {}

    void AddBytes(std::size_t bytes) {
        bytes_ += bytes;
        if (quiet_)
            return;
        const Clock::time_point now = Clock::now();
        if (now - lastShown_ >= std::chrono::seconds(1)) {
            lastShown_ = now;
            std::fprintf(stderr, "make-manifest: hashed %zu of %zu files, %s of %s, %s/s\n", files_,
                         totalFiles_, Mebibytes(bytes_).c_str(), Mebibytes(totalBytes_).c_str(),
                         Mebibytes(Rate(now)).c_str());
        }
    }
    void FileDone() { ++files_; }
    void Finish() {
        if (quiet_)
            return;
        const Clock::time_point now = Clock::now();
        std::fprintf(stderr, "make-manifest: hashed %zu files, %s in %.1f s, %s/s\n", files_,
                     Mebibytes(bytes_).c_str(), Seconds(now), Mebibytes(Rate(now)).c_str());
    }

private:
    using Clock = std::chrono::steady_clock;
    double Seconds(Clock::time_point now) const {
        return std::chrono::duration<double>(now - start_).count();
    }
    unsigned long long Rate(Clock::time_point now) const {
        const double seconds = Seconds(now);
        return seconds > 0 ? static_cast<unsigned long long>(bytes_ / seconds) : 0;
    }

    bool quiet_;
    std::size_t totalFiles_, files_ = 0;
    unsigned long long totalBytes_, bytes_ = 0;
    Clock::time_point start_, lastShown_;
};

struct FileDigest {
    std::string md5;
    std::string sha256; // only when asked for
    unsigned long long size = 0;
};

// A streaming read: memory does not grow with the file.
std::optional<FileDigest> HashFile(const fs::path& path, CProgress& progress,
                                   bool withSha256 = false) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<char> buffer(64 * 1024);
    Md5State state;
    Md5Init(state);
    std::optional<CSha256Stream> sha256;
    if (withSha256)
        sha256.emplace();
    FileDigest digest;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        Md5Update(state, buffer.data(), got);
        if (sha256)
            sha256->Update(buffer.data(), got);
        digest.size += got;
        progress.AddBytes(got);
    }
    if (in.bad())
        return std::nullopt;
    digest.md5 = Md5ToHex(Md5Final(state));
    if (sha256) {
        std::optional<std::string> hex = sha256->FinishHex();
        if (!hex)
            return std::nullopt;
        digest.sha256 = std::move(*hex);
    }
    progress.FileDone();
    return digest;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// A file of the release folder: its manifest path (backslashes) and where it lies.
struct ReleaseFile {
    std::string path;
    fs::path location;
    unsigned long long size = 0;
};

struct Walk {
    std::vector<ReleaseFile> files; // in byte order of their manifest paths
    std::vector<std::string> problems;
};

// Every file below the folder. A name the updater would read differently, a link to a folder
// and anything but a file or a folder is a problem: the manifest could not describe it.
Walk WalkRelease(const fs::path& folder) {
    Walk walk;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::directory_entry& entry = *it;
        std::string path;
        try {
            path = entry.path().lexically_relative(folder).generic_u8string();
        } catch (const std::exception&) {
            // Only Windows names convert with a failure (a lone surrogate). The folders above
            // converted, or the walk would not have entered them.
            it.disable_recursion_pending();
            walk.problems.push_back(
                "a name that is not valid Unicode in " +
                Quote(entry.path().parent_path().lexically_relative(folder).generic_u8string()));
            continue;
        }
        std::error_code statusError;
        const fs::file_status linkStatus = entry.symlink_status(statusError);
        const fs::file_status status = entry.status(statusError);
        if (fs::is_directory(linkStatus))
            continue;
        if (fs::is_directory(status)) {
            walk.problems.push_back(Quote(path) + ": a link to a folder, which is not followed");
            continue;
        }
        if (!fs::is_regular_file(status)) {
            walk.problems.push_back(Quote(path) + ": not a file or a folder");
            continue;
        }
        if (!IsValidUtf8Text(path)) {
            walk.problems.push_back(Quote(path) + ": a name that is not valid UTF-8");
            continue;
        }
        if (path.find('\\') != std::string::npos) {
            walk.problems.push_back(Quote(path) +
                                    ": a backslash in a name, which the updater reads as a folder");
            continue;
        }
        std::replace(path.begin(), path.end(), '/', '\\');
        ReleaseFile file;
        file.path = path;
        file.location = entry.path();
        file.size = entry.file_size(statusError);
        if (statusError) {
            walk.problems.push_back(Quote(path) + ": " + statusError.message());
            continue;
        }
        walk.files.push_back(std::move(file));
    }
    if (error)
        walk.problems.push_back(ToUtf8(folder) + ": " + error.message());
    std::sort(walk.files.begin(), walk.files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    return walk;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size())
            return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Empty when the base can start every file's Url, else what is wrong with it.
std::string UrlBaseProblem(const std::string& base) {
    std::size_t hostStart;
    if (StartsWithNoCase(base, "http://"))
        hostStart = 7;
    else if (StartsWithNoCase(base, "https://"))
        hostStart = 8;
    else
        return "not an http:// or https:// URL";
    if (hostStart >= base.size() || base[hostStart] == '/')
        return "no host after the scheme";
    for (char c : base) {
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return "white space or a control character in the URL";
        if (c == '?' || c == '#')
            return "a query or fragment ('?' or '#'), which would swallow the file paths";
    }
    return {};
}

bool SameName(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    return _wcsicmp(a.c_str(), b.c_str()) == 0; // Windows names ignore letter case
#else
    return a == b;
#endif
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
    auto o = outer.begin(), i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator
        if (i == inner.end() || !SameName(*i, *o))
            return false;
    }
    return true;
}

bool WriteFileReplacing(const fs::path& path, const std::string& bytes) {
    fs::path part = path;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(part, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(part, path, error);
    if (error) {
        fs::remove(part, error);
        return false;
    }
    return true;
}

bool SameItems(const std::vector<ManifestItem>& a, const std::vector<ManifestItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const ManifestItem& x, const ManifestItem& y) {
                          return x.path == y.path && x.url == y.url && x.checksum == y.checksum &&
                                 x.size == y.size && x.isUpdater == y.isUpdater &&
                                 x.sha256 == y.sha256;
                      });
}

struct Options {
    bool check = false;
    bool quiet = false;
    std::vector<std::string> positional;
    std::optional<std::string> urlBase, logFile, output, objects;
    std::optional<std::string> sign, key, chain, serial, trust;
};

int Refuse(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems)
        Say(stderr, "make-manifest: " + problem);
    return 1;
}

// The default Serial: the UTC time as YYYYMMDDhhmmss, which grows from release to release.
std::string UtcTimeSerial() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

#ifndef _WIN32
// The signed manifest: the unsigned text and the signature comment. The signature is read back
// as the updater finds it and verified before the manifest goes out.
std::optional<std::string> AppendSignature(const std::string& xml, const SigningIdentity& identity,
                                           std::string& problem) {
    const std::optional<std::string> der = SignManifestBytes(xml, identity, problem);
    if (!der)
        return std::nullopt;
    const std::string signedXml = xml + MakeSignatureComment(*der);
    const ManifestSignature found = FindManifestSignature(signedXml);
    const SignatureVerdict verdict = VerifyManifestSignature(xml, *der, std::nullopt);
    if (found.form != ManifestSignature::Form::Present || found.signedLength != xml.size() ||
        found.der != *der || !verdict.valid) {
        problem = "internal error: the signature does not read back: " + verdict.problem;
        return std::nullopt;
    }
    return signedXml;
}
#endif

int Generate(const Options& options) {
    const fs::path release = FolderFromUtf8(options.positional[0]);
    std::vector<std::string> problems;
    std::error_code error;

    const std::string baseProblem = UrlBaseProblem(*options.urlBase);
    if (!baseProblem.empty())
        problems.push_back("--url-base " + Quote(*options.urlBase) + ": " + baseProblem);
    if (!fs::is_directory(release, error))
        return Refuse({Quote(options.positional[0]) + ": not a folder"});
    if (options.output) {
        const fs::path out = fs::weakly_canonical(fs::absolute(FromUtf8(*options.output)), error);
        const fs::path root = fs::canonical(release, error);
        if (!error && IsInside(out, root))
            problems.push_back("-o " + Quote(*options.output) +
                               ": inside the release folder, where the manifest would name itself");
    }
    std::optional<fs::path> objects;
    if (options.objects) {
        objects = FromUtf8(*options.objects);
        const fs::path out = fs::weakly_canonical(fs::absolute(*objects), error);
        const fs::path root = fs::canonical(release, error);
        if (!error && IsInside(out, root))
            problems.push_back("--objects " + Quote(*options.objects) +
                               ": inside the release folder, where the next release would list "
                               "every object");
        else if (fs::exists(*objects, error) && !fs::is_directory(*objects, error))
            problems.push_back("--objects " + Quote(*options.objects) + ": not a folder");
    }

    std::optional<std::string> logText;
    if (options.logFile) {
        std::optional<std::string> bytes = ReadWholeFile(FromUtf8(*options.logFile));
        if (!bytes) {
            problems.push_back("--log " + Quote(*options.logFile) + ": cannot be read");
        } else {
            if (bytes->compare(0, 3, "\xEF\xBB\xBF") == 0)
                bytes->erase(0, 3); // the file's encoding mark, not part of the text
            if (!IsValidUtf8Text(*bytes))
                problems.push_back("--log " + Quote(*options.logFile) +
                                   ": not UTF-8 text (or it holds a zero byte)");
            else if (bytes->find_first_not_of(" \t\n\v\f\r") == std::string::npos)
                problems.push_back("--log " + Quote(*options.logFile) +
                                   ": empty or only white space; the updater would keep the "
                                   "previous UpdateLog.log");
            else
                logText = std::move(*bytes);
        }
    }

    const bool signing = options.sign.has_value();
    std::optional<std::string> serial;
    if (signing) {
        serial = options.serial ? *options.serial : UtcTimeSerial();
        if (!ReadManifestSerial(*serial))
            problems.push_back("--serial " + Quote(*serial) +
                               ": not a decimal number of digits only below 2^64");
    }
#ifndef _WIN32
    SigningIdentityPtr identity;
    if (signing)
        identity = LoadSigningIdentity({*options.sign, *options.key, options.chain}, problems);
#endif

    Walk walk = WalkRelease(release);
    problems.insert(problems.end(), walk.problems.begin(), walk.problems.end());
    unsigned long long totalBytes = 0;
    for (const ReleaseFile& file : walk.files) {
        if (const char* violation = PathRuleViolation(file.path))
            problems.push_back(Quote(file.path) + ": a path the updater would drop (it " +
                               violation + ")");
        else if (NamesSignatureState(file.path))
            problems.push_back(
                Quote(file.path) +
                ": a path the updater would drop (it names its signature state or a path "
                "under it)");
        if (file.size >= kSizeLimit)
            problems.push_back(Quote(file.path) + ": " + std::to_string(file.size) +
                               " bytes; the manifest's Size is a signed 32-bit number, so a "
                               "file must be smaller than 2 GiB");
        totalBytes += file.size;
    }
    if (!problems.empty())
        return Refuse(problems);

    // The updater first, then every other file in path order.
    std::stable_partition(walk.files.begin(), walk.files.end(),
                          [](const ReleaseFile& file) { return file.path == kUpdaterPath; });
    CProgress progress(options.quiet, walk.files.size(), totalBytes);
    std::vector<ManifestItem> items;
    std::size_t added = 0, present = 0;
    unsigned long long addedBytes = 0;
    for (const ReleaseFile& file : walk.files) {
        std::optional<FileDigest> digest =
            HashFile(file.location, progress, signing || objects.has_value());
        if (!digest)
            return Refuse({Quote(file.path) + ": cannot be read"});
        if (digest->size >= kSizeLimit)
            return Refuse({Quote(file.path) + ": grew to 2 GiB or more while it was read"});
        ManifestItem item;
        item.path = file.path;
        item.url = MakeFileUrl(*options.urlBase, file.path);
        if (objects) {
            const std::string object = ObjectPath(digest->sha256);
            std::string problem;
            switch (StoreObject(*objects, file.location, digest->sha256, digest->size, problem)) {
            case StoreResult::Added:
                ++added;
                addedBytes += digest->size;
                break;
            case StoreResult::Present:
                ++present;
                break;
            case StoreResult::Failed:
                return Refuse({Quote(file.path) + ": its object " +
                               Quote(digest->sha256.substr(0, 2) + "/" + digest->sha256) + " " +
                               problem});
            }
            item.url = MakeFileUrl(*options.urlBase, object);
        }
        item.size = static_cast<long long>(digest->size);
        item.checksum = digest->md5;
        if (signing)
            item.sha256 = digest->sha256;
        item.isUpdater = file.path == kUpdaterPath;
        items.push_back(std::move(item));
    }
    progress.Finish();
    if (objects && !options.quiet)
        std::fprintf(stderr, "make-manifest: objects: %zu added (%s), %zu already there\n", added,
                     Mebibytes(addedBytes).c_str(), present);

    std::string xml = WriteManifest(items, logText, serial);
    // What the updater would read from it, read by the updater's own reader.
    const Manifest back = ReadManifest(xml);
    if (!SameItems(back.items, items) || back.hasLog != logText.has_value() ||
        (logText && back.logText != *logText) || back.serial != serial)
        return Refuse({"internal error: the manifest does not read back to the release"});
#ifndef _WIN32
    if (identity) {
        std::string problem;
        std::optional<std::string> signedXml = AppendSignature(xml, *identity, problem);
        if (!signedXml)
            return Refuse({problem});
        xml = std::move(*signedXml);
    }
#endif

    if (!options.output) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        std::fwrite(xml.data(), 1, xml.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : Refuse({"cannot write to standard output"});
    }
    if (!WriteFileReplacing(FromUtf8(*options.output), xml))
        return Refuse({"-o " + Quote(*options.output) + ": cannot be written"});
    return 0;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// The updater accepts either separator; the release walk names files with backslashes.
std::string ManifestPathToRelease(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// What the updater would refuse in the manifest's signature. Notes go to standard error.
std::vector<std::string> CheckSignature(const std::string& xml, const Manifest& manifest,
                                        const Options& options) {
    const ManifestSignature signature = FindManifestSignature(xml);
    if (signature.form == ManifestSignature::Form::None)
        return options.trust ? std::vector<std::string>{"not signed"} : std::vector<std::string>{};
    if (signature.form == ManifestSignature::Form::Malformed)
        return {signature.problem + "; the updater refuses the manifest"};
    std::vector<std::string> problems;
    if (!manifest.serial || !ReadManifestSerial(*manifest.serial))
        problems.push_back("signed, but its root has no Serial of decimal digits; the updater "
                           "refuses the manifest");
#ifdef _WIN32
    if (!options.quiet)
        Say(stderr, "make-manifest: signed; this Windows build cannot verify signatures");
#else
    const SignatureVerdict verdict = VerifyManifestSignature(xml.substr(0, signature.signedLength),
                                                             signature.der, options.trust);
    if (!verdict.valid)
        problems.push_back(verdict.problem);
    else if (!options.quiet)
        Say(stderr,
            "make-manifest: signed by " + verdict.signer +
                (options.trust ? "" : "; its chain is not checked without --trust ROOT.pem"));
#endif
    return problems;
}

int Check(const Options& options) {
    const std::string& manifestName = options.positional[0];
    const fs::path release = FolderFromUtf8(options.positional[1]);
    std::error_code error;
    std::optional<std::string> xml = ReadWholeFile(FromUtf8(manifestName));
    if (!xml)
        return Refuse({Quote(manifestName) + ": cannot be read"});
    if (!fs::is_directory(release, error))
        return Refuse({Quote(options.positional[1]) + ": not a folder"});

    std::vector<std::string> report;
    const ManifestReport read = ReportManifest(*xml);
    const Manifest& manifest = read.manifest;
    for (const ManifestDrop& drop : read.dropped)
        report.push_back(manifestName + ":" + std::to_string(drop.line) + ": " + drop.element +
                         ": " + drop.reason);
    for (const std::string& problem : CheckSignature(*xml, manifest, options))
        report.push_back(manifestName + ": signature: " + problem);

    const Walk walk = WalkRelease(release);
    for (const std::string& problem : walk.problems)
        report.push_back(problem);
    std::map<std::string, const ReleaseFile*> files;
    for (const ReleaseFile& file : walk.files)
        files[file.path] = &file;
    std::size_t toHash = 0;
    unsigned long long totalBytes = 0;
    for (const ManifestItem& item : manifest.items) {
        auto found = files.find(ManifestPathToRelease(item.path));
        if (found != files.end()) {
            ++toHash;
            totalBytes += found->second->size;
        }
    }
    CProgress progress(options.quiet, toHash, totalBytes);

    std::set<std::string> named;
    for (const ManifestItem& item : manifest.items) {
        const std::string path = ManifestPathToRelease(item.path);
        named.insert(path);
        const std::string shown = Quote(item.path);
        if (item.url.empty())
            report.push_back(shown + ": no Url, so the updater cannot download it");
        auto found = files.find(path);
        if (found == files.end()) {
            report.push_back(shown + ": missing from the release folder");
            continue;
        }
        std::optional<FileDigest> digest =
            HashFile(found->second->location, progress, !item.sha256.empty());
        if (!digest) {
            report.push_back(shown + ": cannot be read");
            continue;
        }
        if (static_cast<long long>(digest->size) != item.size)
            report.push_back(shown + ": Size " + std::to_string(item.size) + ", but the file has " +
                             std::to_string(digest->size) + " bytes");
        if (!EqualNoCase(item.checksum, digest->md5))
            report.push_back(shown + ": Checksum " + Quote(item.checksum) +
                             ", but the file's MD5 is " + digest->md5);
        if (!item.sha256.empty() && !EqualNoCase(item.sha256, digest->sha256))
            report.push_back(shown + ": Sha256 " + Quote(item.sha256) +
                             ", but the file's SHA-256 is " + digest->sha256);
    }
    progress.Finish();
    for (const ReleaseFile& file : walk.files)
        if (!named.count(file.path))
            report.push_back(Quote(file.path) + ": in the release folder, but not in the manifest");

    for (const std::string& line : report)
        Say(stdout, line);
    if (!options.quiet)
        std::fprintf(stderr, "make-manifest: %zu entries checked, %zu problem%s\n",
                     manifest.items.size(), report.size(), report.size() == 1 ? "" : "s");
    return report.empty() ? 0 : 1;
}

int Usage(const std::string& problem) {
    Say(stderr, "make-manifest: " + problem);
    std::fputs(kUsage, stderr);
    return 2;
}

int Run(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= args.size())
                return false;
            into = args[++i];
            return true;
        };
        if (arg == "--check") {
            options.check = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--url-base") {
            if (!value(options.urlBase))
                return Usage("--url-base needs a URL");
        } else if (arg == "--log") {
            if (!value(options.logFile))
                return Usage("--log needs a file");
        } else if (arg == "--objects") {
            if (!value(options.objects))
                return Usage("--objects needs a folder");
        } else if (arg == "-o") {
            if (!value(options.output))
                return Usage("-o needs a file");
        } else if (arg == "--sign" || arg == "--key" || arg == "--chain" || arg == "--trust") {
            std::optional<std::string>& into = arg == "--sign"    ? options.sign
                                               : arg == "--key"   ? options.key
                                               : arg == "--chain" ? options.chain
                                                                  : options.trust;
            if (!value(into))
                return Usage(arg + " needs a PEM file");
#ifdef _WIN32
            return Usage(arg + " needs the native build of make-manifest (OpenSSL); this Windows "
                               "build cannot sign or verify signatures");
#endif
        } else if (arg == "--serial") {
            if (!value(options.serial))
                return Usage("--serial needs a number");
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option " + Quote(arg));
        } else {
            options.positional.push_back(arg);
        }
    }
    if (options.check) {
        if (options.positional.size() != 2 || options.urlBase || options.logFile ||
            options.output || options.objects || options.sign || options.key || options.chain ||
            options.serial)
            return Usage("--check takes a manifest, a release folder and --trust, and no other "
                         "option");
        return Check(options);
    }
    if (options.positional.size() != 1)
        return Usage("one release folder expected");
    if (!options.urlBase)
        return Usage("--url-base is needed");
    if (options.trust)
        return Usage("--trust goes with --check");
    if (options.sign.has_value() != options.key.has_value())
        return Usage("--sign and --key go together");
    if (!options.sign && (options.chain || options.serial))
        return Usage("--chain and --serial go with --sign");
    return Generate(options);
}

int RunGuarded(const std::vector<std::string>& args) {
    try {
        return Run(args);
    } catch (const std::exception& e) {
        return Refuse({std::string("error: ") + e.what()});
    }
}

} // namespace

#ifdef _WIN32
// The wide command line, so that any folder name arrives intact.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(ToUtf8(fs::path(argv[i])));
    return RunGuarded(args);
}
#else
int main(int argc, char** argv) {
    return RunGuarded(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
