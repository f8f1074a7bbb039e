// make-manifest publish, run as a real process into a site folder: the releases it keeps and
// takes its patches, Removes and Serials from, what it refuses with Info.xml and releases/ left
// byte for byte, --sign-code through osslsigncode, and --check-url through nginx over TLS
// against the clients' root.

#include "tests/host/SignedImages.h"
#include "tests/host/ToolRun.h"
#include "update/manifest/ManifestReader.h"
#include "update/manifest/ManifestReport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>; // path with slashes -> bytes

std::string Pki(const std::string& name) {
    return PkiDir() + "/" + name;
}

const char kPublisher[] = "/O=Updater Test Publisher/CN=Updater Test Publisher";
const char kOther[] = "/O=Other Publisher/CN=Other Publisher";
// How the other publisher's subject differs from the earlier release's signer's.
const char kHowOther[] = " (O is \"Other Publisher\" where the earlier one's is \"Updater Test "
                         "Publisher\")";

struct PublishTest : testing::Test {
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        dir = scratch.path();
        site = dir / "www" / "QOVA";
    }

    fs::path Folder(const std::string& name, const Files& files) const {
        const fs::path folder = dir / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [path, bytes] : files)
            WriteBytes(folder / path, bytes);
        return folder;
    }

    ToolResult Publish(const fs::path& release, std::vector<std::string> more = {},
                       const std::string& who = "publisher") const {
        std::vector<std::string> args = {
            "publish",    release.string(),  "--to",    site.string(),
            "--url-base", urlBase,           "--sign",  Pki(who + ".crt"),
            "--key",      Pki(who + ".key"), "--chain", Pki(who + ".chain.crt"),
            "--trust",    Pki("root.crt")};
        args.insert(args.end(), more.begin(), more.end());
        return RunMakeManifest(args, dir);
    }

    // Info.xml and every file of releases/, by name: what a refused run must leave as it was.
    std::map<std::string, std::string> Published() const {
        std::map<std::string, std::string> files;
        if (fs::exists(site / "Info.xml"))
            files["Info.xml"] = ReadBytes(site / "Info.xml");
        if (fs::exists(site / "releases"))
            for (const fs::directory_entry& entry : fs::directory_iterator(site / "releases"))
                files["releases/" + entry.path().filename().string()] = ReadBytes(entry.path());
        return files;
    }

    Manifest Info() const { return ReadManifest(ReadBytes(site / "Info.xml")); }
    fs::path ObjectOf(const std::string& sha256) const {
        return site / "objects" / sha256.substr(0, 2) / sha256;
    }

    // A release of the publisher's updater and program (of build `build`) and a language file.
    Files Signed(std::uint32_t build) const {
        return {{"Bin/Updater.exe", SignedImage(1, PkiDir(), "publisher")},
                {"Bin/QOVA.exe", SignedImage(build, PkiDir(), "publisher")},
                {"Bin/Language/en_us.txt", "btn_retry=Retry\r\n"}};
    }

    ScratchFolder scratch;
    fs::path dir, site;
    std::string urlBase = "http://127.0.0.1:9/QOVA";
};

const ManifestItem* ItemOf(const Manifest& manifest, const std::string& path) {
    for (const ManifestItem& item : manifest.items)
        if (item.path == path)
            return &item;
    return nullptr;
}

using Removes = std::vector<std::pair<std::string, std::string>>;
Removes RemovesOf(const Manifest& manifest) {
    Removes removes;
    for (const ManifestRemoval& removal : manifest.removals)
        removes.emplace_back(removal.path, removal.checksum);
    return removes;
}

