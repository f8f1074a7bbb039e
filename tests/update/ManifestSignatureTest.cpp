// The signature's place in the manifest, the base64 and Serial it uses, and what the reader and
// writer make of Sha256, Serial and the state file's path. Portable: runs natively and under
// Wine.

#include "update/manifest/ManifestReader.h"
#include "update/manifest/OwnFiles.h"
#include "update/manifest/ManifestReport.h"
#include "update/manifest/ManifestSignature.h"
#include "update/manifest/ManifestWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A whole document that ends in a line break. The well-formed cases below put their comment
// straight after it, so its length is also the offset of "<!--".
const char kBody[] = "<?xml version=\"1.0\"?>\n<Info Serial=\"7\"><File Path=\"a\" "
                     "Checksum=\"0123456789abcdef0123456789abcdef\"/></Info>\n";

// "REVSIQ==" is the base64 of "DER!": not a SignedData, but only the form is judged here.
TEST(ManifestSignatureTest, FindsTheSignatureInItsOneForm) {
    using Form = ManifestSignature::Form;
    const std::string body = kBody;
    // None means that no comment carries the label; once the label is there, a mistake gives
    // Malformed, so a damaged signature is not taken for an unsigned manifest. Blanks, tabs and
    // line breaks may follow the comment, nothing else. A second signature is reported as "more
    // than one" although the first is then not the last node either. Inside the base64 a line
    // break passes and a blank does not.
    const struct Case {
        const char* name;
        std::string text;
        Form form;
        // Compared as a substring, so a case pins the telling words and leaves the rest of the
        // message free. An empty part is found in any text and so asks nothing of the message.
        std::string problem; // part of it
    } cases[] = {
        {"unsigned", body, Form::None, ""},
        {"another comment last", body + "<!-- made by hand -->\n", Form::None, ""},
        {"plain", body + "<!-- signature: REVSIQ== -->", Form::Present, ""},
        {"white space after it, none before the label", body + "<!--signature:\tREVSIQ==-->\r\n \t",
         Form::Present, ""},
        {"line breaks in the base64", body + "<!-- signature:\nRE\r\nVS\nIQ==\n-->\n",
         Form::Present, ""},
        {"the tool's form", body + MakeSignatureComment("DER!"), Form::Present, ""},
        {"no blank after the label", body + "<!-- signature:REVSIQ== -->", Form::Malformed,
         "no blank"},
        {"a comment after it", body + "<!-- signature: REVSIQ== --><!-- x -->", Form::Malformed,
         "not the last node"},
        {"an element after it", body + "<!-- signature: REVSIQ== --><Info/>", Form::Malformed,
         "not the last node"},
        {"text after it", body + "<!-- signature: REVSIQ== -->x", Form::Malformed,
         "not the last node"},
        {"first in the document", "<!-- signature: REVSIQ== -->" + body, Form::Malformed,
         "not the last node"},
        {"inside the root", "<Info><!-- signature: REVSIQ== --></Info>", Form::Malformed,
         "not the last node"},
        {"not closed", body + "<!-- signature: REVSIQ==", Form::Malformed, "not the last node"},
        {"two of them", body + "<!-- signature: REVSIQ== -->\n<!-- signature: REVSIQ== -->",
         Form::Malformed, "more than one"},
        {"a blank inside the base64", body + "<!-- signature: REVS IQ== -->", Form::Malformed,
         "not base64"},
        {"no base64", body + "<!-- signature:  -->", Form::Malformed, "not base64"},
        {"not base64", body + "<!-- signature: RE-SIQ== -->", Form::Malformed, "not base64"},
    };
    for (const Case& c : cases) {
        // Puts the case's name into a failure message, since the expectations below are the same
        // lines for the whole table.
        SCOPED_TRACE(c.name);
        const ManifestSignature found = FindManifestSignature(c.text);
        EXPECT_EQ(found.form, c.form);
        EXPECT_NE(found.problem.find(c.problem), std::string::npos) << found.problem;
        if (c.form == Form::Present) {
            // The signed bytes run from the start up to the comment and include the line break
            // that ends the body. For MakeSignatureComment this also shows that it puts nothing in
            // front of its "<!--"; a line break there would make the length one too large.
            EXPECT_EQ(found.signedLength, body.size()) << "everything before \"<!--\"";
            EXPECT_EQ(found.der, "DER!");
        }
    }
}

