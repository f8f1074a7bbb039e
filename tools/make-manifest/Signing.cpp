/*
 * Makes and checks the detached CMS signature over a manifest's bytes with OpenSSL.
 * LoadSigningIdentity comes first on the signing side: it reads the PEM files, judges the
 * certificate as a client would and hands out an identity only if it added no problem, so the
 * signing and subject functions take a certificate and key for granted. VerifyManifestSignature
 * needs no identity; it runs the same chain judgement and key usage test on the signer it finds in
 * the DER. Both judge at the current time, so an answer can change as certificates expire.
 */
#include "tools/make-manifest/Signing.h"

#include "tools/make-manifest/ChainJudge.h"
#include "tools/make-manifest/OpenSsl.h"
#include "tools/make-manifest/RuleAdvice.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

using namespace openssl;
using release_tool::DescribeJudgement;

namespace {

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

// What keeps a signer's certificate from signing as Windows' Authenticode policy wants it, beyond
// the chain rule, or empty.
std::string KeyUsageProblem(X509* certificate) {
    // A certificate without the key usage extension is not limited by it, so only one that has the
    // extension and leaves out digitalSignature is a problem.
    const uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE))
        return "its key usage lacks digitalSignature; issue it again with "
               "keyUsage=critical,digitalSignature";
    return {};
}

// Compares the algorithm's identifier, so SHA-1 and also SHA-224 give false.
bool IsSha2(const X509_ALGOR* algorithm) {
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
}

} // namespace

// Defined here, so that users of the header need no OpenSSL types. The functions below that take
// an identity rely on index 0 of `certificate` being the signer.
struct SigningIdentity {
    Certificates certificate; // the signer first
    Key key;
    Certificates chain; // may be null
};

void SigningIdentityDeleter::operator()(SigningIdentity* identity) const {
    delete identity;
}

SigningIdentityPtr LoadSigningIdentity(const SigningFiles& files,
                                       const release_tool::TrustAnchors* anchors,
                                       std::vector<std::string>& problems,
                                       std::vector<std::string>& notes) {
    // The caller's list may already hold entries, so success is measured by growth: 2 problems on
    // entry and 2 at the end give an identity, 3 give null.
    const std::size_t before = problems.size();
    SigningIdentityPtr identity(new SigningIdentity);
    identity->certificate = ReadCertificates(files.certificate);
    if (!identity->certificate)
        problems.push_back("--sign " + Quote(files.certificate) + ": no PEM certificate in it");
    // With no callback given, OpenSSL by default asks for the passphrase of an encrypted key at
    // the terminal.
    if (Bio file{BIO_new_file(files.key.c_str(), "r")})
        identity->key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    // A failed open or read leaves entries in the thread's error queue; they are dropped so that
    // they do not linger into a later failure.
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
        // The chain as a client will build it: from the certificates the signature carries (the
        // signer file's others and --chain), to the roots of --trust or, without it, as far as
        // they reach.
        Certificates carried(sk_X509_new_null());
        for (STACK_OF(X509) * from : {identity->certificate.get(), identity->chain.get()})
            for (int i = 0; from && i < sk_X509_num(from); ++i)
                if (X509_cmp(sk_X509_value(from, i), signer) != 0 &&
                    X509_up_ref(sk_X509_value(from, i)))
                    sk_X509_push(carried.get(), sk_X509_value(from, i));
        const ChainJudgement judgement = JudgeCodeSigningChain(
            signer, carried.get(), anchors ? anchors->roots.get() : nullptr, std::time(nullptr));
        const std::string shown = "--sign " + Quote(files.certificate) + ": ";
        // A broken rule outranks the rest. When the rule holds, a self-signed signer without
        // anchors is still a problem, while any other chain without anchors only earns a note,
        // which does not stop the signing.
        if (judgement.rule != ChainRule::Trusted)
            problems.push_back(shown + "the updater refuses this certificate: " +
                               DescribeJudgement(judgement.rule, judgement.detail));
        else if (judgement.selfSigned && !anchors)
            problems.push_back(
                shown + "self-signed, and the updater trusts a signer only through a root of "
                        "the machine's trusted root store: make a root CA and issue the "
                        "code-signing certificate from it (docs/publishing.md), or give --trust "
                        "ROOT.pem if this very certificate is the clients' trusted root");
        else if (!anchors)
            notes.push_back(
                shown +
                (judgement.rootMissing
                     ? "its chain stops short of a root, which is not judged"
                     : "its chain ends in a root that is not judged as the clients' own") +
                "; give --trust ROOT.pem to check it against the root the clients trust");
        const std::string usage = KeyUsageProblem(signer);
        if (!usage.empty())
            problems.push_back(shown + "the certificate's " + usage);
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
    // Runs from the end, so that a deletion does not shift entries still to be visited.
    // sk_X509_delete only takes the pointer out; X509_free then drops the reference the stack
    // held.
    for (int i = chain ? sk_X509_num(chain) - 1 : -1; i >= 0; --i)
        if (X509_cmp(sk_X509_value(chain, i), sk_X509_value(identity->certificate.get(), 0)) == 0)
            X509_free(sk_X509_delete(chain, i));
    return identity;
}

