/*
 * Downloads one 50000-byte body through two relays in turn: the first passes the answer whole and
 * so reveals the length of its headers, from which the second relay's cut point is worked out.
 */
#include "tests/support/CuttingRelay.h"

#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"
#include "update/net/FileDownload.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Body() {
    std::string body(50000, '\0');
    // No power of two is a multiple of 23, so losing a block of such a size shifts the letters.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);
    return body;
}

// The relay passes a whole answer on, or breaks it at the byte given; it counts what it passed.
TEST(CuttingRelay, PassesAnswersOnAndBreaksThemWhereAsked) {
    HttpServer server;
    HttpRoute route;
    route.body = Body();
    server.SetRoute("/f", route);
    TempDir dir;
    const std::wstring target = dir.path() + L"f.bin";

    CuttingRelay whole(server.port(), -1);
    ASSERT_NE(whole.port(), 0);
    const std::wstring wholeUrl = L"http://127.0.0.1:" + std::to_wstring(whole.port()) + L"/f";
    EXPECT_EQ(HttpDownloadFile(wholeUrl, nullptr, target, 0), DOWNLOAD_OK);
    EXPECT_TRUE(ReadFileBytes(target) == route.body);
    EXPECT_EQ(whole.Connections(), 1);
    EXPECT_EQ(whole.Cuts(), 0);
    EXPECT_GT(whole.BytesToClients(), 50000);
    const long long head = whole.BytesToClients() - 50000;

    // The limit counts header bytes too, so 20000 body bytes arrive only while the headers keep
    // the length measured above.
    CuttingRelay cutting(server.port(), head + 20000);
    const std::wstring cutUrl = L"http://127.0.0.1:" + std::to_wstring(cutting.port()) + L"/f";
    // The second round shows that the limit starts afresh on each connection.
    for (int i = 1; i <= 2; ++i) {
        // The shortened answer also gives DOWNLOAD_OK, so the result code cannot reveal the cut.
        EXPECT_EQ(HttpDownloadFile(cutUrl, nullptr, target, 0), DOWNLOAD_OK);
        EXPECT_TRUE(ReadFileBytes(target) == route.body.substr(0, 20000));
        EXPECT_EQ(cutting.Connections(), i);
        EXPECT_EQ(cutting.Cuts(), i);
        EXPECT_EQ(cutting.BytesToClients(), i * (head + 20000));
    }
}

} // namespace
