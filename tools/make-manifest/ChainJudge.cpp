#include "tools/make-manifest/ChainJudge.h"

#include "tools/make-manifest/OpenSsl.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace {

using namespace openssl;

std::string DerOf(X509* certificate) {
    unsigned char* der = nullptr;
    // With a null `der`, i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free once copied.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return {};
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// Names compared as the updater does (CertCompareCertificateName): the encoded bytes.
bool IssuedAndSignedBy(X509* subject, X509* issuer) {
    const std::string name = IssuerDer(subject);
    // Two empty names would compare equal, so an empty issuer name is refused before the
    // comparison.
    if (name.empty() || name != SubjectDer(issuer))
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool verified = key && X509_verify(subject, key) == 1;
    // A candidate whose key does not fit is an ordinary outcome here; its entries must not stay in
    // OpenSSL's error queue for a later reader.
    ERR_clear_error();
    return verified;
}

// Equal names are not enough: the certificate's own key must verify its signature. One that names
// itself but was signed by another key does not end the climb.
bool IsSelfSigned(X509* certificate) {
    return IssuedAndSignedBy(certificate, certificate);
}

// Byte for byte, as the updater: a copy of a root's name and serial number is not the root.
bool IsAnchor(STACK_OF(X509) * anchors, X509* root) {
    const std::string der = DerOf(root);
    for (int i = 0; anchors && i < sk_X509_num(anchors); ++i)
        if (DerOf(sk_X509_value(anchors, i)) == der)
            return true;
    return false;
}

// Takes the first match in stack order and does not go back to try another. Certificates already
// in the chain are passed over, so two that issued each other cannot make the climb go round in
// circles.
X509* FindIssuer(X509* certificate, STACK_OF(X509) * within, const std::vector<X509*>& chain) {
    for (int i = 0; within && i < sk_X509_num(within); ++i) {
        X509* candidate = sk_X509_value(within, i);
        bool used = false;
        for (X509* link : chain)
            used = used || X509_cmp(link, candidate) == 0;
        if (!used && IssuedAndSignedBy(certificate, candidate))
            return candidate;
    }
    return nullptr;
}

// SHA-2 with RSA or ECDSA, and the same algorithm inside the signed part as outside it.
bool HasAcceptedSignature(X509* certificate) {
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(nullptr, &outer, certificate);
    const X509_ALGOR* inner = X509_get0_tbs_sigalg(certificate);
    if (!outer || !inner || X509_ALGOR_cmp(outer, inner) != 0)
        return false;
    // Anything not listed is refused, RSA with SHA-1 and RSA-PSS included, since each has an
    // identifier of its own.
    switch (OBJ_obj2nid(outer->algorithm)) {
    case NID_sha256WithRSAEncryption:
    case NID_sha384WithRSAEncryption:
    case NID_sha512WithRSAEncryption:
    case NID_ecdsa_with_SHA256:
    case NID_ecdsa_with_SHA384:
    case NID_ecdsa_with_SHA512:
        return true;
    default:
        return false;
    }
}

bool IsTimeValid(X509* certificate, std::time_t now) {
    return X509_cmp_time(X509_get0_notBefore(certificate), &now) <= 0 &&
           X509_cmp_time(X509_get0_notAfter(certificate), &now) >= 0;
}

// A CA by its basic constraints, or a trusted root of version 1 without extensions.
bool IsCa(X509* certificate, bool isRoot, long* pathLimit, bool* limited) {
    *limited = false;
    // Version 1 has no extensions, so such a root passes by its place in the chain and without a
    // path limit. An intermediate of version 1 goes on and fails for want of basic constraints.
    if (isRoot && X509_get_version(certificate) == X509_VERSION_1 &&
        X509_get_ext_count(certificate) == 0)
        return true;
    int critical = 0;
    auto* constraints = static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(certificate, NID_basic_constraints, &critical, nullptr));
    if (!constraints)
        return false;
    const bool ca = constraints->ca != 0;
    // `pathLimit` is written in this case alone, so the caller must look at `limited` before using
    // it.
    if (constraints->pathlen) {
        *limited = true;
        *pathLimit = ASN1_INTEGER_get(constraints->pathlen);
    }
    BASIC_CONSTRAINTS_free(constraints);
    return ca;
}

// An intermediate must name keyCertSign; a root without a key usage is not limited by one.
bool MaySignCertificates(X509* certificate, bool isRoot) {
    int critical = 0;
    auto* usage = static_cast<ASN1_BIT_STRING*>(
        X509_get_ext_d2i(certificate, NID_key_usage, &critical, nullptr));
    if (!usage)
        return critical == -1 && isRoot; // -1: absent; anything else did not decode
    const bool may = ASN1_BIT_STRING_get_bit(usage, 5) != 0; // keyCertSign
    ASN1_BIT_STRING_free(usage);
    return may;
}

