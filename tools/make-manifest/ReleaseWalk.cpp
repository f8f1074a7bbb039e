/*
 * Turns a release folder into files under their manifest paths, together with the reasons why
 * something in it could not be published. WalkRelease collects files and problems side by side and
 * goes on after a bad entry, so one run reports several of them. PublishingProblems judges a
 * single file by the updater's rules; the walk does not call it. The other functions bring folder
 * names and paths into the form that comparisons need.
 */
#include "tools/make-manifest/ReleaseWalk.h"

#include "tools/make-manifest/Console.h"
#include "tools/make-manifest/Files.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/ManifestWriter.h"
#include "update/manifest/PathRule.h"

#include <algorithm>
#include <exception>
#include <system_error>

#ifdef _WIN32
#include <cwchar>
#endif

namespace fs = std::filesystem;

namespace release_tool {

namespace {

bool SameName(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    return _wcsicmp(a.c_str(), b.c_str()) == 0; // Windows names ignore letter case
#else
    return a == b;
#endif
}

} // namespace

fs::path FolderFromUtf8(const std::string& text) {
    fs::path folder = FromUtf8(text).lexically_normal();
    // "release/" normalizes to a path with an empty last element, so its parent "release" is
    // taken. "/" has no filename either, but no relative part, and stays as it is.
    if (!folder.has_filename() && folder.has_relative_path())
        folder = folder.parent_path();
    return folder;
}

ReleaseWalk WalkRelease(const fs::path& folder) {
    ReleaseWalk walk;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, error), end;
    // The increment is what enters a folder, so a continue in the body does not skip its
    // subfolders. A failed increment sets error, which ends the loop and is reported after it.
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
        // symlink_status sees a link itself, status what it points to. A real folder needs no
        // entry of its own and is passed over; only a link to one reaches the second test. A link
        // to nothing fails both and ends as "not a file or a folder".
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
    // Sorted after the separators are replaced, because they decide the order: "a0" comes before
    // "a\b" ('0' is 0x30, the backslash 0x5C) but would come after "a/b" (0x2F).
    std::sort(walk.files.begin(), walk.files.end(),
              [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
    return walk;
}

// The path tests exclude each other, so a file gets at most one path problem; the size is judged
// apart. 2147483647 bytes pass, 2147483648 do not.
std::vector<std::string> PublishingProblems(const ReleaseFile& file) {
    std::vector<std::string> problems;
    if (const char* violation = PathRuleViolation(file.path))
        problems.push_back(Quote(file.path) + ": a path the updater would drop (it " + violation +
                           ")");
    else if (NamesSignatureState(file.path))
        problems.push_back(
            Quote(file.path) +
            ": a path the updater would drop (it names its signature state or a path under it)");
    else if (NamesUpdateBucket(file.path))
        problems.push_back(
            Quote(file.path) +
            ": a path the updater would drop (it names its update bucket or a path under it)");
    if (file.size >= kSizeLimit)
        problems.push_back(Quote(file.path) + ": " + std::to_string(file.size) +
                           " bytes; the manifest's Size is a signed 32-bit number, so a "
                           "file must be smaller than 2 GiB");
    return problems;
}

std::string ManifestPathToRelease(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Going by elements keeps "/srv/site2" out of "/srv/site", which a plain text prefix would let in.
// Equal paths give true, and an inner path that runs out first gives false.
bool IsInside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (const fs::path& element : outer) {
        if (element.empty())
            continue; // a trailing separator
        if (i == inner.end() || !SameName(*i, element))
            return false;
        ++i;
    }
    return true;
}

} // namespace release_tool
