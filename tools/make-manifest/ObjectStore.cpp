/*
 * Keeps objects in a content-addressed folder and finds, names and verifies those already there.
 * StoreObject and StoreObjectBytes only supply a step that copies bytes; Store does the rest: it
 * looks for the object, hashes what is written and renames the finished part file into place.
 * Reading goes from a Url to a name, from the name to a location, and from the bytes there back to
 * a hash that must equal the name. Failures come back as phrases without a final stop, for callers
 * to build into their own report lines.
 */
#include "tools/make-manifest/ObjectStore.h"

#include "tools/make-manifest/Sha256Stream.h"
#include "update/manifest/AsciiText.h"

#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Stores the object unless it is there already. `copy` writes its bytes to the part file while
// it feeds them to the hash, and returns what failed, or an empty text.
StoreResult Store(const fs::path& objects, const std::string& sha256, unsigned long long size,
                  const std::function<std::string(std::ofstream&, CSha256Stream&)>& copy,
                  std::string& problem) {
    const fs::path folder = objects / sha256.substr(0, 2);
    const fs::path target = folder / sha256;
    std::error_code error;
    if (fs::exists(target, error)) {
        // A present object is judged by its size alone and is not hashed again; ReadVerifiedObject
        // is the function that reads the bytes. `error` must be clear too, because file_size
        // returns no usable number when it fails.
        const unsigned long long present = fs::file_size(target, error);
        if (!error && present == size)
            return StoreResult::Present;
        problem = "is there with " + std::to_string(present) + " bytes instead of " +
                  std::to_string(size) + ": damaged; remove it and run again";
        return StoreResult::Failed;
    }
    // The result is not tested here: if the folder could not be made, opening the part file below
    // fails and reports it.
    fs::create_directories(folder, error);
    // The part file lies beside its target, so the rename stays within one folder and moves no
    // bytes.
    fs::path part = target;
    part += ".part";
    // The removal has its own error code, which is dropped, so `problem` tells the first cause and
    // not a failed clean-up.
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(part, ignored);
        problem = why;
        return StoreResult::Failed;
    };
    {
        // Truncating matters when an interrupted run left a part file behind: its old bytes must
        // not follow the new ones.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail("cannot be written");
        CSha256Stream hash;
        const std::string failed = copy(out, hash);
        if (!failed.empty())
            return fail(failed);
        // The copy steps do not test their writes. Closing flushes the buffer, so a full disk
        // shows in the stream's state at the latest here, before the object gets its name.
        out.close();
        if (!out)
            return fail("cannot be written");
        // The hash was fed the same bytes as the part file, so a source that changed after
        // `sha256` was computed is caught while the target does not exist yet.
        if (hash.FinishHex() != std::optional<std::string>(sha256))
            return fail("changed while it was read");
    }
    // The stream's scope has ended, so the file is closed before it is renamed.
    fs::rename(part, target, error);
    if (error)
        return fail("cannot be written: " + error.message());
    return StoreResult::Added;
}

} // namespace

std::string ObjectPath(const std::string& sha256) {
    return sha256.substr(0, 2) + "\\" + sha256;
}

std::string ObjectNameInUrl(const std::string& url) {
    const std::size_t slash = url.rfind('/');
    // For "a/3f/3fa4...", the last slash is at 4, so a slash must stand at 1 with the two digits
    // at 2 and 3 between them. The test against 3 keeps the index from going below zero.
    if (slash == std::string::npos || slash < 3 || url[slash - 3] != '/')
        return {};
    const std::string name = url.substr(slash + 1);
    // Upper-case digits are refused, so one object has one spelling in a Url.
    if (name.size() != 64 || name.find_first_not_of("0123456789abcdef") != std::string::npos ||
        url.compare(slash - 2, 2, name, 0, 2) != 0)
        return {};
    return name;
}

// An empty Sha256 is no problem. The comparison ignores case because the name from the Url is
// lower-case while the entry's Sha256 may not be. The name is returned even after a mismatch, so a
// caller can go on to check the object.
std::string ObjectNamedByEntry(const std::string& url, const std::string& sha256,
                               std::vector<std::string>& problems) {
    const std::string name = ObjectNameInUrl(url);
    if (name.empty())
        problems.push_back("its Url \"" + url +
                           "\" names no object of the content-addressed layout");
    else if (!sha256.empty() && !EqualsIgnoringAsciiCase(sha256, name))
        problems.push_back("its Url names the object " + name + ", but its Sha256 is " + sha256);
    return name;
}

fs::path ObjectLocation(const fs::path& objects, const std::string& name) {
    return objects / name.substr(0, 2) / name;
}

std::string ShownObject(const std::string& name) {
    return "its object \"" + name.substr(0, 2) + "/" + name + "\"";
}

std::optional<unsigned long long> ObjectSize(const fs::path& objects, const std::string& name,
                                             std::string& problem) {
    const fs::path location = ObjectLocation(objects, name);
    std::error_code error;
    const unsigned long long size = fs::file_size(location, error);
    // A folder of that name is no object either, and what file_size does with one depends on the
    // platform.
    if (error || !fs::is_regular_file(location, error)) {
        problem = ShownObject(name) + " is not in the objects folder";
        return std::nullopt;
    }
    return size;
}

bool HoldsItsName(const std::string& name, const std::string& sha256, std::string& problem) {
    // The comparison is exact, so both texts must use lower-case digits.
    if (sha256 == name)
        return true;
    problem = ShownObject(name) + " holds other bytes (SHA-256 " + sha256 +
              "): damaged; remove it and publish it again";
    return false;
}

std::optional<release_tool::FileDigest> ReadVerifiedObject(const fs::path& objects,
                                                           const std::string& name,
                                                           release_tool::CProgress& progress,
                                                           std::string& problem) {
    std::optional<release_tool::FileDigest> digest =
        release_tool::HashFile(ObjectLocation(objects, name), progress, true);
    if (!digest) {
        problem = ShownObject(name) + " cannot be read";
        return std::nullopt;
    }
    if (!HoldsItsName(name, digest->sha256, problem))
        return std::nullopt;
    return digest;
}

StoreResult StoreObject(const fs::path& objects, const fs::path& file, const std::string& sha256,
                        unsigned long long size, std::string& problem) {
    return Store(
        objects, sha256, size,
        [&](std::ofstream& out, CSha256Stream& hash) -> std::string {
            std::ifstream in(file, std::ios::binary);
            if (!in)
                return "cannot be read";
            std::vector<char> buffer(64 * 1024);
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                const std::streamsize got = in.gcount();
                // The last read is usually short and sets the stream's end state, yet its bytes
                // count: a file of 100 KiB gives 65536 bytes, then 36864. Hence gcount decides,
                // and the loop condition is tested only afterwards.
                if (got <= 0)
                    break;
                hash.Update(buffer.data(), static_cast<std::size_t>(got));
                out.write(buffer.data(), got);
            }
            // Reaching the end also sets failbit, so only badbit stands for a read error.
            return in.bad() ? "cannot be read" : "";
        },
        problem);
}

StoreResult StoreObjectBytes(const fs::path& objects, const std::string& bytes,
                             const std::string& sha256, std::string& problem) {
    return Store(
        objects, sha256, bytes.size(),
        [&](std::ofstream& out, CSha256Stream& hash) -> std::string {
            hash.Update(bytes.data(), bytes.size());
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return "";
        },
        problem);
}
