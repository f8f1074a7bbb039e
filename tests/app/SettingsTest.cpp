#include "app/Settings.h"
#include "base/Log.h"
#include "tests/support/LogFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace {

const wchar_t kDefault[] = L"http://updates.example:8080";

TEST(Settings, ManifestUrlFromTheServerSetting) {
    struct Case {
        const wchar_t* value;
        const wchar_t* url;
    } cases[] = {
        {L"http://127.0.0.1:8080", L"http://127.0.0.1:8080/QOVA/Info.xml"},
        {L"https://updates.example", L"https://updates.example/QOVA/Info.xml"},
        {L"HTTP://Host", L"HTTP://Host/QOVA/Info.xml"},
        {L"", L"http://updates.example:8080/QOVA/Info.xml"},
        {L"ftp://host", L"http://updates.example:8080/QOVA/Info.xml"},
        {L"http://", L"http://updates.example:8080/QOVA/Info.xml"},
        {L"127.0.0.1:8080", L"http://updates.example:8080/QOVA/Info.xml"},
        // A path, query or blank would change where the manifest is looked for.
        {L"http://host/other", L"http://updates.example:8080/QOVA/Info.xml"},
        {L"http://host?x", L"http://updates.example:8080/QOVA/Info.xml"},
        {L"http://host name", L"http://updates.example:8080/QOVA/Info.xml"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ManifestUrlFor(c.value, kDefault), c.url) << c.value;
}

TEST(Settings, ConfigIniBesideTheProgram) {
    TempDir dir;
    // No file at all: the default language file of the program's folder.
    Settings settings = ReadSettings(dir.path(), kDefault);
    EXPECT_EQ(settings.languageFile, dir.path() + L"Language\\en_us.txt");
    EXPECT_EQ(settings.manifestUrl, L"http://updates.example:8080/QOVA/Info.xml");

    WriteFileBytes(dir.path() + L"Config.ini", "[OTHER]\r\nLanguageFile=x.txt\r\n");
    EXPECT_EQ(ReadSettings(dir.path(), kDefault).languageFile,
              dir.path() + L"Language\\en_us.txt");

    WriteFileBytes(dir.path() + L"Config.ini",
                   "[CONFIG]\r\nLanguageFile=Language\\de_de.txt\r\n"
                   "UpdateServer=http://127.0.0.1:9000\r\n");
    settings = ReadSettings(dir.path(), kDefault);
    EXPECT_EQ(settings.languageFile, dir.path() + L"Language\\de_de.txt");
    EXPECT_EQ(settings.manifestUrl, L"http://127.0.0.1:9000/QOVA/Info.xml");

    // An absolute value is still taken relative to the folder, so it is not found there.
    WriteFileBytes(dir.path() + L"Config.ini", "[CONFIG]\r\nLanguageFile=C:\\lang.txt\r\n");
    EXPECT_EQ(ReadSettings(dir.path(), kDefault).languageFile, dir.path() + L"C:\\lang.txt");
}

TEST(Settings, UpdaterAsFileSwitch) {
    EXPECT_TRUE(HasUpdaterAsFileSwitch(L"updater_as_file"));
    EXPECT_TRUE(HasUpdaterAsFileSwitch(L"-x updater_as_file"));
    EXPECT_TRUE(HasUpdaterAsFileSwitch(L"myupdater_as_filename"));
    EXPECT_FALSE(HasUpdaterAsFileSwitch(L"UPDATER_AS_FILE"));
    EXPECT_FALSE(HasUpdaterAsFileSwitch(L""));
}

// A value that falls back to the default says so once, naming both, a password never.
TEST(Settings, RefusedServerIsNamedInTheLog) {
    TempDir dir;
    SetLogConfig(L"Updater.exe", dir.path() + L"log\\");
    struct Case {
        const char* value;
        const wchar_t* shown; // in the record; null: no record
    } cases[] = {
        {"ftp://host", L"[ftp://host]"},
        {"http://user:secret@host/path", L"[http://***@host/path]"},
        {"user:secret@host", L"[***@host]"},
        {"http://127.0.0.1:9000", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        RemoveTree(dir.path() + L"log\\");
        WriteFileBytes(dir.path() + L"Config.ini",
                       std::string("[CONFIG]\r\nUpdateServer=") + c.value + "\r\n");
        ReadSettings(dir.path(), kDefault);
        const auto log = ReadLogRecords(dir.path() + L"log\\");
        if (!c.shown) {
            EXPECT_TRUE(log.empty()) << c.value;
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << c.value;
        EXPECT_EQ(log[0].level, "INFO");
        EXPECT_EQ(log[0].text, std::wstring(L"Updater.exe UpdateServer ") + c.shown +
                                   L" is not an http:// or https:// server, the default is "
                                   L"used: http://updates.example:8080");
        EXPECT_EQ(log[0].raw.find("secret"), std::string::npos);
    }
    SetLogConfig(L"", L"");
}

} // namespace
