/*
 * Verifies the Authenticode signature of a PE image with OpenSSL. VerifyCodeFile has two links to
 * prove: the file hashes to the digest stored in the signed content, and the signature covers that
 * content. Only then is the signer's chain judged, against the roots LoadTrustAnchors read or,
 * with null anchors, without roots. A failure in the first part ends with its own form and
 * problem; a chain that breaks a rule does not, and is reported in the verdict's rule.
 */
#include "tools/make-manifest/Trust.h"

#include "update/manifest/AsciiText.h"
#include "tools/make-manifest/ChainJudge.h"
#include "tools/make-manifest/ImageSignature.h"
#include "tools/make-manifest/OpenSsl.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <fstream>
#include <system_error>

namespace release_tool {

namespace {

using namespace openssl;

// SPC_INDIRECT_DATA_OBJID, 1.3.6.1.4.1.311.2.1.4: the content type of every Authenticode
// signature.
const char kIndirectData[] = "1.3.6.1.4.1.311.2.1.4";

std::string Hex(const std::string& bytes) {
    return LowerHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The image digest of the file by the algorithm the signature names.
std::string ImageDigest(std::istream& file, const ImageSignature& image,
                        const std::string& algorithm) {
    // An algorithm name OpenSSL does not know gives null and so the empty result that stands for
    // failure. A digest comes back as raw bytes, 32 for SHA-256, and is made hexadecimal only for
    // messages.
    const EVP_MD* md = EVP_get_digestbyname(algorithm.c_str());
    DigestContext context(EVP_MD_CTX_new());
    if (!md || !context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        return {};
    bool ok = HashRanges(file, image.digestRanges, [&](const char* bytes, std::size_t size) {
        EVP_DigestUpdate(context.get(), bytes, size);
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    return ok ? std::string(reinterpret_cast<char*>(digest), length) : std::string();
}

} // namespace

void TrustAnchorsDeleter::operator()(TrustAnchors* anchors) const {
    delete anchors;
}

TrustAnchorsPtr LoadTrustAnchors(const std::string& pemFile, std::string& problem) {
    TrustAnchorsPtr anchors(new TrustAnchors);
    anchors->roots = ReadCertificates(pemFile);
    if (!anchors->roots) {
        problem = "--trust \"" + pemFile + "\": no PEM certificate in it";
        return nullptr;
    }
    return anchors;
}

CodeVerdict VerifyCodeFile(const std::filesystem::path& path, const TrustAnchors* anchors,
                           std::time_t now) {
    ImageSignature image;
    CodeVerdict failure;
    if (!ReadSignedImage(path, image, failure))
        return failure;

    const unsigned char* at = reinterpret_cast<const unsigned char*>(image.signedData.data());
    Pkcs7 p7(d2i_PKCS7(nullptr, &at, static_cast<long>(image.signedData.size())));
    ERR_clear_error();
    // `d` is a union, so the type is tested before `d.sign` is touched, and each pointer before it
    // is followed.
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents)
        return FailedVerdict(CodeVerdict::Form::BadForm,
                             "its signature is not a PKCS#7 SignedData");
    PKCS7* contents = p7->d.sign->contents;
    char type[64] = {};
    // The last argument asks for the dotted numbers instead of a name, which is the form
    // kIndirectData has.
    OBJ_obj2txt(type, sizeof type, contents->type, 1);
    if (std::string(type) != kIndirectData || !contents->d.other ||
        contents->d.other->type != V_ASN1_SEQUENCE)
        return FailedVerdict(CodeVerdict::Form::BadForm,
                             "its signature's content is not Authenticode's");
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const std::string content(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sequence)),
                              static_cast<std::size_t>(ASN1_STRING_length(sequence)));
    const IndirectDigest signedDigest = ReadIndirectDigest(content);
    if (!signedDigest.problem.empty())
        return FailedVerdict(CodeVerdict::Form::BadForm, signedDigest.problem);
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(p7.get())) != 1)
        return FailedVerdict(CodeVerdict::Form::BadForm, "its signature has more than one signer");

    std::ifstream file(path, std::ios::binary);
    const std::string digest = ImageDigest(file, image, signedDigest.algorithm);
    if (digest.empty())
        return FailedVerdict(CodeVerdict::Form::NotImage, "cannot be read");
    // The signature covers only the content that holds this digest, so an altered image could
    // still pass PKCS7_verify; this comparison is what ties the file to it. Coming first, it
    // reports such a file as Changed.
    if (digest != signedDigest.digest)
        return FailedVerdict(CodeVerdict::Form::Changed, "its image digest is " + Hex(digest) +
                                                             ", the signature's " +
                                                             Hex(signedDigest.digest));

    // Authenticode signs the content's value, without the SEQUENCE's own tag and length.
    const std::size_t header = DerHeaderLength(content);
    const std::string value = content.substr(header); // the memory BIO reads it in place
    Bio data = MemoryOf(value);
    // PKCS7_NOVERIFY skips the chain, which is judged further down, so the store can stay empty.
    Store empty(X509_STORE_new());
    if (!header || PKCS7_verify(p7.get(), nullptr, empty.get(), data.get(), nullptr,
                                PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return FailedVerdict(CodeVerdict::Form::BadSignature, LastError());
    // No certificates are passed in, so the signer is looked up among those inside the signature.
    BorrowedCertificates signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
    ERR_clear_error();
    if (!signers || sk_X509_num(signers.get()) != 1)
        return FailedVerdict(CodeVerdict::Form::BadSignature,
                             "its signer's certificate is not in it");
    X509* signer = sk_X509_value(signers.get(), 0);

    CodeVerdict verdict;
    // Verified speaks for the digest and the signature only. A signer whose chain breaks a rule
    // gets this form too, so callers have to read `rule` as well.
    verdict.form = CodeVerdict::Form::Verified;
    verdict.signer = SubjectOf(signer);
    verdict.signerDer = SubjectDer(signer);
    const ChainJudgement judgement = JudgeCodeSigningChain(
        signer, p7->d.sign->cert, anchors ? anchors->roots.get() : nullptr, now);
    verdict.rule = judgement.rule;
    verdict.ruleDetail = judgement.detail;
    verdict.rootMissing = judgement.rootMissing;
    verdict.selfSigned = judgement.selfSigned;
    return verdict;
}

} // namespace release_tool
