// make-manifest --check URL: a published release fetched as the updater fetches it, from a
// real server on 127.0.0.1 whose answers a test can make hostile, and every file verified as
// the updater will verify it.

#include "tests/host/LoopbackServer.h"
#include "tests/host/SignedImages.h"
#include "tests/host/ToolRun.h"
#include "update/manifest/ManifestReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The publisher's files taken from this folder sign the release in Publish, and root.crt from the
// same folder is what Check trusts. The two have to belong together, or the case without changes
// would already fail.
std::string Pki(const std::string& name) {
    return PkiDir() + "/" + name;
}

// Eight bytes, and the cases below count on it: the chunks "not " and "code" are 4 + 4, a cut
// answer is "3 of 8 bytes", and one more character is "announced as 9 bytes, longer than 8". A new
// text here means new numbers there.
const char kReadme[] = "not code"; // Data\readme.txt

// A test publishes, replaces the answer of one path, then checks. gtest builds a new fixture for
// each test, so no file or answer passes between tests; within one test the server keeps its
// answers until they are set again.
struct PublishedCheck : testing::Test {
    // The release signed and published in the content-addressed layout on the server.
    void Publish() {
        // Publish runs once for each case of a table, so both folders are emptied first: the loop
        // below serves whatever lies in objects.
        const fs::path release = scratch.path() / "release", objects = scratch.path() / "objects";
        fs::remove_all(release);
        fs::remove_all(objects);
        WriteBytes(release / "Bin" / "Updater.exe", SignedImage(1, PkiDir(), "publisher"));
        WriteBytes(release / "Bin" / "QOVA.exe", SignedImage(2, PkiDir(), "publisher"));
        WriteBytes(release / "Data" / "readme.txt", kReadme);
        // The URLs written into the manifest begin with this server's own address, so a manifest
        // is of use only while this fixture's server runs.
        const ToolResult made =
            RunMakeManifest({release.string(), "--url-base", server.Url("/QOVA/objects"),
                             "--objects", objects.string(), "--sign", Pki("publisher.crt"), "--key",
                             Pki("publisher.key"), "--chain", Pki("publisher.chain.crt"), "-o",
                             (scratch.path() / "Info.xml").string(), "--quiet"},
                            scratch.path());
        // A failed ASSERT returns from Publish alone, not from the test that called it.
        ASSERT_EQ(made.status, 0) << made.err;
        // Only the last two parts of each path go into the URL, the folder and the file name,
        // which is the form ObjectPath builds. Setting every object again also takes back what an
        // earlier case put in place of one.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(objects))
            if (entry.is_regular_file())
                server.SetBody("/QOVA/objects/" + entry.path().parent_path().filename().string() +
                                   "/" + entry.path().filename().string(),
                               ReadBytes(entry.path()));
        server.SetBody("/QOVA/Info.xml", ReadBytes(scratch.path() / "Info.xml"));
    }

    // The path on the server of the object of these bytes.
    static std::string ObjectPath(const std::string& bytes) {
        // The folder is the first two digits of the hash: a hash "ab12..." gives
        // "/QOVA/objects/ab/ab12...". This must agree with what --objects writes, or a case would
        // change a path that is never requested and its report would stay empty.
        const std::string name = Sha256Hex(bytes);
        return "/QOVA/objects/" + name.substr(0, 2) + "/" + name;
    }

    // Problems come on out and decide the status; progress and the summary come on err. With
    // quiet, a test can compare err as a whole.
    ToolResult Check(bool quiet = true) {
        std::vector<std::string> args = {"--check", server.Url("/QOVA/Info.xml"), "--trust",
                                         Pki("root.crt")};
        if (quiet)
            args.push_back("--quiet");
        return RunMakeManifest(args, scratch.path());
    }

    ScratchFolder scratch;
    LoopbackServer server;
};

