#include "app/Settings.h"
#include "update/net/UrlReference.h"
#include "base/Log.h"
#include "tests/support/LogFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <wininet.h>

#include <cwchar>
#include <string>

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
    EXPECT_EQ(ReadSettings(dir.path(), kDefault).languageFile, dir.path() + L"Language\\en_us.txt");

    WriteFileBytes(dir.path() + L"Config.ini", "[CONFIG]\r\nLanguageFile=Language\\de_de.txt\r\n"
                                               "UpdateServer=http://127.0.0.1:9000\r\n");
    settings = ReadSettings(dir.path(), kDefault);
    EXPECT_EQ(settings.languageFile, dir.path() + L"Language\\de_de.txt");
    EXPECT_EQ(settings.manifestUrl, L"http://127.0.0.1:9000/QOVA/Info.xml");

    // An absolute value is still taken relative to the folder, so it is not found there.
    WriteFileBytes(dir.path() + L"Config.ini", "[CONFIG]\r\nLanguageFile=C:\\lang.txt\r\n");
    EXPECT_EQ(ReadSettings(dir.path(), kDefault).languageFile, dir.path() + L"C:\\lang.txt");
}

// Channel=NAME moves the manifest to /QOVA/NAME/Info.xml on the same server; a value the one
// rule refuses keeps the default path, with an ERROR record that names it and says why.
TEST(Settings, ChannelChoosesTheManifestPath) {
    EXPECT_EQ(ManifestUrlFor(L"http://127.0.0.1:9000", kDefault, L"beta"),
              L"http://127.0.0.1:9000/QOVA/beta/Info.xml");
    EXPECT_EQ(ManifestUrlFor(L"ftp://x", kDefault, L"beta-2"),
              L"http://updates.example:8080/QOVA/beta-2/Info.xml");
    EXPECT_EQ(ManifestUrlFor(L"http://h", kDefault, L""), L"http://h/QOVA/Info.xml");
    const std::string longest(32, 'z');
    struct Case {
        std::string line;       // the Channel line of Config.ini, or none
        std::wstring url;       // the manifest URL
        const wchar_t* problem; // the ERROR record's reason; null: no record
    } cases[] = {
        {"", L"http://h/QOVA/Info.xml", nullptr},
        {"Channel=\r\n", L"http://h/QOVA/Info.xml", nullptr},
        {"Channel=beta\r\n", L"http://h/QOVA/beta/Info.xml", nullptr},
        {"Channel=  beta  \r\n", L"http://h/QOVA/beta/Info.xml", nullptr}, // as INI reads it
        {"Channel=" + longest + "\r\n", L"http://h/QOVA/" + std::wstring(32, L'z') + L"/Info.xml",
         nullptr},
        {"Channel=" + longest + "z\r\n", L"http://h/QOVA/Info.xml",
         L"is longer than 32 characters"},
        {"Channel=Beta\r\n", L"http://h/QOVA/Info.xml", L"does not begin with a letter a-z"},
        {"Channel=../x\r\n", L"http://h/QOVA/Info.xml", L"does not begin with a letter a-z"},
        {"Channel=beta/../../x\r\n", L"http://h/QOVA/Info.xml",
         L"holds a character other than a-z, 0-9 and '-'"},
        {"Channel=beta?x=1\r\n", L"http://h/QOVA/Info.xml",
         L"holds a character other than a-z, 0-9 and '-'"},
        {"Channel=objects\r\n", L"http://h/QOVA/Info.xml",
         L"is the name of a folder the release tool keeps in the site (objects, releases)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        SetLogConfig(L"Updater.exe", dir.path() + L"log\\");
        WriteFileBytes(dir.path() + L"Config.ini",
                       "[CONFIG]\r\nUpdateServer=http://h\r\n" + c.line);
        const Settings settings = ReadSettings(dir.path(), kDefault);
        const auto log = ReadLogRecords(dir.path() + L"log\\");
        SetLogConfig(L"", L"");
        EXPECT_EQ(settings.manifestUrl, c.url);
        if (!c.problem) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        EXPECT_EQ(settings.channel, L"");
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].level, "ERROR");
        const std::string value = c.line.substr(8, c.line.size() - 10);
        EXPECT_EQ(log[0].text, L"Updater.exe Channel [" + Widen(value) + L"] " + c.problem +
                                   L": a channel is 1 to 32 of a-z, 0-9 and '-', beginning with "
                                   L"a letter, and neither objects nor releases; the default "
                                   L"manifest /QOVA/Info.xml is used");
    }
    // A letter beyond ASCII is refused whatever it would narrow to.
    std::wstring channel = L"x", problem;
    EXPECT_FALSE(ParseChannelSetting(L"b\u00E9ta", channel, problem));
    EXPECT_EQ(channel, L"");
    EXPECT_EQ(problem, L"holds a character other than a-z, 0-9 and '-'");
    EXPECT_FALSE(ParseChannelSetting(L"\u0100beta", channel, problem));
    EXPECT_TRUE(ParseChannelSetting(L"beta", channel, problem));
    EXPECT_EQ(channel, L"beta");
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
        // Refused for the "/", "?", "#" or "\\" in the password, which is still masked whole.
        {"http://user:pa/secret@host", L"[http://***@host]"},
        {"http://user:pa?secret@host", L"[http://***@host]"},
        {"http://user:pa#secret@host", L"[http://***@host]"},
        {"http://user:pa\\secret@host", L"[http://***@host]"},
        {"https://user:secret@host/a@b", L"[https://***@b]"},
        {"http:\\\\user:secret@host", L"[http:\\\\***@host]"},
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
        EXPECT_EQ(log[0].level, "ERROR");
        EXPECT_EQ(log[0].text, std::wstring(L"Updater.exe UpdateServer ") + c.shown +
                                   L" is not of the form http://host[:port] or "
                                   L"https://host[:port] (no path: the manifest is always at "
                                   L"/QOVA/Info.xml), the default is used: "
                                   L"http://updates.example:8080");
        EXPECT_EQ(log[0].raw.find("secret"), std::string::npos);
        EXPECT_EQ(log[0].raw.find("user"), std::string::npos);
    }
    SetLogConfig(L"", L"");
}