std::string SignerSubject(const SigningIdentity& identity) {
    return SubjectOf(sk_X509_value(identity.certificate.get(), 0));
}

std::string SignerSubjectDer(const SigningIdentity& identity) {
    return SubjectDer(sk_X509_value(identity.certificate.get(), 0));
}

std::optional<std::string> SignManifestBytes(const std::string& content,
                                             const SigningIdentity& identity,
                                             std::string& problem) {
    // CMS_DETACHED keeps the content out of the result, so a verifier has to supply the same
    // bytes. CMS_BINARY stops the translation of line ends, which would sign a bare line feed as
    // carriage return and line feed.
    Bio data = MemoryOf(content);
    // Without signed attributes the signature covers the bytes themselves; see the updater's
    // update/trust/SignedData.h for why no other form is accepted.
    Cms cms(CMS_sign(sk_X509_value(identity.certificate.get(), 0), identity.key.get(),
                     identity.chain.get(), data.get(), CMS_DETACHED | CMS_BINARY | CMS_NOATTR));
    // A null pointer makes i2d_CMS_ContentInfo allocate the buffer, which is copied and then
    // released with OPENSSL_free. A failed CMS_sign gives length 0 and so takes the same error
    // path as a failed encoding.
    unsigned char* der = nullptr;
    const int length = cms ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
    if (length <= 0) {
        problem = "signing failed: " + LastError();
        return std::nullopt;
    }
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

SignatureVerdict VerifyManifestSignature(const std::string& content, const std::string& der,
                                         const release_tool::TrustAnchors* anchors) {
    // Starts as not valid, so each early return is a refusal; only the last step sets `valid`.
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
    // The count is -1 when the attribute set is absent, so the test is for more than 0.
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
    // CMS_NO_SIGNER_CERT_VERIFY leaves the chain out, so no store is given. CMS_BINARY must match
    // the signing side, or line ends would be translated before hashing.
    if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        verdict.problem = "the signature does not verify: " + LastError();
        return verdict;
    }
    // CMS_get0_signers depends on a successful CMS_verify, which ties the signer to a certificate,
    // so this cannot move up.
    BorrowedCertificates found(CMS_get0_signers(cms.get()));
    if (!found || sk_X509_num(found.get()) != 1) {
        verdict.problem = "the signer's certificate is not in the signature";
        return verdict;
    }
    X509* signer = sk_X509_value(found.get(), 0);
    verdict.signer = SubjectOf(signer);
    verdict.signerDer = SubjectDer(signer);
    Certificates carried(CMS_get1_certs(cms.get()));
    const ChainJudgement judgement = JudgeCodeSigningChain(
        signer, carried.get(), anchors ? anchors->roots.get() : nullptr, std::time(nullptr));
    verdict.rule = judgement.rule;
    verdict.selfSigned = judgement.selfSigned;
    if (judgement.rule != ChainRule::Trusted) {
        verdict.problem = "the signer's certificate is not trusted for code signing: " +
                          DescribeJudgement(judgement.rule, judgement.detail);
        return verdict;
    }
    // This test has no ChainRule of its own: the verdict can be a refusal with `rule` still
    // Trusted, so callers must go by `valid`.
    const std::string usage = KeyUsageProblem(signer);
    if (!usage.empty()) {
        verdict.problem = "the signer's certificate: " + usage;
        return verdict;
    }
    verdict.valid = true;
    return verdict;
}
