// The name rule of the code signature test, shared by the updater (on the last name of a full
// path) and the release tool (on a manifest Path).

#include "update/manifest/CodeFileName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodeFileName, WhatWindowsOpensAsAProgramOrLibrary) {
    const struct {
        const char* path;
        bool code;
    } cases[] = {
        {"Bin\\QOVA.exe", true},
        {"Bin/codec.DLL", true},
        {"tool.Exe", true},
        {"x.exe.", true},       // Windows drops trailing dots
        {"x.dll . .", true},    // and blanks
        {"x.exe::$DATA", true}, // the file's own contents
        {"x.exe:stream", true},
        {"Bin\\QOVA.exe\\", true}, // the separators that end a path are resolved first
        {"Bin\\QOVA.exe/.", true},
        {"Bin\\QOVA.exe\\ .", true},
        {"x.exe.txt", false},
        {"x.exe_", false},
        {"x.ocx", false},
        {"exe", false},
        {".dl", false},
        {"Bin.exe\\readme.txt", false}, // a folder's name is not the file's
        {"", false},
        {"x.e\xC3\x97"
         "e",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsCodeManifestPath(c.path), c.code);
        // The same rule for a last name, in either width, where no separator is involved.
        const std::string path = c.path;
        if (path.find_first_of("\\/") == std::string::npos) {
            EXPECT_EQ(IsCodeFileLastName(path), c.code);
            EXPECT_EQ(IsCodeFileLastName(std::wstring(path.begin(), path.end())), c.code);
        }
    }
}

} // namespace
