/*
 * Runs a table of base, reference and expected target through ResolveUrlReference and compares the
 * results as exact wide strings, so letter case and a trailing slash count. One loop serves every
 * row, so a new case needs only a new table entry.
 */
#include "update/net/UrlReference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// RFC 3986's own examples (section 5.4, fragments left out: they are never sent), and the
// forms a redirect of the update server takes.
TEST(UrlReference, ResolvesAsRfc3986) {
    const struct {
        const char* base;
        const char* reference;
        const char* target;
    } cases[] = {
        {"http://a/b/c/d;p?q", "g:h", "g:h"},
        {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
        {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
        {"http://a/b/c/d;p?q", "/g", "http://a/g"},
        {"http://a/b/c/d;p?q", "//g", "http://g"},
        {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
        {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q"},
        {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y"},
        {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
        {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
        {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
        {"http://a/b/c/d;p?q", "..", "http://a/b/"},
        {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "../..", "http://a/"},
        {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
        {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
        {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
        {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
        {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
        {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
        {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
        {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
        {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
        {"http://a/b/c/d;p?q", "http:g", "http:g"},
        {"http://a", "g", "http://a/g"},
        {"http://127.0.0.1:8080/QOVA/Info.xml?timerseed=5", "/files/Bin/QOVA.exe",
         "http://127.0.0.1:8080/files/Bin/QOVA.exe"},
        {"http://127.0.0.1:8080/QOVA/Info.xml?timerseed=5", "Info2.xml",
         "http://127.0.0.1:8080/QOVA/Info2.xml"},
        {"https://localhost/a/b", "HTTP://Mirror:81/x/../y?z", "HTTP://Mirror:81/y?z"},
        {"https://localhost/a/b", "ftp://h/f", "ftp://h/f"},
    };
    // The cases are ASCII.
    auto wide = [](const char* text) { return std::wstring(text, text + std::strlen(text)); };
    // EXPECT_EQ doesn't end the test on a mismatch, so the remaining rows still run. The streamed
    // base and reference tell which row failed, since the compared values alone show only the
    // targets.
    for (const auto& c : cases)
        EXPECT_EQ(ResolveUrlReference(wide(c.base), wide(c.reference)), wide(c.target))
            << c.base << " + " << c.reference;
}

} // namespace