// Decoding has to tell a refusal from an empty result: the empty text decodes to no bytes and
// succeeds, whereas FindManifestSignature calls a signature without base64 malformed.
TEST(ManifestSignatureTest, Base64AsRfc4648) {
    // The test vectors of RFC 4648, section 10.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(EncodeBase64(bytes), text);
        EXPECT_EQ(DecodeBase64(text), bytes) << text;
    }
    // One string with the 256 byte values, so that NUL and the bytes above 127 pass through a
    // signed or unsigned char alike. 256 is 85 groups of three and one byte over, so the text also
    // ends in padding.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(DecodeBase64(EncodeBase64(all)), all);
    // CR and LF are skipped wherever they stand, which is what lets a signature be wrapped over
    // several lines.
    EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy\n"), "foobar");
    // The refusals, in order: lengths that are no multiple of four, too few digits for a byte,
    // data after or between padding, unused bits that are not zero, blanks and tabs, and the URL
    // alphabet. For the unused bits take "Zg==": g is 32, binary 100000, and its last four bits
    // belong to no byte. In "Zh==" h is 33, so a lenient decoder would read "f" from both texts.
    for (const char* bad : {"Zm9", "Zm9vY", "Zg", "Zg=", "Z===", "Zg==Zg==", "Zm=v",
                            "Zh==", "Zm9=", "Zm9v YmFy", "Zm9v\tYmFy", "Zm9v_mFy", "Zm9v-mFy"})
        EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

// Digits only, with no sign, blank or prefix. Leading zeros do not mean octal: "007" is 7.
TEST(ManifestSignatureTest, SerialIsAPlainDecimalNumber) {
    const struct {
        const char* text;
        // Optional, because 0 is a valid serial and must differ from a refusal. The largest 64-bit
        // value is accepted and the next number up is refused, not wrapped round to 0.
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"20261218153000", 20261218153000ULL},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"+7", std::nullopt},
        {"-7", std::nullopt},
        {"7a", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadManifestSerial(c.text), c.value) << c.text;
}

// The path is judged segment by segment in the way Windows would resolve it, not as plain text.
TEST(ManifestSignatureTest, PathsThatNameTheStateFile) {
    // Spellings that Windows opens as the same file: either slash, repeated slashes, "." segments,
    // other letter case, and dots or blanks at the end of a segment.
    for (const char* path :
         {"Bin\\SignatureState.dat", "bin\\signaturestate.DAT", "Bin/SignatureState.dat",
          "Bin\\\\SignatureState.dat", "Bin\\.\\SignatureState.dat", ".\\Bin\\SignatureState.dat",
          "Bin\\SignatureState.dat.", "Bin\\SignatureState.dat . ", "Bin.\\SignatureState.dat",
          "Bin \\SignatureState.dat",
          // Under the state, as if it were a folder: making it would take the state's place.
          "Bin\\SignatureState.dat\\x.txt", "bin/signaturestate.DAT/x",
          "Bin\\SignatureState.dat.\\x", "Bin\\SignatureState.dat \\x",
          "Bin\\SignatureState.dat\\.\\x", "Bin\\SignatureState.dat//x",
          "Bin/./SignatureState.dat/Sub/x.txt", "Bin\\SignatureState.dat\\",
          "Bin\\SignatureState.dat\\ ."})
        EXPECT_TRUE(NamesSignatureState(path)) << path;
    // Near misses that must stay usable. The folder has to be Bin at the top of the path, and the
    // name has to match as a whole segment: "SignatureState.datx" merely begins with it. A
    // separator in the middle of the name, as in "Signature\\State.dat", makes two other names.
    for (const char* path :
         {"SignatureState.dat", "Bin\\SignatureState.dat.bak", "Bin\\Sub\\SignatureState.dat",
          "Data\\Bin\\SignatureState.dat", "Bin\\SignatureState", "Bin\\SignatureStat.dat", "",
          "Bin\\SignatureState.datx\\y", "Bin\\SignatureState.da\\t",
          "Bin\\Sub\\SignatureState.dat\\x", "SignatureState.dat\\x",
          "Binary\\SignatureState.dat\\x", "Bin\\Signature\\State.dat"})
        EXPECT_FALSE(NamesSignatureState(path)) << path;
}