// Every release kept as releases/SERIAL.xml, the same bytes as the Info.xml it published; each
// later one takes a Serial above them, its patches from the newest K and its Removes from all.
TEST_F(PublishTest, EachReleaseIsKeptAndTheNextOneStandsOnThem) {
    Files first = Signed(2);
    first["Data/a.txt"] = "a1";
    first["Data/b.txt"] = "b1";
    const ToolResult one = Publish(Folder("release-1", first), {"--serial", "100"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.err.find("make-manifest: 0 earlier releases in "), std::string::npos) << one.err;
    EXPECT_EQ(ReadBytes(site / "Info.xml"), ReadBytes(site / "releases" / "100.xml"));
    const Manifest manifest = Info();
    EXPECT_EQ(manifest.serial, std::optional<std::string>("100"));
    ASSERT_EQ(manifest.items.size(), 5u);
    EXPECT_TRUE(manifest.items[0].isUpdater);
    for (const ManifestItem& item : manifest.items) {
        SCOPED_TRACE(item.path);
        EXPECT_EQ(item.url, urlBase + "/objects/" + item.sha256.substr(0, 2) + "/" + item.sha256);
        EXPECT_EQ(Sha256Hex(ReadBytes(ObjectOf(item.sha256))), item.sha256);
    }
    // Nothing of the run is left in the site but the objects, the release and Info.xml.
    for (const fs::directory_entry& entry : fs::directory_iterator(site / "objects"))
        EXPECT_EQ(entry.path().filename().string().size(), 2u) << entry.path();

    Files second = Signed(3);
    second["Data/a.txt"] = "a2";
    const ToolResult two = Publish(Folder("release-2", second));
    ASSERT_EQ(two.status, 0) << two.err;
    const std::uint64_t serial2 = std::stoull(*Info().serial);
    EXPECT_GT(serial2, 100u); // the UTC time
    EXPECT_EQ(RemovesOf(Info()), (Removes{{"Data\\b.txt", Md5Hex("b1")}}));

    // A Serial that is not above every release is refused, and so is a second release of one.
    for (const std::string& serial :
         {std::string("100"), std::string("99"), std::to_string(serial2)}) {
        SCOPED_TRACE(serial);
        const auto before = Published();
        const ToolResult refused = Publish(Folder("release-3", Signed(4)), {"--serial", serial});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("--serial \"" + serial + "\": "), std::string::npos)
            << refused.err;
        EXPECT_EQ(Published(), before);
    }

    // Patches from the newest release only; every copy a.txt ever had is removed, and b.txt's
    // one copy still.
    const ToolResult three =
        Publish(Folder("release-3", Signed(4)),
                {"--patches-from", "1", "--serial", std::to_string(serial2 + 1)});
    ASSERT_EQ(three.status, 0) << three.err;
    const Manifest third = Info();
    EXPECT_EQ(RemovesOf(third), (Removes{{"Data\\a.txt", Md5Hex("a1")},
                                         {"Data\\a.txt", Md5Hex("a2")},
                                         {"Data\\b.txt", Md5Hex("b1")}}));
    const ManifestItem* program = ItemOf(third, "Bin\\QOVA.exe");
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->patches.size(), 1u);
    EXPECT_EQ(program->patches[0].from, Md5Hex(SignedImage(3, PkiDir(), "publisher")));
    EXPECT_EQ(Published().size(), 4u); // Info.xml and three releases
}

