#include "update/manifest/PathRule.h"

#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum Verdict { kKept, kOutside, kEmptyOrDot, kDevice, kLockRecord };

const char* Phrase(Verdict verdict) {
    switch (verdict) {
    case kOutside:
        return "does not stay inside the install folder";
    case kEmptyOrDot:
        return "has an empty or \".\" segment";
    case kDevice:
        return "names a device";
    case kLockRecord:
        return "names the updater's lock record";
    default:
        return nullptr;
    }
}

// Every path goes through the rule and through the manifest reader, which must drop it with
// the same reason or keep it as written.
TEST(PathRule, WhichManifestPathsAreKept) {
    const struct {
        std::string path;
        Verdict verdict;
    } cases[] = {
        {"a.dll", kKept},
        {"Bin\\QOVA.exe", kKept},
        {"a/b/c.txt", kKept},
        {"Data/New/x.bin", kKept},
        {"..a\\b..", kKept},
        {"Bin\\QOVA.exe.", kKept}, // opened as QOVA.exe, which the code test sees
        {"Bin\\QOVA~1.EXE", kKept},
        {"\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9\\\xE6\x97\xA5\xE6\x9C\xAC.txt", kKept},
        // Names that only begin like a device, or have it after the first dot.
        {"Bin\\CONSOLE.txt", kKept},
        {"Bin\\COM10", kKept},
        {"Bin\\COM0", kKept},
        {"Bin\\LPT", kKept},
        {"Bin\\x.CON", kKept},
        {"Bin\\ CON", kKept},
        {"Bin\\COM\xC2\xB4", kKept}, // an acute accent, not a superscript digit
        {"Bin\\COM\xC2\xB9\xC2\xB9", kKept},
        {"Bin\\CONIN$x", kKept},
        // Near the lock record, but other files.
        {"Bin\\UpdaterLock.dat2", kKept},
        {"Bin\\UpdaterLock.da", kKept},
        {"Bin\\UpdaterLock", kKept},
        {"Bin\\Updater Lock.dat", kKept},
        {"UpdaterLock.dat", kKept},
        {"Data\\Bin\\UpdaterLock.dat", kKept},
        {"Bin\\Sub\\UpdaterLock.dat", kKept},
        {"Bin\\UpdaterLock.dat.txt", kKept},

        {"", kOutside},
        {"\\x", kOutside},
        {"/x", kOutside},
        {"\\\\server\\share\\x.dll", kOutside},
        {"C:\\x.dll", kOutside},
        {"a:b", kOutside},
        {"Bin\\QOVA.exe::$DATA", kOutside},
        {"..", kOutside},
        {"..\\outside.dll", kOutside},
        {"../x", kOutside},
        {"a/../../b", kOutside},
        {"a\\..", kOutside},
        {"a/..\\b", kOutside},
        {"a\\\\..\\b", kOutside}, // ".." wins over the empty segment before it
        {std::string("a\0b", 3), kOutside},

        // Spellings that Windows opens as Bin\x.exe or Bin\x.dll.
        {"Bin\\x.exe/.", kEmptyOrDot},
        {"Bin\\x.exe./.", kEmptyOrDot},
        {"Bin\\x.exe\\.", kEmptyOrDot},
        {"Bin\\x.exe/", kEmptyOrDot},
        {"Bin\\x.exe\\", kEmptyOrDot},
        {"Bin\\x.exe . /.", kEmptyOrDot},
        {"Bin\\X.Exe/.", kEmptyOrDot},
        {"Bin\\QOVA~1.EXE/.", kEmptyOrDot},
        {"Bin\\x.dll/.", kEmptyOrDot},
        {"Bin\\X.DLL\\.", kEmptyOrDot},
        {".\\a", kEmptyOrDot},
        {"Bin/./x.exe", kEmptyOrDot},
        {"a\\\\b", kEmptyOrDot},
        {"a//b", kEmptyOrDot},
        {"Bin\\x.exe\\ .", kEmptyOrDot},
        {"a\\...\\b", kEmptyOrDot},
        {"Bin\\...", kEmptyOrDot},
        {"Bin\\ \\x", kEmptyOrDot},
        {"Bin\\. .\\x", kEmptyOrDot},

        {"Bin\\COM1", kDevice},
        {"Bin\\AUX.txt", kDevice},
        {"CON", kDevice},
        {"Bin\\prn", kDevice},
        {"Bin\\nul.tar.gz", kDevice},
        {"Bin\\Aux .txt", kDevice},
        {"Bin\\CON  ", kDevice},
        {"Bin\\lpt9.log", kDevice},
        {"Bin\\Com9", kDevice},
        {"Bin\\COM\xC2\xB9", kDevice},
        {"Bin\\lpt\xC2\xB2.txt", kDevice},
        {"Bin\\COM\xC2\xB3", kDevice},
        {"Bin\\CONIN$", kDevice},
        {"Bin\\conout$.txt", kDevice},
        {"NUL\\x.txt", kDevice}, // a folder counts as much as a file
        {"Data/COM4/x.bin", kDevice},

        // The lock record in every spelling Windows opens as it, and anything under it.
        {"Bin\\UpdaterLock.dat", kLockRecord},
        {"bin/updaterlock.DAT", kLockRecord},
        {"BIN\\UPDATERLOCK.DAT", kLockRecord},
        {"Bin\\UpdaterLock.dat.", kLockRecord},
        {"Bin\\UpdaterLock.dat . ", kLockRecord},
        {"Bin.\\UpdaterLock.dat", kLockRecord},
        {"Bin \\UpdaterLock.dat", kLockRecord},
        {"Bin\\UpdaterLock.dat\\x", kLockRecord},
        {"Bin/UpdaterLock.dat./x/y.exe", kLockRecord},
        {"Bin\\UpdaterLock.dat\\CON", kDevice}, // the device is told first
        {"Bin\\UpdaterLock.dat\\..\\x", kOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.path + "\"");
        const char* expected = Phrase(c.verdict);
        const char* violation = PathRuleViolation(c.path);
        if (expected) {
            ASSERT_NE(violation, nullptr);
            EXPECT_EQ(std::string(violation).rfind(expected, 0), 0u) << violation;
        } else {
            EXPECT_EQ(violation, nullptr) << violation;
        }

        if (c.path.find('\0') != std::string::npos)
            continue; // an attribute cannot hold it: the parser's text ends there
        const std::string xml = "<R><File Path=\"" + c.path + "\" Checksum=\"c\"/></R>";
        const Manifest manifest = ReadManifest(xml);
        const ManifestReport report = ReportManifest(xml);
        if (expected) {
            EXPECT_TRUE(manifest.items.empty());
            ASSERT_EQ(report.dropped.size(), 1u);
            EXPECT_NE(report.dropped[0].reason.find(expected), std::string::npos)
                << report.dropped[0].reason;
        } else {
            ASSERT_EQ(manifest.items.size(), 1u);
            EXPECT_EQ(manifest.items[0].path, c.path);
        }
    }
}

} // namespace