TEST(ManifestSignatureTest, ReaderTakesSha256SerialAndDropsTheStateFile) {
    const std::string sum = "0123456789abcdef0123456789abcdef";
    const std::string sha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    auto file = [&](const std::string& path, const std::string& more) {
        return "<File Path=\"" + path + "\" Checksum=\"" + sum + "\"" + more + "/>\n";
    };
    // A missing Sha256 is allowed, but one that is present must be right, even when it is empty.
    // substr(1) leaves 63 digits; with "g" added the length is 64 again and only the last
    // character is wrong.
    const ManifestReport report = ReportManifest(
        "<Info Serial=\"20261218\">\n" + file("upper", " Sha256=\"" + std::string(64, 'F') + "\"") +
        file("lower", " Sha256=\"" + sha + "\"") + file("none", "") +
        file("short", " Sha256=\"" + sha.substr(1) + "\"") +
        file("not-hex", " Sha256=\"" + sha.substr(1) + "g\"") + file("empty", " Sha256=\"\"") +
        file("Bin\\SignatureState.dat", "") + file("bin/signaturestate.dat.", "") +
        file("Bin\\SignatureState.dat\\x.txt", "") + "</Info>");
    const Manifest& manifest = report.manifest;
    // The reader hands the serial on as text; turning it into a number is left to
    // ReadManifestSerial.
    ASSERT_EQ(manifest.serial, std::optional<std::string>("20261218"));
    // Six of the nine elements are dropped without spoiling the rest. An assertion, because the
    // indexes below need three items.
    ASSERT_EQ(manifest.items.size(), 3u);
    // The case of the digits is kept, so whoever compares checksums has to allow for both.
    EXPECT_EQ(manifest.items[0].sha256, std::string(64, 'F'));
    EXPECT_EQ(manifest.items[1].sha256, sha);
    EXPECT_EQ(manifest.items[2].sha256, "");
    std::vector<std::string> reasons;
    for (const ManifestDrop& drop : report.dropped)
        reasons.push_back(std::to_string(drop.line) + ": " + drop.reason);
    // Drops are listed in document order, and a reason quotes the path as it was written, not in a
    // normalised spelling.
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "5: Sha256 \"" + sha.substr(1) + "\" is not 64 hexadecimal digits",
                           "6: Sha256 \"" + sha.substr(1) + "g\" is not 64 hexadecimal digits",
                           "7: Sha256 \"\" is not 64 hexadecimal digits",
                           "8: Path \"Bin\\SignatureState.dat\" names the updater's signature "
                           "state or a path under it, which no manifest may replace",
                           "9: Path \"bin/signaturestate.dat.\" names the updater's signature "
                           "state or a path under it, which no manifest may replace",
                           "10: Path \"Bin\\SignatureState.dat\\x.txt\" names the updater's "
                           "signature state or a path under it, which no manifest may replace",
                       }));
    // Without the attribute there is no serial at all, which differs from an empty one.
    EXPECT_FALSE(ReadManifest("<Info><File Path=\"a\" Checksum=\"c\"/></Info>").serial);
}

TEST(ManifestSignatureTest, WriterWritesSha256AndSerialThatReadBack) {
    ManifestItem with{"Bin\\a.txt", "http://h/a",        "0123456789abcdef0123456789abcdef", 3,
                      false,        std::string(64, 'a')};
    ManifestItem without{
        "Bin\\b.txt", "http://h/b", "0123456789abcdef0123456789abcdef", 3, false, ""};
    const std::string xml = WriteManifest({with, without}, std::nullopt, std::string("42"));
    // The first and last find agree when the word occurs at most once; the read-back below shows
    // that it is there.
    EXPECT_EQ(xml.find("Sha256"), xml.rfind("Sha256")) << "only the item that has one";
    const Manifest back = ReadManifest(xml);
    EXPECT_EQ(back.serial, std::optional<std::string>("42"));
    ASSERT_EQ(back.items.size(), 2u);
    EXPECT_EQ(back.items[0].sha256, with.sha256);
    EXPECT_EQ(back.items[1].sha256, "");
    // With the serial argument left out, no attribute is written, not even an empty one.
    EXPECT_EQ(WriteManifest({without}, std::nullopt).find("Serial"), std::string::npos);
}

} // namespace