// Each refusal exits 1 and leaves Info.xml and releases/ as they were; --sign-code signs the
// unsigned program into a copy and publishes it.
TEST_F(PublishTest, WhatIsRefusedLeavesThePublishedReleaseAsItWas) {
    ASSERT_EQ(Publish(Folder("release-1", Signed(2)), {"--quiet"}).status, 0);
    const std::string unsignedProgram = MinimalImage(5);
    const struct {
        const char* name;
        std::function<fs::path()> release;
        std::vector<std::string> more;
        std::string who;
        std::string said;
    } cases[] = {
        {"an unsigned program",
         [&] {
             Files files = Signed(2);
             files["Bin/QOVA.exe"] = unsignedProgram;
             return Folder("bad", files);
         },
         {},
         "publisher",
         "\"Bin\\QOVA.exe\": not signed; the updater installs no unsigned"},
        {"a program of another publisher, even with --sign-code",
         [&] {
             Files files = Signed(2);
             files["Bin/QOVA.exe"] = SignedImage(6, PkiDir(), "other");
             return Folder("bad", files);
         },
         {"--sign-code"},
         "publisher",
         std::string("\"Bin\\QOVA.exe\": signed by ") + kOther + ", not by " + kPublisher +
             " who signed the newest earlier release"},
        {"an updater of another publisher",
         [&] {
             Files files = Signed(2);
             files["Bin/Updater.exe"] = SignedImage(7, PkiDir(), "other");
             return Folder("bad", files);
         },
         {},
         "publisher",
         std::string("\"Bin\\Updater.exe\": signed by ") + kOther + kHowOther +
             ", but the newest earlier release, \"releases/"},
        {"a link in the release",
         [&] {
             const fs::path folder = Folder("bad", Signed(2));
             fs::create_symlink(Pki("publisher.key"), folder / "Data.txt");
             return folder;
         },
         {},
         "publisher",
         "\"Data.txt\": a link; publish follows none"},
        {"the private key in the release",
         [&] {
             Files files = Signed(2);
             files["Bin/settings.pem"] = ReadBytes(Pki("publisher.key"));
             return Folder("bad", files);
         },
         {},
         "publisher",
         "\"Bin\\settings.pem\": holds the bytes of --key"},
        {"the site inside the release",
         [&] { return dir; },
         {},
         "publisher",
         "one holds the other"},
        {"a manifest planted in releases/",
         [&] {
             WriteBytes(site / "releases" / "99999999999999.xml",
                        ReadBytes(site / "Info.xml") + "<!-- changed -->");
             return Folder("bad", Signed(3));
         },
         {},
         "publisher",
         "\"releases/99999999999999.xml\": its signature is refused"},
        {"a file of another name in releases/",
         [&] {
             WriteBytes(site / "releases" / "notes.txt", "x");
             return Folder("bad", Signed(3));
         },
         {},
         "publisher",
         "\"releases/notes.txt\": not a release publish kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Published();
        const fs::path release = c.release();
        const auto planted = Published();
        const ToolResult result = Publish(release, c.more, c.who);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_EQ(Published(), planted);
        fs::remove(site / "releases" / "99999999999999.xml");
        fs::remove(site / "releases" / "notes.txt");
        EXPECT_EQ(Published(), before);
    }
    // Another publisher's manifest: said as the updater would refuse it.
    {
        const ToolResult result = Publish(Folder("bad", Signed(2)), {}, "other");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(std::string(": signature: signed by ") + kOther + kHowOther +
                                  ", but the newest earlier release"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("the updater compares the subjects byte for byte"),
                  std::string::npos)
            << result.err;
    }

    // --sign-code signs the unsigned program, into a copy: the release folder is not touched.
    Files files = Signed(2);
    files["Bin/QOVA.exe"] = unsignedProgram;
    const fs::path release = Folder("release-2", files);
    const ToolResult signedRun = Publish(release, {"--sign-code"});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    EXPECT_NE(signedRun.err.find("\"Bin\\QOVA.exe\": signed with the publisher's certificate"),
              std::string::npos)
        << signedRun.err;
    EXPECT_EQ(ReadBytes(release / "Bin" / "QOVA.exe"), unsignedProgram);
    const Manifest info = Info();
    const ManifestItem* program = ItemOf(info, "Bin\\QOVA.exe");
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->sha256.size(), 64u);
    const std::string published = ReadBytes(ObjectOf(program->sha256));
    EXPECT_GT(published.size(), unsignedProgram.size());
    // The objects the clients fetch pass the check as they are, the patch from release 1 too.
    std::vector<std::string> args = {"--check",   (site / "Info.xml").string(),
                                     "--objects", (site / "objects").string(),
                                     "--trust",   Pki("root.crt"),
                                     "--quiet"};
    for (const fs::directory_entry& entry : fs::directory_iterator(site / "releases"))
        args.insert(args.end(), {"--previous", entry.path().string()});
    const ToolResult check = RunMakeManifest(args, dir);
    EXPECT_EQ(check.status, 0) << check.out;
}