TEST(Settings, ProxyValues) {
    struct Case {
        const wchar_t* value;
        HttpProxy::Kind kind;
        const wchar_t* server; // for a named proxy; nullptr: the value is not understood
    } cases[] = {
        {L"", HttpProxy::Direct, L""},
        {L"direct", HttpProxy::Direct, L""},
        {L"DIRECT", HttpProxy::Direct, L""},
        {L"system", HttpProxy::System, L""},
        {L"System", HttpProxy::System, L""},
        {L"http://127.0.0.1:3128", HttpProxy::Named, L"127.0.0.1:3128"},
        {L"HTTP://proxy.corp.example:8080/", HttpProxy::Named, L"proxy.corp.example:8080"},
        {L"http://proxy", HttpProxy::Named, L"proxy:80"},
        {L"http://[2001:db8::1]:3128", HttpProxy::Named, L"[2001:db8::1]:3128"},
        {L"http://[::1]", HttpProxy::Named, L"[::1]:80"},
        {L"proxy:3128", HttpProxy::Direct, nullptr},
        {L"https://proxy:3128", HttpProxy::Direct, nullptr}, // WinINet speaks plain HTTP to it
        {L"socks://proxy:1080", HttpProxy::Direct, nullptr},
        {L"http://", HttpProxy::Direct, nullptr},
        {L"http://:3128", HttpProxy::Direct, nullptr},
        {L"http://proxy:", HttpProxy::Direct, nullptr},
        {L"http://proxy:0", HttpProxy::Direct, nullptr},
        {L"http://proxy:65536", HttpProxy::Direct, nullptr},
        {L"http://proxy:31280000", HttpProxy::Direct, nullptr},
        {L"http://proxy:3128/path", HttpProxy::Direct, nullptr},
        {L"http://user:secret@proxy:3128", HttpProxy::Direct, nullptr},
        {L"http://proxy one:3128", HttpProxy::Direct, nullptr},
        // One proxy only: a WinINet list would change what the value means.
        {L"http://a:1 https=b:2", HttpProxy::Direct, nullptr},
        {L"http://a:1;b:2", HttpProxy::Direct, nullptr},
        {L"http://[fe80::1%eth0]:3128", HttpProxy::Direct, nullptr},
        {L"off", HttpProxy::Direct, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.value));
        HttpProxy proxy;
        proxy.kind = HttpProxy::System; // the parse must reset it
        EXPECT_EQ(ParseProxySetting(c.value, proxy), c.server != nullptr);
        EXPECT_EQ(proxy.kind, c.kind);
        EXPECT_EQ(proxy.server, c.server ? c.server : L"");
    }
}

