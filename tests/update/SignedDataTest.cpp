/*
 * Pairs one short manifest text with signatures made by different signers and options, and checks
 * the verdict on each pair. The sound pair must be valid; every other row breaks a rule and must
 * be refused with a problem text that names it. The table is built first, with all the signing
 * done in it, and one loop then judges the rows.
 */
#include "update/trust/SignedData.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kContent[] = "<?xml version=\"1.0\"?>\n<Info Serial=\"1\"><File Path=\"Bin\\a.txt\" "
                        "Checksum=\"0123456789abcdef0123456789abcdef\"/></Info>\n";

// Flips the lowest bit of one byte, so the length stays the same and the byte is sure to differ:
// 'a' (0x61) becomes '`' (0x60). The position must lie inside the text.
std::string ChangedByte(std::string bytes, size_t at) {
    bytes[at] ^= 0x01;
    return bytes;
}

// Signatures over kContent by the test PKI, as openssl makes them; this test executable is
// signed by the publisher.
TEST(SignedData, OnlyThePublishersSignatureWithoutAttributesOverTheSameBytes) {
    const std::string content = kContent;
    const std::string changed = ChangedByte(content, content.find("a.txt"));
    const std::string good = SignDetached(content, Signer::Publisher);
    ASSERT_FALSE(good.empty());
    const std::string pki = std::string(UPDATER_TEST_PKI_DIR) + "/";
    // Rows that pass options of their own repeat -noattr, unless signed attributes are what they
    // test; otherwise they could be refused for the attributes instead.
    const struct Case {
        const char* name;
        std::string content, der;
        const wchar_t* problem; // empty: valid
    } cases[] = {
        {"good", content, good, L""},
        {"a changed byte of the content", changed, good, L"does not verify"},
        // The last bytes of the DER are the signature value itself.
        {"a changed byte of the signature", content, ChangedByte(good, good.size() - 1),
         L"does not verify"},
        {"content cut short", content.substr(0, content.size() - 1), good, L"does not verify"},
        // Wine would pass the second: it never compares the attributes' digest with the content.
        {"signed attributes", content, SignDetached(content, Signer::Publisher, ""),
         L"signed attributes"},
        {"signed attributes over changed bytes", changed,
         SignDetached(content, Signer::Publisher, ""), L"signed attributes"},
        {"another publisher", content, SignDetached(content, Signer::Other), L"not the publisher"},
        {"a self-signed impostor with our subject", content,
         SignDetached(content, Signer::Impostor), L"not trusted for code signing"},
        {"a certificate of our root, not for code", content,
         SignDetached(content, Signer::TlsServer), L"not trusted for code signing"},
        {"a SHA-1 digest", content, SignDetached(content, Signer::Publisher, "-noattr -md sha1"),
         L"not SHA-256"},
        {"two signers", content,
         SignDetached(content, Signer::Publisher,
                      "-noattr -signer " + pki + "other.crt -inkey " + pki + "other.key"),
         L"2 signers"},
        {"not a message", content, "not DER at all", L"not a CMS message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty signature would be refused as well, but would prove nothing about the row's
        // rule.
        ASSERT_FALSE(c.der.empty());
        const SignedDataCheck check = CheckPublisherSignedData(c.content, c.der);
        EXPECT_EQ(check.valid, *c.problem == L'\0');
        // The fragment may stand anywhere in the problem text. For the valid row it is empty and
        // is found in any text, so there only the check of valid decides.
        EXPECT_NE(check.problem.find(c.problem), std::wstring::npos) << Narrow(check.problem);
    }
}

} // namespace
