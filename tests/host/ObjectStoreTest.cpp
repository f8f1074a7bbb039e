// The objects folder's one promise: an object appears only whole, holding the bytes its name
// says.

#include "tools/make-manifest/ObjectStore.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs one store folder through a failed, a first and a repeated store, in that order.
TEST(ObjectStore, AFileThatNoLongerMatchesItsNameIsNotStored) {
    std::string pattern = (fs::temp_directory_path() / "object-store-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern, so the path is taken from it afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "file", std::ios::binary) << "abd"; // changed after it was hashed as "abc"
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string problem;
    // "abd" is three bytes long like "abc", so the size given still fits and the hash has to tell
    // them apart.
    EXPECT_EQ(StoreObject(dir / "objects", dir / "file", abc, 3, problem), StoreResult::Failed);
    EXPECT_EQ(problem, "changed while it was read");
    // is_empty throws on a missing path, so the "ba" folder must exist even after the failure.
    EXPECT_TRUE(fs::is_empty(dir / "objects" / "ba")) << "neither the object nor a part of it";

    std::ofstream(dir / "file", std::ios::binary | std::ios::trunc) << "abc";
    EXPECT_EQ(StoreObject(dir / "objects", dir / "file", abc, 3, problem), StoreResult::Added);
    EXPECT_EQ(StoreObject(dir / "objects", dir / "file", abc, 3, problem), StoreResult::Present);
    EXPECT_TRUE(fs::exists(dir / "objects" / "ba" / abc));
    EXPECT_EQ(ObjectPath(abc), "ba\\" + abc);
    fs::remove_all(dir);
}

} // namespace