TEST(Settings, ProxyValueNotUnderstoodIsLoggedWithoutItsPassword) {
    struct Case {
        const char* line;
        HttpProxy::Kind kind;
        const wchar_t* record; // nullptr: none
    } cases[] = {
        {"", HttpProxy::Direct, nullptr},
        {"Proxy=system\r\n", HttpProxy::System, nullptr},
        {"Proxy=http://127.0.0.1:3128\r\n", HttpProxy::Named, nullptr},
        {"Proxy=proxy.corp:3128\r\n", HttpProxy::Direct,
         L"Proxy not understood, connecting directly : proxy.corp:3128"},
        {"Proxy=http://me:s3cret@proxy:3128\r\n", HttpProxy::Direct,
         L"Proxy not understood, connecting directly : http://***@proxy:3128"},
        {"Proxy=http://me:pa/s3cret@proxy:3128\r\n", HttpProxy::Direct,
         L"Proxy not understood, connecting directly : http://***@proxy:3128"},
        {"Proxy=http://me:pa?s3cret@proxy:3128\r\n", HttpProxy::Direct,
         L"Proxy not understood, connecting directly : http://***@proxy:3128"},
        {"Proxy=http://me:pa#s3cret@proxy:3128\r\n", HttpProxy::Direct,
         L"Proxy not understood, connecting directly : http://***@proxy:3128"},
        {"Proxy=http://me:pa@s3cret@proxy:3128/\r\n", HttpProxy::Direct,
         L"Proxy not understood, connecting directly : http://***@proxy:3128/"},
        {"Proxy=me:s3cret@proxy:3128\r\n", HttpProxy::Direct,
         L"Proxy not understood, connecting directly : ***@proxy:3128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        SetLogConfig(L"Updater.exe", dir.path() + L"log\\");
        WriteFileBytes(dir.path() + L"Config.ini", std::string("[CONFIG]\r\n") + c.line);
        EXPECT_EQ(ReadSettings(dir.path(), kDefault).proxy.kind, c.kind);
        const auto log = ReadLogRecords(dir.path() + L"log\\");
        SetLogConfig(L"", L"");
        if (!c.record) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].level, "INFO");
        EXPECT_EQ(log[0].text, std::wstring(L"Updater.exe ") + c.record);
        EXPECT_EQ(log[0].raw.find("s3cret"), std::string::npos);
        EXPECT_EQ(log[0].raw.find("me:"), std::string::npos);
    }
}

