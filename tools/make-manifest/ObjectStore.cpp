#include "tools/make-manifest/ObjectStore.h"

#include "tools/make-manifest/Sha256Stream.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

std::string ObjectPath(const std::string& sha256) {
    return sha256.substr(0, 2) + "\\" + sha256;
}

StoreResult StoreObject(const fs::path& objects, const fs::path& file, const std::string& sha256,
                        unsigned long long size, std::string& problem) {
    const fs::path folder = objects / sha256.substr(0, 2);
    const fs::path target = folder / sha256;
    std::error_code error;
    if (fs::exists(target, error)) {
        const unsigned long long present = fs::file_size(target, error);
        if (!error && present == size)
            return StoreResult::Present;
        problem = "is there with " + std::to_string(present) + " bytes instead of " +
                  std::to_string(size) + ": damaged; remove it and run again";
        return StoreResult::Failed;
    }
    fs::create_directories(folder, error);
    fs::path part = target;
    part += ".part";
    auto fail = [&](const std::string& why) {
        std::error_code ignored;
        fs::remove(part, ignored);
        problem = why;
        return StoreResult::Failed;
    };
    {
        std::ifstream in(file, std::ios::binary);
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!in)
            return fail("cannot be read");
        if (!out)
            return fail("cannot be written");
        std::vector<char> buffer(64 * 1024);
        CSha256Stream hash;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            hash.Update(buffer.data(), static_cast<std::size_t>(got));
            out.write(buffer.data(), got);
        }
        out.close();
        if (in.bad())
            return fail("cannot be read");
        if (!out)
            return fail("cannot be written");
        if (hash.FinishHex() != std::optional<std::string>(sha256))
            return fail("changed while it was read");
    }
    fs::rename(part, target, error);
    if (error)
        return fail("cannot be written: " + error.message());
    return StoreResult::Added;
}
