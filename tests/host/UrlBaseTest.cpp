// The URL base's rules: which --url-base values can start every file's Url, and how the Urls of
// files and objects are joined to it.

#include "tools/make-manifest/UrlBase.h"

#include <gtest/gtest.h>

#include <string>

using namespace release_tool;

namespace {

const std::string kNotHttp = "not an http:// or https:// URL";
const std::string kNoHost = "no host after the scheme";
const std::string kControl = "white space or a control character in the URL";
const std::string kQuery = "a query or fragment ('?' or '#'), which would swallow the file paths";

TEST(UrlBase, WhichBasesAreAccepted) {
    struct Case {
        std::string base;
        std::string problem; // empty: accepted
    } cases[] = {
        {"http://h", ""},
        {"https://h/", ""},
        {"http://127.0.0.1:8080/r/2.0", ""},
        {"http://[::1]:8080/r", ""},
        {"HTTP://H/R", ""}, // the scheme's letter case is not the updater's concern
        {"HtTpS://h", ""},
        {"http://h/a%20b/~c", ""},
        {"", kNotHttp},
        {"ftp://h/r", kNotHttp},
        {"h/r", kNotHttp},
        {"http:/h", kNotHttp},
        {"http:\\\\h", kNotHttp},
        {"httpx://h", kNotHttp},
        {"file:///srv/r", kNotHttp},
        {" http://h", kNotHttp}, // nothing is trimmed
        {"http://", kNoHost},
        {"https://", kNoHost},
        {"http:///r", kNoHost},
        {"http://h r", kControl},
        {"http://h/r ", kControl},
        {"http://h/\tr", kControl},
        {"http://h/r\r\nHost: other", kControl}, // would start another header line
        {std::string("http://h/\0r", 11), kControl},
        {"http://h/\x7F", kControl},
        {"http://h/get?file=", kQuery},
        {"http://h/r?", kQuery},
        {"http://h/r#top", kQuery},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlBaseProblem(c.base), c.problem) << testing::PrintToString(c.base);
}

TEST(UrlBase, UrlsAreJoinedBelowTheBase) {
    const std::string sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    struct Case {
        const char* base;
        const char* path;
        const char* fileUrl;
        std::string objectUrl;
    } cases[] = {
        {"http://h", "Bin\\QOVA.exe", "http://h/Bin/QOVA.exe", "http://h/ba/" + sha256},
        // One slash between the base and the path, whether or not the base ends in one.
        {"http://h/r/", "Bin\\QOVA.exe", "http://h/r/Bin/QOVA.exe", "http://h/r/ba/" + sha256},
        {"https://h:8443/r/2.0", "a b\\c d\\e.txt", "https://h:8443/r/2.0/a%20b/c%20d/e.txt",
         "https://h:8443/r/2.0/ba/" + sha256},
        // The base is used as written; only the path is encoded, so '%' in the base stays.
        {"HTTP://H/a%20b", "100%.txt", "HTTP://H/a%20b/100%25.txt", "HTTP://H/a%20b/ba/" + sha256},
        // What a base may not hold, the path may: it is encoded.
        {"http://h", "R&D\\it's?#2.txt", "http://h/R%26D/it%27s%3F%232.txt",
         "http://h/ba/" + sha256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        ASSERT_EQ(UrlBaseProblem(c.base), "");
        EXPECT_EQ(FileUrl(c.base, c.path), c.fileUrl);
        EXPECT_EQ(ObjectUrl(c.base, sha256), c.objectUrl);
    }
}

} // namespace
