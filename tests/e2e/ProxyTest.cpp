// The Proxy setting with a real proxy: the real Updater.exe fetches a release from nginx
// through tinyproxy (or not), as Config.ini says.

#include "tests/e2e/UpdaterRun.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/ServerProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The prefix's internet settings (what WinINet's preconfigured access reads) name a proxy for
// as long as the object lives; the values before are put back after, also when a test failed.
class InternetSettingsProxy {
public:
    explicit InternetSettingsProxy(const std::wstring& server) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr);
        enable_ = Read(L"ProxyEnable");
        server_ = Read(L"ProxyServer");
        const DWORD on = 1;
        RegSetValueExW(key_, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on),
                       sizeof on);
        RegSetValueExW(key_, L"ProxyServer", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    }
    ~InternetSettingsProxy() {
        Restore(L"ProxyEnable", enable_);
        Restore(L"ProxyServer", server_);
        RegCloseKey(key_);
    }
    InternetSettingsProxy(const InternetSettingsProxy&) = delete;
    InternetSettingsProxy& operator=(const InternetSettingsProxy&) = delete;

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    struct Value {
        DWORD type = 0;
        std::vector<BYTE> bytes;
    };
    std::optional<Value> Read(const wchar_t* name) const {
        Value value;
        DWORD size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        value.bytes.resize(size);
        RegQueryValueExW(key_, name, nullptr, &value.type, value.bytes.data(), &size);
        return value;
    }
    void Restore(const wchar_t* name, const std::optional<Value>& value) const {
        if (!value)
            RegDeleteValueW(key_, name);
        else
            RegSetValueExW(key_, name, 0, value->type, value->bytes.data(),
                           static_cast<DWORD>(value->bytes.size()));
    }

    HKEY key_ = nullptr;
    std::optional<Value> enable_, server_;
};

struct ProxyCase {
    const char* name;
    const char* setting; // "PROXY" stands for tinyproxy's URL
    bool https;
    bool systemNamesTheProxy; // the prefix's internet settings name tinyproxy
    bool throughProxy;
};

// gtest names a failing case by its parameter.
void PrintTo(const ProxyCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxySetting : public UpdaterRun, public testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxySetting, ReleaseComesThroughTheProxyOnlyWhenTheSettingSaysSo) {
    const ProxyCase& c = GetParam();
    TempDir site;
    Nginx nginx(site.path());
    ASSERT_TRUE(nginx.Ready()) << nginx.Errors();
    Tinyproxy proxy;
    ASSERT_TRUE(proxy.Ready()) << proxy.Errors();
    const std::string proxyHost = "127.0.0.1:" + std::to_string(proxy.port());
    std::optional<InternetSettingsProxy> system;
    if (c.systemNamesTheProxy) // Windows' own form: a proxy for each scheme
        system.emplace(Widen("http=" + proxyHost + ";https=" + proxyHost));

    const std::string qova = SignedBuild(L"stub-qova.exe", 2, Signer::Publisher);
    ASSERT_TRUE(WriteFileMakingFolders(site.path() + L"QOVA\\files\\Bin\\QOVA.exe", qova));
    ASSERT_TRUE(WriteFileMakingFolders(site.path() + L"QOVA\\files\\Data\\R&D\\a b.txt", "ab"));
    const std::wstring server = nginx.Server(c.https);
    std::wstring files = site.path() + L"QOVA\\files";
    ASSERT_EQ(RunToEnd(L"\"" + BuiltFile(L"make-manifest.exe") + L"\" \"" + files +
                       L"\" --url-base " + server + L"/QOVA/files -o \"" + site.path() +
                       L"QOVA\\Info.xml\" --quiet"),
              0u);
    std::string setting = c.setting;
    if (setting == "PROXY")
        setting = "http://" + proxyHost;
    ASSERT_TRUE(tree.Put(L"Bin\\Config.ini", "[CONFIG]\r\nUpdateServer=" + Narrow(server) +
                                                 "\r\nProxy=" + setting + "\r\n"));

    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(tree.Read(L"Bin\\QOVA.exe"), qova);
    EXPECT_EQ(tree.Read(L"Data\\R&D\\a b.txt"), "ab");
    const std::vector<Nginx::Request> served = nginx.Requests();
    ASSERT_EQ(served.size(), 3u) << "the manifest and two files";

    const std::vector<std::string> passed = proxy.Requests();
    if (!c.throughProxy) {
        EXPECT_TRUE(passed.empty()) << passed.front();
        return;
    }
    ASSERT_EQ(passed.size(), served.size()) << proxy.Errors();
    for (size_t i = 0; i < passed.size(); ++i) {
        // Plain HTTP shows each URL; https only the tunnel, one for each request.
        const std::string expected =
            c.https
                ? "CONNECT localhost:" + std::to_string(nginx.httpsPort()) + " HTTP/1.1"
                : "GET " + Narrow(server) + served[i].path + "?" + served[i].query + " HTTP/1.1";
        EXPECT_EQ(passed[i], expected);
    }
}

// A proxy value with a user name and password is not one the updater takes: the run goes direct,
// and its record shows the value with "***" for every character WinINet or its writer could
// take as user information, here a password holding "/", "#", "?" and "@".
TEST_F(UpdaterRun, AProxyPasswordNeverReachesTheLog) {
    Release(L"Bin\\QOVA.exe", tree.Read(L"Bin\\QOVA.exe"));
    Publish();
    ASSERT_TRUE(tree.Put(L"Bin\\Config.ini", "[CONFIG]\r\nUpdateServer=http://127.0.0.1:" +
                                                 std::to_string(server.port()) +
                                                 "\r\nProxy=http://qova-user:pa/ss#w?r@d@"
                                                 "127.0.0.1:3128\r\n"));
    StartUpdater();
    ASSERT_TRUE(WaitForUpdater());
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(server.RequestCount("/QOVA/Info.xml"), 1) << "fetched directly";
    const std::vector<LogFileRecord> log = Log();
    EXPECT_EQ(CountLogRecords(log, L"Updater.exe Proxy not understood, connecting directly : "
                                   L"http://***@127.0.0.1:3128"),
              1);
    ASSERT_FALSE(log.empty());
    for (const LogFileRecord& record : log)
        for (const char* secret : {"qova-user", "pa/ss", "w?r", "r@d"})
            EXPECT_EQ(record.raw.find(secret), std::string::npos) << record.raw;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ProxySetting,
    testing::Values(ProxyCase{"NamedHttp", "PROXY", false, false, true},
                    ProxyCase{"NamedHttps", "PROXY", true, false, true},
                    // The machine's settings name the proxy, but the setting asks for none.
                    ProxyCase{"Direct", "direct", true, true, false},
                    ProxyCase{"SystemHttp", "system", false, true, true},
                    ProxyCase{"SystemHttps", "system", true, true, true}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

} // namespace
