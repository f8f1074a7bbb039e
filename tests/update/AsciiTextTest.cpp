// The key for the file a path opens, by which the release tool matches a release's paths with a
// previous release's.

#include "update/manifest/AsciiText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsciiText, PathsThatOpenOneFileHaveOneKey) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Bin\\QOVA.exe", "Bin\\QOVA.exe", true},
        {"Bin\\QOVA.exe", "bin/qova.EXE", true},
        {"Bin\\QOVA.exe", "Bin\\QOVA.exe.", true},
        {"Bin\\QOVA.exe", "Bin\\QOVA.exe . ", true},
        {"Bin\\QOVA.exe", "Bin\\\\QOVA.exe", true},
        {"Bin\\QOVA.exe", "Bin\\.\\QOVA.exe", true},
        {"Bin\\QOVA.exe", "Bin\\QOVA.ex", false},
        {"Bin\\QOVA.exe", "QOVA.exe", false},
        {"Bin\\a b.txt", "Bin\\ab.txt", false},
        {"Bin\\a\\b", "Bin\\a.b", false},
        // A blank at the end of a folder's name stays in it under Windows; the key drops it.
        {"Bin \\QOVA.exe", "Bin\\QOVA.exe", true},
        // Windows folds letters beyond ASCII too; the key keeps them apart.
        {"Daten\\\xC3\x9C"
         "ber.txt",
         "daten\\\xC3\xBC"
         "ber.txt",
         false},
        {"Daten\\\xC3\x9C"
         "ber.txt",
         "DATEN\\\xC3\x9C"
         "BER.TXT",
         true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenedPathKey(c.a) == OpenedPathKey(c.b), c.same) << c.a << " | " << c.b;
}

} // namespace