// What a record shows of a value: nothing of what WinINet itself reads as user name or password
// (InternetCrackUrlW, asked here), nor of what the writer meant as one.
TEST(Settings, UserInformationIsMaskedInEverySpellingWinInetReads) {
    struct Case {
        const wchar_t* value;
        const wchar_t* shown;
        const wchar_t* secret; // what the writer meant as user name and password, if anything
    } cases[] = {
        {L"http://usr9:pw7@proxy:3128", L"http://***@proxy:3128", L"usr9:pw7"},
        // WinINet ends the authority at "/", "?" and "#", but the writer meant a password.
        {L"http://usr9:pw/7@proxy:3128", L"http://***@proxy:3128", L"usr9:pw/7"},
        {L"http://usr9:pw?7@proxy:3128", L"http://***@proxy:3128", L"usr9:pw?7"},
        {L"http://usr9:pw#7@proxy:3128", L"http://***@proxy:3128", L"usr9:pw#7"},
        {L"https://usr9:/?#@host", L"https://***@host", L"usr9:/?#"},
        // WinINet takes these into the password.
        {L"http://usr9:pw\\7@proxy", L"http://***@proxy", L"usr9:pw\\7"},
        {L"http://usr9:pw;7@proxy", L"http://***@proxy", L"usr9:pw;7"},
        {L"http://usr9:pw 7@proxy", L"http://***@proxy", L"usr9:pw 7"},
        {L"http://usr9:pw\t7@proxy", L"http://***@proxy", L"usr9:pw\t7"},
        // WinINet stops at the first "@" (password "pw", host "7@proxy").
        {L"http://usr9:pw@7@proxy", L"http://***@proxy", L"usr9:pw@7"},
        {L"http://usr9@proxy", L"http://***@proxy", L"usr9"},
        {L"http://:pw7@proxy", L"http://***@proxy", L"pw7"},
        {L"http://@proxy", L"http://***@proxy", nullptr},
        {L"HTTP://usr9:pw7@proxy", L"HTTP://***@proxy", L"usr9:pw7"},
        {L"http://usr9:pw7@[::1]:3128/", L"http://***@[::1]:3128/", L"usr9:pw7"},
        {L"http://usr9:pw7@proxy:3128/a?b#c", L"http://***@proxy:3128/a?b#c", L"usr9:pw7"},
        {L"http://usr9:pw%407@proxy", L"http://***@proxy", L"usr9:pw%407"},
        // Spellings that other readers may take for an authority.
        {L"http:\\\\usr9:pw7@proxy", L"http:\\\\***@proxy", L"usr9:pw7"},
        {L"http:/usr9:pw7@proxy", L"http:/***@proxy", L"usr9:pw7"},
        {L"http:///usr9:pw7@proxy", L"http:///***@proxy", L"usr9:pw7"},
        {L"http:usr9:pw7@proxy", L"***@proxy", L"usr9:pw7"},
        {L"usr9:pw7@proxy:3128", L"***@proxy:3128", L"usr9:pw7"},
        {L"1http://usr9:pw7@proxy", L"***@proxy", L"usr9:pw7"},
        // An "@" in a path may end a password too: masked all the same.
        {L"http://proxy/usr9@x", L"http://***@x", L"usr9"},
        // Nothing to mask.
        {L"http://proxy:3128", L"http://proxy:3128", nullptr},
        {L"http://proxy:3128/a?b#c", L"http://proxy:3128/a?b#c", nullptr},
        {L"system", L"system", nullptr},
        {L"", L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.value));
        const std::wstring shown = WithoutUserInfo(c.value);
        EXPECT_EQ(shown, c.shown);
        if (c.secret) {
            EXPECT_EQ(shown.find(c.secret), std::wstring::npos);
        }
        URL_COMPONENTSW parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwUserNameLength = 1;
        parts.dwPasswordLength = 1;
        if (!InternetCrackUrlW(c.value, static_cast<DWORD>(wcslen(c.value)), 0, &parts))
            continue;
        if (parts.lpszUserName && parts.dwUserNameLength > 0) {
            EXPECT_EQ(shown.find(std::wstring(parts.lpszUserName, parts.dwUserNameLength)),
                      std::wstring::npos);
        }
        if (parts.lpszPassword && parts.dwPasswordLength > 0) {
            EXPECT_EQ(shown.find(std::wstring(parts.lpszPassword, parts.dwPasswordLength)),
                      std::wstring::npos);
        }
    }
}

TEST(Settings, MinSpeedValues) {
    struct Case {
        const wchar_t* value;
        bool understood;
        DWORD bytesPerSecond;
    } cases[] = {
        {L"", true, 1024},
        {L"   ", true, 1024},
        {L"0", true, 0},
        {L"1", true, 1},
        {L"2048", true, 2048},
        {L" 4096 ", true, 4096},
        {L"000512", true, 512},
        {L"4294967295", true, 4294967295u},
        {L"4294967296", false, 1024},
        {L"99999999999", false, 1024},
        {L"-1", false, 1024},
        {L"+5", false, 1024},
        {L"1.5", false, 1024},
        {L"1e3", false, 1024},
        {L"10 KB", false, 1024},
        {L"0x400", false, 1024},
        {L"off", false, 1024},
        {L"\x0661\x0662", false, 1024}, // digits of another script
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.value));
        DWORD speed = 7;
        EXPECT_EQ(ParseMinSpeedSetting(c.value, speed), c.understood);
        EXPECT_EQ(speed, c.bytesPerSecond);
    }
}

TEST(Settings, MinSpeedFromConfigIni) {
    struct Case {
        const char* line;
        DWORD bytesPerSecond;
        const wchar_t* record; // nullptr: none
    } cases[] = {
        {"", 1024, nullptr},
        {"MinSpeed=0\r\n", 0, nullptr},
        {"MinSpeed=20000\r\n", 20000, nullptr},
        {"MinSpeed=fast\r\n", 1024, L"MinSpeed not understood, 1024 bytes/s is used : fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        SetLogConfig(L"Updater.exe", dir.path() + L"log\\");
        WriteFileBytes(dir.path() + L"Config.ini", std::string("[CONFIG]\r\n") + c.line);
        EXPECT_EQ(ReadSettings(dir.path(), kDefault).minSpeed, c.bytesPerSecond);
        const auto log = ReadLogRecords(dir.path() + L"log\\");
        SetLogConfig(L"", L"");
        if (!c.record) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].level, "INFO");
        EXPECT_EQ(log[0].text, std::wstring(L"Updater.exe ") + c.record);
    }
}

} // namespace