// nginx on 127.0.0.1 with the test PKI's localhost certificate, serving dir/www.
class HostNginx {
public:
    explicit HostNginx(const fs::path& dir) : folder_(dir / "nginx") {
        for (int attempt = 0; attempt < 3 && !pid_; ++attempt) {
            httpPort_ = FreePort();
            httpsPort_ = FreePort();
            std::vector<std::string> args = {"bash",
                                             std::string(UPDATER_SOURCE_DIR) + "/tools/nginx.sh",
                                             folder_.string(),
                                             (dir / "www").string(),
                                             std::to_string(httpPort_),
                                             "--https",
                                             std::to_string(httpsPort_),
                                             Pki("localhost.crt"),
                                             Pki("localhost.key")};
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            pid_t pid;
            if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0)
                continue;
            for (int i = 0; i < 100 && !fs::exists(folder_ / "nginx.pid"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (fs::exists(folder_ / "nginx.pid")) {
                pid_ = pid;
            } else {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    ~HostNginx() {
        if (pid_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return pid_ != 0; }
    std::string Https() const { return "https://localhost:" + std::to_string(httpsPort_); }
    std::string AccessLog() const { return ReadBytes(folder_ / "access.log"); }

private:
    static unsigned short FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        close(s);
        return ntohs(address.sin_port);
    }

    fs::path folder_;
    pid_t pid_ = 0;
    unsigned short httpPort_ = 0, httpsPort_ = 0;
};

// --check-url fetches the kept release through the site's URL before Info.xml is replaced, over
// TLS judged against --trust alone; a URL that does not serve the site publishes nothing.
TEST_F(PublishTest, CheckUrlFetchesTheKeptReleaseOverTlsToTheClientsRoot) {
    HostNginx nginx(dir);
    ASSERT_TRUE(nginx.Ready());
    urlBase = nginx.Https() + "/QOVA";
    const ToolResult published = Publish(Folder("release-1", Signed(2)), {"--check-url"});
    ASSERT_EQ(published.status, 0) << published.err;
    const std::string serial = *Info().serial;
    const std::string log = nginx.AccessLog();
    EXPECT_NE(log.find("GET /QOVA/releases/" + serial + ".xml?timerseed="), std::string::npos)
        << log;
    EXPECT_NE(log.find("GET /QOVA/objects/"), std::string::npos) << log;

    // The wrong URL: the release is not there, and nothing is published.
    const auto before = Published();
    urlBase = nginx.Https() + "/Elsewhere";
    const ToolResult wrong = Publish(Folder("release-2", Signed(3)), {"--check-url"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("--check-url: " + urlBase + "/releases/"), std::string::npos)
        << wrong.err;
    EXPECT_NE(wrong.err.find(": HTTP 404"), std::string::npos) << wrong.err;
    EXPECT_EQ(Published(), before);

    // The published manifest over https: trusted through --trust only.
    const std::string info = nginx.Https() + "/QOVA/Info.xml";
    EXPECT_EQ(RunMakeManifest({"--check", info, "--trust", Pki("root.crt"), "--quiet"}, dir).status,
              0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", info, "--trust", Pki("selfsigned.crt"), "--quiet"},
          std::vector<std::string>{"--check", info, "--quiet"}}) {
        const ToolResult refused = RunMakeManifest(args, dir);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(info + ": the server's certificate is refused"),
                  std::string::npos)
            << refused.err;
    }
}

// publish --channel: the channel's Info.xml and releases/ in SITE_DIR/NAME, its patches and
// Removes from its own releases, the objects shared, and every Serial above those of every
// channel, so that an install switching channels takes nothing older than what it has.
TEST_F(PublishTest, EachChannelKeepsItsReleasesAndTheSerialsAreOneSequence) {
    Files stable = Signed(2);
    stable["Data/stable-only.txt"] = "s";
    ASSERT_EQ(Publish(Folder("stable-1", stable), {"--serial", "100", "--quiet"}).status, 0);

    Files beta = Signed(3);
    beta["Data/beta-only.txt"] = "b1";
    // Below or at a Serial of another channel: refused, the site as it was.
    for (const char* serial : {"50", "100"}) {
        SCOPED_TRACE(serial);
        const ToolResult low =
            Publish(Folder("beta-1", beta), {"--channel", "beta", "--serial", serial, "--quiet"});
        EXPECT_EQ(low.status, 1);
        EXPECT_NE(low.err.find(std::string("--serial \"") + serial + "\": "), std::string::npos)
            << low.err;
        EXPECT_NE(low.err.find(", \"releases/100.xml\"; the clients take no release below"),
                  std::string::npos)
            << low.err;
        EXPECT_FALSE(fs::exists(site / "beta"));
    }
    const ToolResult one = Publish(Folder("beta-1", beta),
                                   {"--channel", "beta", "--rollout", "10", "--serial", "200"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.err.find("0 earlier releases in \"" + (site / "beta" / "releases").string() +
                           "\"; this one is Serial 200, of the channel \"beta\""),
              std::string::npos)
        << one.err;
    EXPECT_NE(one.err.find("published Serial 200: " + urlBase + "/beta/Info.xml"),
              std::string::npos)
        << one.err;
    EXPECT_NE(one.err.find("make-manifest: rollout: 10 % of the installs"), std::string::npos)
        << one.err;
    EXPECT_NE(one.err.find("release the updater that reads it at 100 % first"), std::string::npos)
        << one.err;
    const std::string betaInfo = ReadBytes(site / "beta" / "Info.xml");
    EXPECT_EQ(betaInfo, ReadBytes(site / "beta" / "releases" / "200.xml"));
    const ManifestReport report = ReportManifest(betaInfo);
    EXPECT_EQ(report.manifest.serial, std::optional<std::string>("200"));
    EXPECT_EQ(report.manifest.rollout, std::optional<std::string>("10"));
    EXPECT_EQ(report.channel, std::optional<std::string>("beta"));
    // The default channel is left as it was; the objects are shared.
    EXPECT_EQ(Info().serial, std::optional<std::string>("100"));
    EXPECT_FALSE(fs::exists(site / "releases" / "200.xml"));
    for (const ManifestItem& item : report.manifest.items) {
        EXPECT_EQ(item.url, urlBase + "/objects/" + item.sha256.substr(0, 2) + "/" + item.sha256);
        EXPECT_TRUE(fs::exists(ObjectOf(item.sha256))) << item.path;
    }

    // The next beta release stands on beta's releases only: a Remove for what beta had, none for
    // what only the default channel had.
    Files beta2 = Signed(4);
    const ToolResult two = Publish(Folder("beta-2", beta2), {"--channel", "beta", "--quiet"});
    ASSERT_EQ(two.status, 0) << two.err;
    const Manifest second = ReadManifest(ReadBytes(site / "beta" / "Info.xml"));
    EXPECT_GT(std::stoull(*second.serial), 200u);
    EXPECT_EQ(RemovesOf(second), (Removes{{"Data\\beta-only.txt", Md5Hex("b1")}}));
    EXPECT_EQ(second.rollout, std::nullopt) << "a rollout is given for each release";
    const ManifestItem* program = ItemOf(second, "Bin\\QOVA.exe");
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->patches.size(), 1u) << "from beta's release, not from the default one's";
    EXPECT_EQ(program->patches[0].from,
              ItemOf(ReportManifest(betaInfo).manifest, "Bin\\QOVA.exe")->checksum);

    // Back on the default channel, a Serial below beta's newest is refused as well.
    const ToolResult behind = Publish(Folder("stable-2", stable), {"--serial", "150", "--quiet"});
    EXPECT_EQ(behind.status, 1);
    EXPECT_NE(behind.err.find("below the Serial of a published release, \"beta/releases/"),
              std::string::npos)
        << behind.err;
    const ToolResult ahead = Publish(Folder("stable-2", stable), {"--quiet"});
    ASSERT_EQ(ahead.status, 0) << ahead.err;
    EXPECT_GT(std::stoull(*Info().serial), std::stoull(*second.serial));
    EXPECT_EQ(ReportManifest(ReadBytes(site / "Info.xml")).channel, std::nullopt);
}

// Every channel's releases/ is judged before anything is published, whatever channel is being
// published; a channel name the updater would refuse is wrong usage.
TEST_F(PublishTest, AChannelsReleasesAreJudgedForEveryChannel) {
    ASSERT_EQ(Publish(Folder("beta-1", Signed(2)), {"--channel", "beta", "--quiet"}).status, 0);
    WriteBytes(site / "beta" / "releases" / "notes.txt", "x");
    const auto before = Published();
    const ToolResult planted = Publish(Folder("stable-1", Signed(3)), {"--quiet"});
    EXPECT_EQ(planted.status, 1);
    EXPECT_NE(planted.err.find("\"beta/releases/notes.txt\": not a release publish kept"),
              std::string::npos)
        << planted.err;
    EXPECT_EQ(Published(), before);
    EXPECT_FALSE(fs::exists(site / "Info.xml"));
    fs::remove(site / "beta" / "releases" / "notes.txt");

    // A file where the channel's folder goes.
    WriteBytes(site / "rc", "not a folder");
    const ToolResult file = Publish(Folder("rc-1", Signed(3)), {"--channel", "rc", "--quiet"});
    EXPECT_EQ(file.status, 1);
    EXPECT_NE(file.err.find(": not a folder; publish keeps the channel's Info.xml"),
              std::string::npos)
        << file.err;

    const ToolResult wrong = Publish(Folder("x", Signed(3)), {"--channel", "objects"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--channel \"objects\": is the name of a folder the release tool "
                             "keeps in the site"),
              std::string::npos)
        << wrong.err;
}

// --check URL says which channel a manifest is for, and reports one served at the path of
// another channel.
TEST_F(PublishTest, CheckUrlTellsTheChannelAndAManifestServedAtAnotherChannelsPath) {
    HostNginx nginx(dir);
    ASSERT_TRUE(nginx.Ready());
    urlBase = nginx.Https() + "/QOVA";
    const ToolResult published =
        Publish(Folder("beta-1", Signed(2)), {"--channel", "beta", "--check-url"});
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_NE(nginx.AccessLog().find("GET /QOVA/beta/releases/"), std::string::npos);
    // A channel's manifest, like the default one, is asked for afresh every time.
    const ToolResult head = RunProgram(
        {"curl", "-sfI", "--noproxy", "*", "--cacert", Pki("root.crt"), urlBase + "/beta/Info.xml"},
        dir);
    EXPECT_EQ(head.status, 0) << head.err;
    EXPECT_NE(head.out.find("Cache-Control: no-cache\r\n"), std::string::npos) << head.out;

    const ToolResult beta =
        RunMakeManifest({"--check", urlBase + "/beta/Info.xml", "--trust", Pki("root.crt")}, dir);
    EXPECT_EQ(beta.status, 0) << beta.out << beta.err;
    EXPECT_NE(beta.err.find("make-manifest: channel: beta (for the installs whose Config.ini says "
                            "Channel=beta; served at /QOVA/beta/Info.xml)"),
              std::string::npos)
        << beta.err;
    EXPECT_NE(beta.err.find("make-manifest: rollout: every install (no Rollout)"),
              std::string::npos)
        << beta.err;

    // The beta manifest where the default channel's installs look.
    fs::copy_file(site / "beta" / "Info.xml", site / "Info.xml");
    const ToolResult misplaced =
        RunMakeManifest({"--check", urlBase + "/Info.xml", "--trust", Pki("root.crt")}, dir);
    EXPECT_EQ(misplaced.status, 1);
    EXPECT_NE(misplaced.out.find(urlBase + "/Info.xml: its Channel is \"beta\", but it is served "
                                           "at the default channel's path: the installs of that "
                                           "channel would take it"),
              std::string::npos)
        << misplaced.out;
}

} // namespace