// Whether the extended key usages allow code signing, as the updater's NamesUsage: the leaf
// must name it itself, while a CA without the extension or naming any usage limits nothing.
bool NamesCodeSigning(X509* certificate, bool leaf) {
    int critical = 0;
    auto* usages = static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr));
    if (!usages)
        return critical == -1 && !leaf; // -1: absent; anything else did not decode
    bool names = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
        const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i));
        names = names || nid == NID_code_sign || (!leaf && nid == NID_anyExtendedKeyUsage);
    }
    sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
    return names;
}

ChainJudgement Broken(ChainRule rule, X509* certificate) {
    ChainJudgement judgement;
    judgement.rule = rule;
    judgement.detail = SubjectOf(certificate);
    return judgement;
}

// OpenSSL's own verdict on the chain to the trusted roots, in the place of the platform's chain
// engine: empty when it verifies.
std::string OpenSslRefusal(X509* signer, STACK_OF(X509) * carried, STACK_OF(X509) * anchors,
                           std::time_t now) {
    Store store(X509_STORE_new());
    // The store takes its own reference to each root, so the stack and its certificates remain the
    // caller's.
    for (int i = 0; store && i < sk_X509_num(anchors); ++i)
        X509_STORE_add_cert(store.get(), sk_X509_value(anchors, i));
    StoreContext context(X509_STORE_CTX_new());
    // `carried` goes in as untrusted certificates: OpenSSL may build the chain through them but
    // not end its trust in them.
    if (!store || !context || !X509_STORE_CTX_init(context.get(), store.get(), signer, carried))
        return "cannot be verified: " + LastError();
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_time(param, now);
    // OpenSSL skips the signature of a self-signed root unless this flag asks for it.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CHECK_SS_SIGNATURE);
    const int verified = X509_verify_cert(context.get());
    const int error = X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    if (verified == 1)
        return {};
    return X509_verify_cert_error_string(error);
}

} // namespace

ChainJudgement JudgeCodeSigningChain(X509* signer, STACK_OF(X509) * carried,
                                     STACK_OF(X509) * anchors, std::time_t now) {
    if (!signer)
        return {};
    std::vector<X509*> chain{signer};
    while (!IsSelfSigned(chain.back()) && chain.size() < 16) {
        X509* issuer = FindIssuer(chain.back(), anchors, chain);
        if (!issuer)
            issuer = FindIssuer(chain.back(), carried, chain);
        if (!issuer)
            break;
        chain.push_back(issuer);
    }
    const std::size_t count = chain.size();
    X509* root = chain.back();
    const bool rootFound = IsSelfSigned(root);
    const bool selfSigned = count == 1 && rootFound;
    if (anchors && (!rootFound || !IsAnchor(anchors, root))) {
        ChainJudgement judgement;
        judgement.rule = ChainRule::UntrustedRoot;
        judgement.detail = rootFound ? "it ends in " + SubjectOf(root) + ", not a trusted root"
                                     : "it stops at " + SubjectOf(root) +
                                           ", whose issuer is neither in the signature nor trusted";
        judgement.selfSigned = selfSigned;
        return judgement;
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (!IssuedAndSignedBy(chain[i], chain[i + 1]))
            return Broken(ChainRule::BrokenLink, chain[i]);
        if (!HasAcceptedSignature(chain[i]))
            return Broken(ChainRule::WeakSignature, chain[i]);
    }
    // Without a root the chain's top is an intermediate whose issuer is not known: its link
    // cannot be verified, but its algorithm can be judged.
    if (!rootFound && !HasAcceptedSignature(root))
        return Broken(ChainRule::WeakSignature, root);
    for (X509* certificate : chain)
        if (!IsTimeValid(certificate, now))
            return Broken(ChainRule::NotTimeValid, certificate);
    for (std::size_t i = 1; i < count; ++i) {
        const bool isRoot = rootFound && i + 1 == count;
        long pathLimit = 0;
        bool limited = false;
        if (!IsCa(chain[i], isRoot, &pathLimit, &limited))
            return Broken(ChainRule::NotCa, chain[i]);
        if (!MaySignCertificates(chain[i], isRoot))
            return Broken(ChainRule::NoCertSignUsage, chain[i]);
        // The CAs between this one and the leaf.
        if (limited && static_cast<long>(i - 1) > pathLimit)
            return Broken(ChainRule::PathLength, chain[i]);
        if (!NamesCodeSigning(chain[i], false))
            return Broken(ChainRule::WrongUsage, chain[i]);
    }
    if (!NamesCodeSigning(signer, true))
        return Broken(ChainRule::WrongUsage, signer);

    ChainJudgement judgement;
    judgement.rule = ChainRule::Trusted;
    judgement.rootMissing = !rootFound;
    judgement.selfSigned = selfSigned;
    if (anchors) {
        const std::string refusal = OpenSslRefusal(signer, carried, anchors, now);
        if (!refusal.empty()) {
            judgement.rule = ChainRule::ChainError;
            judgement.detail = "OpenSSL: " + refusal;
        }
    }
    return judgement;
}