TEST_F(PublishedCheck, AReleaseAsTheUpdaterFetchesIt) {
    ASSERT_NE(server.port(), 0);
    Publish();
    const ToolResult result = Check(false);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "");
    // Progress for every file, and the summary.
    EXPECT_NE(result.err.find("make-manifest: fetched 3 of 3: " + server.Url("/QOVA/objects/")),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("make-manifest: 3 entries checked, 0 problems"), std::string::npos)
        << result.err;
    // Each request as the updater makes it: a cache buster, no cache, the updater's agent.
    const std::vector<std::string> requests = server.Requests();
    // One request for the manifest and one for each of the three files. Publish works on local
    // files and adds none, and a second fetch of anything would show here.
    ASSERT_EQ(requests.size(), 4u);
    for (std::string request : requests) {
        request += "\r\n"; // the head as recorded ends without its last line's break
        EXPECT_EQ(request.find("GET /QOVA/"), 0u) << request;
        EXPECT_NE(request.find("?timerseed="), std::string::npos) << request;
        // The line breaks on both sides make this match a whole header line, so a longer value
        // that merely starts the same does not pass.
        EXPECT_NE(request.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nUser-Agent: QJ\r\n"), std::string::npos) << request;
    }
}

TEST_F(PublishedCheck, WhatTheUpdaterWouldRefuseOfWhatTheServerSends) {
    const std::string readme = ObjectPath(kReadme);
    // Found by signing the same image again, so it names the published object only as long as
    // SignedImage gives the same bytes for the same arguments.
    const std::string program = ObjectPath(SignedImage(2, PkiDir(), "publisher"));
    const std::string readmeLine = "\"Data\\readme.txt\": its Url \"" + server.Url(readme) + "\": ";
    // A null serve leaves the release as published, and empty lines mean status 0. A transfer that
    // fails gives one line. Bytes that arrive in full give a line for each property that differs:
    // "not cod3" has the right 8 bytes, so Size is not reported, but Checksum and Sha256 are.
    const struct {
        const char* name;
        std::function<void(LoopbackServer&)> serve;
        std::vector<std::string> lines; // the start of each line of the report
    } cases[] = {
        {"as published", nullptr, {}},
        {"chunked",
         [&](LoopbackServer& s) {
             // The second chunk's size carries an extension, ";x=y", which has to be skipped for
             // the body to come out as the 8 bytes of "not code".
             s.SetRaw(readme, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "4\r\nnot \r\n4;x=y\r\ncode\r\n0\r\n\r\n");
         },
         {}},
        {"without a length, to the connection's end",
         [&](LoopbackServer& s) { s.SetRaw(readme, "HTTP/1.1 200 OK\r\n\r\nnot code"); },
         {}},
        {"redirected on the same server",
         [&](LoopbackServer& s) {
             // The relative target is resolved against the object's URL: from
             // /QOVA/objects/ab/ab12..., "../moved/readme" leads to /QOVA/objects/moved/readme.
             // Publish does not remove that answer, but no manifest names it.
             s.SetRaw(readme, LoopbackServer::Answer(302, "", "Location: ../moved/readme\r\n"));
             s.SetBody("/QOVA/objects/moved/readme", kReadme);
         },
         {}},
        {"not found",
         [&](LoopbackServer& s) { s.SetRaw(readme, LoopbackServer::Answer(404, "gone")); },
         {readmeLine + "HTTP 404"}},
        {"cut short",
         [&](LoopbackServer& s) {
             s.SetRaw(readme, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nnot");
         },
         {readmeLine + "cut short at 3 of 8 bytes"}},
        {"cut short in its chunks",
         [&](LoopbackServer& s) {
             // The chunk promises 8 bytes and the connection ends after 3. With no total
             // announced, the report can only say how many arrived.
             s.SetRaw(readme, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\nnot");
         },
         {readmeLine + "cut short in its chunks after 3 bytes"}},
        {"announced longer than its Size",
         [&](LoopbackServer& s) { s.SetBody(readme, "not code!"); },
         {readmeLine + "announced as 9 bytes, longer than 8"}},
        {"longer than its Size, without a length",
         [&](LoopbackServer& s) { s.SetRaw(readme, "HTTP/1.1 200 OK\r\n\r\nnot code, and more"); },
         {readmeLine + "longer than 8 bytes"}},
        {"redirected for ever",
         [&](LoopbackServer& s) {
             // The object redirects to itself, so only the limit on redirects ends the fetch.
             s.SetRaw(readme, LoopbackServer::Answer(302, "", "Location: " + readme + "\r\n"));
         },
         {readmeLine + "more than 10 redirects"}},
        {"redirected to another scheme",
         [&](LoopbackServer& s) {
             s.SetRaw(readme, LoopbackServer::Answer(301, "", "Location: ftp://h/readme\r\n"));
         },
         {readmeLine + "redirected to ftp://h/readme, which is no http(s) URL"}},
        {"a status line without its reason",
         [&](LoopbackServer& s) {
             s.SetRaw(readme, "HTTP/1.1 200\r\nContent-Length: 8\r\n\r\nnot code");
         },
         {}},
        {"a status of four digits",
         [&](LoopbackServer& s) {
             // Must not be read as a 200 with a digit left over; the body is right, so such a
             // reading would pass unnoticed.
             s.SetRaw(readme, "HTTP/1.1 2000\r\nContent-Length: 8\r\n\r\nnot code");
         },
         {readmeLine + "an answer that is not HTTP"}},
        {"no HTTP",
         [&](LoopbackServer& s) { s.SetRaw(readme, "hello\r\n\r\n"); },
         {readmeLine + "an answer that is not HTTP"}},
        {"a length that is no length",
         [&](LoopbackServer& s) {
             // The expected text stops inside the parenthesis: lines are compared by their start,
             // which leaves the rest of the message open.
             s.SetRaw(readme, "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nnot code");
         },
         {readmeLine + "a malformed answer header (Invalid Content-Length"}},
        {"other bytes of the same length",
         [&](LoopbackServer& s) { s.SetBody(readme, "not cod3"); },
         {"\"Data\\readme.txt\": Checksum \"", "\"Data\\readme.txt\": Sha256 \""}},
        {"an unsigned program in the program's place",
         [&](LoopbackServer& s) { s.SetBody(program, MinimalImage(2)); },
         {"\"Bin\\QOVA.exe\": Size ", "\"Bin\\QOVA.exe\": Checksum \"",
          "\"Bin\\QOVA.exe\": Sha256 \"", "\"Bin\\QOVA.exe\": not signed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Publish();
        // An empty std::function is false here; calling it would throw std::bad_function_call.
        if (c.serve)
            c.serve(server);
        const ToolResult result = Check();
        EXPECT_EQ(result.status, c.lines.empty() ? 0 : 1) << result.out << result.err;
        const std::vector<std::string> lines = Lines(result.out);
        // Fatal, because the loop below indexes both lists with one counter.
        ASSERT_EQ(lines.size(), c.lines.size()) << result.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].compare(0, c.lines[i].size(), c.lines[i]), 0) << lines[i];
    }
}

// A data file of a build: release 2 changes a few of its records, so that the release made
// against release 1 carries a patch from it.
std::string Records(int version) {
    // Seven records differ between versions 1 and 2, those at 500, 1000 and so on to 3500; record
    // 0 stays, as 0 * 2 is 0. Record 500 turns from "500" into "1000", so version 2 is also one
    // byte longer.
    std::string bytes;
    for (int i = 0; i < 4000; ++i)
        bytes += "record " + std::to_string(i) + ": " +
                 std::to_string(i % 500 == 0 ? i * version : i) + "\n";
    return bytes;
}

// Every Patch's Url is fetched as the updater fetches it, held to its Size and Sha256.
TEST_F(PublishedCheck, ThePatchesAsTheUpdaterFetchesThem) {
    // Both releases write their objects here, and the patch is read back from here too.
    const fs::path objects = scratch.path() / "objects";
    auto make = [&](int version, std::vector<std::string> more) {
        const fs::path release = scratch.path() / ("release-" + std::to_string(version));
        WriteBytes(release / "Data" / "world.map", Records(version));
        std::vector<std::string> args = {
            release.string(),
            "--url-base",
            server.Url("/QOVA/objects"),
            "--objects",
            objects.string(),
            "-o",
            (scratch.path() / ("Info-" + std::to_string(version) + ".xml")).string(),
            "--quiet"};
        args.insert(args.end(), more.begin(), more.end());
        return RunMakeManifest(args, scratch.path());
    };
    // Release 1 has to be made first, since its Info-1.xml is the --previous of release 2.
    ASSERT_EQ(make(1, {}).status, 0);
    const ToolResult made = make(2, {"--previous", (scratch.path() / "Info-1.xml").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string xml = ReadBytes(scratch.path() / "Info-2.xml");
    const Manifest manifest = ReadManifest(xml);
    ASSERT_EQ(manifest.items.size(), 1u);
    ASSERT_EQ(manifest.items[0].patches.size(), 1u);
    const ManifestPatch& patch = manifest.items[0].patches[0];
    // Cutting off the server's address leaves the path under which SetRaw and SetBody store an
    // answer.
    const std::string patchPath = patch.url.substr(server.Url("").size());
    const std::string patchBytes = ReadBytes(objects / patch.sha256.substr(0, 2) / patch.sha256);
    ASSERT_EQ(static_cast<long long>(patchBytes.size()), patch.size);
    std::string changed = patchBytes;
    // Flipping one bit in the middle keeps the length, so the Size still holds and only the hash
    // can tell.
    changed[changed.size() / 2] ^= 1;

    // Ends without a colon, because failed transfers go on with ": " and wrong bytes with "
    // gives".
    const std::string line =
        "\"Data\\world.map\": its Patch from " + patch.from + ": its Url \"" + patch.url + "\"";
    const struct {
        const char* name;
        std::function<void(LoopbackServer&)> serve;
        std::vector<std::string> lines; // each line of the report
    } cases[] = {
        {"as published", nullptr, {}},
        {"not found",
         [&](LoopbackServer& s) { s.SetRaw(patchPath, LoopbackServer::Answer(404, "gone")); },
         {line + ": HTTP 404"}},
        {"announced longer than its Size",
         [&](LoopbackServer& s) { s.SetBody(patchPath, patchBytes + "x"); },
         {line + ": announced as " + std::to_string(patchBytes.size() + 1) +
          " bytes, longer than " + std::to_string(patchBytes.size())}},
        {"shorter than its Size",
         [&](LoopbackServer& s) { s.SetBody(patchPath, patchBytes.substr(1)); },
         {line + " gives " + std::to_string(patchBytes.size() - 1) + " bytes, but the Size is " +
              std::to_string(patchBytes.size()),
          line + " gives the SHA-256 " + Sha256Hex(patchBytes.substr(1)) +
              ", but the Sha256 is \"" + patch.sha256 + "\""}},
        {"other bytes of its length",
         [&](LoopbackServer& s) { s.SetBody(patchPath, changed); },
         {line + " gives the SHA-256 " + Sha256Hex(changed) + ", but the Sha256 is \"" +
          patch.sha256 + "\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the patch that the case before replaced; c.serve must come after this.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(objects))
            if (entry.is_regular_file())
                server.SetBody("/QOVA/objects/" + entry.path().parent_path().filename().string() +
                                   "/" + entry.path().filename().string(),
                               ReadBytes(entry.path()));
        server.SetBody("/QOVA/Info.xml", xml);
        if (c.serve)
            c.serve(server);
        const ToolResult result =
            RunMakeManifest({"--check", server.Url("/QOVA/Info.xml")}, scratch.path());
        EXPECT_EQ(result.status, c.lines.empty() ? 0 : 1) << result.out << result.err;
        // Whole lines are compared here, with their number and order, not just their starts.
        EXPECT_EQ(Lines(result.out), c.lines);
        // The patch's request is counted with the files'; it is not decoded.
        EXPECT_NE(result.err.find("make-manifest: fetched 2 of 2: " + patch.url), std::string::npos)
            << result.err;
        // Expected in every case, the 404 included, so the 1 does not depend on the fetch having
        // succeeded.
        EXPECT_NE(result.err.find("make-manifest: Patch elements fetched, but not decoded: 1;"),
                  std::string::npos)
            << result.err;
    }
}

TEST_F(PublishedCheck, AManifestThatCannotBeFetched) {
    Publish();
    // Only the manifest's answer is replaced; the objects can still be fetched, so the failure is
    // the manifest's alone.
    server.SetRaw("/QOVA/Info.xml", LoopbackServer::Answer(404, "gone"));
    ToolResult result = Check();
    EXPECT_EQ(result.status, 1);
    // Compared whole: --quiet does not hide the error, and no summary follows it.
    EXPECT_EQ(result.err, "make-manifest: " + server.Url("/QOVA/Info.xml") + ": HTTP 404\n");

    // Nothing listens: a port that the server had, closed again.
    std::string url;
    {
        // The inner scope destroys this server and frees its port before the tool runs; url is
        // declared outside to outlive it.
        LoopbackServer gone;
        url = gone.Url("/QOVA/Info.xml");
    }
    // Check() would ask the fixture's own server, which is still listening, so the tool is run
    // directly.
    result = RunMakeManifest({"--check", url, "--quiet"}, scratch.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find("make-manifest: " + url + ": cannot connect to 127.0.0.1:"), 0u)
        << result.err;
}

} // namespace
