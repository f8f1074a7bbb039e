#include "update/UrlReference.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end()); // the cases are ASCII
}

// RFC 3986's own examples (section 5.4, fragments left out: they are never sent), and the
// forms a redirect of the update server takes.
TEST(UrlReference, ResolvesAsRfc3986) {
    const struct {
        const wchar_t* base;
        const wchar_t* reference;
        const wchar_t* target;
    } cases[] = {
        {L"http://a/b/c/d;p?q", L"g:h", L"g:h"},
        {L"http://a/b/c/d;p?q", L"g", L"http://a/b/c/g"},
        {L"http://a/b/c/d;p?q", L"./g", L"http://a/b/c/g"},
        {L"http://a/b/c/d;p?q", L"g/", L"http://a/b/c/g/"},
        {L"http://a/b/c/d;p?q", L"/g", L"http://a/g"},
        {L"http://a/b/c/d;p?q", L"//g", L"http://g"},
        {L"http://a/b/c/d;p?q", L"?y", L"http://a/b/c/d;p?y"},
        {L"http://a/b/c/d;p?q", L"g?y", L"http://a/b/c/g?y"},
        {L"http://a/b/c/d;p?q", L"#s", L"http://a/b/c/d;p?q"},
        {L"http://a/b/c/d;p?q", L"g?y#s", L"http://a/b/c/g?y"},
        {L"http://a/b/c/d;p?q", L";x", L"http://a/b/c/;x"},
        {L"http://a/b/c/d;p?q", L"", L"http://a/b/c/d;p?q"},
        {L"http://a/b/c/d;p?q", L".", L"http://a/b/c/"},
        {L"http://a/b/c/d;p?q", L"..", L"http://a/b/"},
        {L"http://a/b/c/d;p?q", L"../g", L"http://a/b/g"},
        {L"http://a/b/c/d;p?q", L"../..", L"http://a/"},
        {L"http://a/b/c/d;p?q", L"../../g", L"http://a/g"},
        {L"http://a/b/c/d;p?q", L"../../../../g", L"http://a/g"},
        {L"http://a/b/c/d;p?q", L"/./g", L"http://a/g"},
        {L"http://a/b/c/d;p?q", L"/../g", L"http://a/g"},
        {L"http://a/b/c/d;p?q", L"g.", L"http://a/b/c/g."},
        {L"http://a/b/c/d;p?q", L"..g", L"http://a/b/c/..g"},
        {L"http://a/b/c/d;p?q", L"./../g", L"http://a/b/g"},
        {L"http://a/b/c/d;p?q", L"./g/.", L"http://a/b/c/g/"},
        {L"http://a/b/c/d;p?q", L"g/../h", L"http://a/b/c/h"},
        {L"http://a/b/c/d;p?q", L"g;x=1/../y", L"http://a/b/c/y"},
        {L"http://a/b/c/d;p?q", L"g?y/../x", L"http://a/b/c/g?y/../x"},
        {L"http://a/b/c/d;p?q", L"http:g", L"http:g"},
        {L"http://a", L"g", L"http://a/g"},
        {L"http://127.0.0.1:8080/QOVA/Info.xml?timerseed=5", L"/files/Bin/QOVA.exe",
         L"http://127.0.0.1:8080/files/Bin/QOVA.exe"},
        {L"http://127.0.0.1:8080/QOVA/Info.xml?timerseed=5", L"Info2.xml",
         L"http://127.0.0.1:8080/QOVA/Info2.xml"},
        {L"https://localhost/a/b", L"HTTP://Mirror:81/x/../y?z", L"HTTP://Mirror:81/y?z"},
        {L"https://localhost/a/b", L"ftp://h/f", L"ftp://h/f"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveUrlReference(c.base, c.reference), c.target)
            << Narrow(c.base) << " + " << Narrow(c.reference);
}

} // namespace
