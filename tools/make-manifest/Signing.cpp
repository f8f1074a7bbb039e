#include "tools/make-manifest/Signing.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* value) const { Free(value); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Store = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
void FreeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}
using Certificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertificates>>;
// A stack whose certificates belong to someone else.
void FreeStack(STACK_OF(X509) * certificates) {
    sk_X509_free(certificates);
}
using BorrowedCertificates = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeStack>>;

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

// The last OpenSSL error as text, and the error queue emptied.
std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

Bio MemoryOf(const std::string& bytes) {
    return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Every certificate of a PEM file, in order; nothing when it cannot be read or holds none.
Certificates ReadCertificates(const std::string& path) {
    Bio file(BIO_new_file(path.c_str(), "r"));
    if (!file)
        return nullptr;
    Certificates certificates(sk_X509_new_null());
    while (X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr))
        sk_X509_push(certificates.get(), certificate);
    ERR_clear_error(); // the end of the file reads as an error
    if (sk_X509_num(certificates.get()) == 0)
        return nullptr;
    return certificates;
}

std::string SubjectOf(X509* certificate) {
    char text[512];
    X509_NAME_oneline(X509_get_subject_name(certificate), text, sizeof text);
    return text;
}

// What keeps a certificate from signing code, or empty.
std::string CodeSigningProblem(X509* certificate) {
    const uint32_t flags = X509_get_extension_flags(certificate);
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN))
        return "not for code signing (its extended key usage lacks codeSigning)";
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE))
        return "not for signatures (its key usage lacks digitalSignature)";
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) >= 0 ||
        X509_cmp_current_time(X509_get0_notAfter(certificate)) <= 0)
        return "outside its validity period";
    return {};
}

bool IsSha2(const X509_ALGOR* algorithm) {
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

} // namespace

struct SigningIdentity {
    Certificates certificate; // the signer first
    Key key;
    Certificates chain; // may be null
};

void SigningIdentityDeleter::operator()(SigningIdentity* identity) const {
    delete identity;
}

SigningIdentityPtr LoadSigningIdentity(const SigningFiles& files,
                                       std::vector<std::string>& problems) {
    const std::size_t before = problems.size();
    SigningIdentityPtr identity(new SigningIdentity);
    identity->certificate = ReadCertificates(files.certificate);
    if (!identity->certificate)
        problems.push_back("--sign " + Quote(files.certificate) + ": no PEM certificate in it");
    if (Bio file{BIO_new_file(files.key.c_str(), "r")})
        identity->key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!identity->key)
        problems.push_back("--key " + Quote(files.key) + ": no PEM private key in it");
    if (files.chain) {
        identity->chain = ReadCertificates(*files.chain);
        if (!identity->chain)
            problems.push_back("--chain " + Quote(*files.chain) + ": no PEM certificate in it");
    }
    if (identity->certificate) {
        X509* signer = sk_X509_value(identity->certificate.get(), 0);
        const std::string problem = CodeSigningProblem(signer);
        if (!problem.empty())
            problems.push_back("--sign " + Quote(files.certificate) + ": the certificate is " +
                               problem);
        if (identity->key && X509_check_private_key(signer, identity->key.get()) != 1) {
            ERR_clear_error();
            problems.push_back("--key " + Quote(files.key) +
                               ": the key does not belong to the certificate");
        }
    }
    if (problems.size() != before)
        return nullptr;
    // A chain file commonly begins with the signer itself, which the signature carries anyway.
    STACK_OF(X509)* chain = identity->chain.get();
    for (int i = chain ? sk_X509_num(chain) - 1 : -1; i >= 0; --i)
        if (X509_cmp(sk_X509_value(chain, i), sk_X509_value(identity->certificate.get(), 0)) == 0)
            X509_free(sk_X509_delete(chain, i));
    return identity;
}

std::optional<std::string> SignManifestBytes(const std::string& content,
                                             const SigningIdentity& identity,
                                             std::string& problem) {
    Bio data = MemoryOf(content);
    // Without signed attributes the signature covers the bytes themselves; see the updater's
    // update/trust/SignedData.h for why no other form is accepted.
    Cms cms(CMS_sign(sk_X509_value(identity.certificate.get(), 0), identity.key.get(),
                     identity.chain.get(), data.get(), CMS_DETACHED | CMS_BINARY | CMS_NOATTR));
    unsigned char* der = nullptr;
    const int length = cms ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
    if (length <= 0) {
        problem = "signing failed: " + OpenSslError();
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

SignatureVerdict VerifyManifestSignature(const std::string& content, const std::string& der,
                                         const std::optional<std::string>& trustedRoot) {
    SignatureVerdict verdict;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    Cms cms(d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        verdict.problem = "not a CMS SignedData";
        return verdict;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (sk_CMS_SignerInfo_num(signers) != 1) {
        verdict.problem = std::to_string(sk_CMS_SignerInfo_num(signers)) + " signers, not one";
        return verdict;
    }
    CMS_SignerInfo* signerInfo = sk_CMS_SignerInfo_value(signers, 0);
    if (CMS_signed_get_attr_count(signerInfo) > 0) {
        verdict.problem = "signed attributes, which the updater refuses (sign with -noattr)";
        return verdict;
    }
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(signerInfo, nullptr, nullptr, &digest, nullptr);
    if (!digest || !IsSha2(digest)) {
        verdict.problem = "a digest other than SHA-256, SHA-384 or SHA-512";
        return verdict;
    }

    // The signature over the bytes first; the chain is judged below by the updater's rules.
    Bio data = MemoryOf(content);
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        verdict.problem = "the signature does not verify: " + OpenSslError();
        return verdict;
    }
    BorrowedCertificates found(CMS_get0_signers(cms.get()));
    if (!found || sk_X509_num(found.get()) != 1) {
        verdict.problem = "the signer's certificate is not in the signature";
        return verdict;
    }
    X509* signer = sk_X509_value(found.get(), 0);
    verdict.signer = SubjectOf(signer);
    const std::string problem = CodeSigningProblem(signer);
    if (!problem.empty()) {
        verdict.problem = "the signer's certificate is " + problem;
        return verdict;
    }
    if (trustedRoot) {
        Certificates roots = ReadCertificates(*trustedRoot);
        if (!roots) {
            verdict.problem = "--trust " + Quote(*trustedRoot) + ": no PEM certificate in it";
            return verdict;
        }
        Store store(X509_STORE_new());
        for (int i = 0; i < sk_X509_num(roots.get()); ++i)
            X509_STORE_add_cert(store.get(), sk_X509_value(roots.get(), i));
        Certificates carried(CMS_get1_certs(cms.get()));
        StoreContext context(X509_STORE_CTX_new());
        if (!context || !X509_STORE_CTX_init(context.get(), store.get(), signer, carried.get()) ||
            !X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY) ||
            X509_verify_cert(context.get()) != 1) {
            const int error = context ? X509_STORE_CTX_get_error(context.get()) : 0;
            verdict.problem = "the signer's chain does not lead to the trusted root: " +
                              std::string(X509_verify_cert_error_string(error));
            ERR_clear_error();
            return verdict;
        }
    }
    verdict.valid = true;
    return verdict;
}
