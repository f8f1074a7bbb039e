/*
 * Turns UTF-8 text into file system paths and back, and reads and writes whole files as raw bytes.
 * Failure comes back as an empty optional or false, so callers build the message. Reading with a
 * limit goes piece by piece, and replacing a file goes through a ".part" neighbour.
 */
#include "tools/make-manifest/Files.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace release_tool {

// A plain narrow string would be taken in the system code page on Windows; u8path fixes the
// encoding as UTF-8.
fs::path FromUtf8(const std::string& text) {
    return fs::u8path(text);
}

std::string ToUtf8(const fs::path& path) {
    return path.u8string();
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

std::optional<std::string> ReadFileUpTo(const fs::path& path, std::size_t limit,
                                        std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot be read";
        return std::nullopt;
    }
    std::string bytes;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // The size is a hint for the allocation alone, capped at the limit; when it cannot be told,
    // reading goes on without it.
    if (!error)
        bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)));
    std::vector<char> piece(64 * 1024);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        // The subtraction cannot wrap, because bytes never outgrows limit. With a limit of 100 and
        // 100 bytes held, a further read of 0 passes and one of 1 is refused.
        if (got > limit - bytes.size()) {
            problem = limit % (1 << 20) == 0 ? "longer than " + std::to_string(limit >> 20) + " MiB"
                                             : "longer than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
        bytes.append(piece.data(), got);
    }
    if (in.bad()) {
        problem = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

bool WriteFileReplacing(const fs::path& path, const std::string& bytes) {
    // An output that is no plain file (/dev/null, a pipe, /dev/stdout) is written, never
    // renamed over: the rename would leave a plain file in its place, for every program of the
    // machine.
    std::error_code status;
    if (const fs::file_status what = fs::status(path, status);
        !status && fs::exists(what) && !fs::is_regular_file(what) && !fs::is_directory(what)) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        return static_cast<bool>(out);
    }
    fs::path part = path;
    // The same folder keeps the rename within one file system: "a.xml" is written as "a.xml.part".
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closed before the test, since buffered bytes may fail only when flushed.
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

} // namespace release_tool
