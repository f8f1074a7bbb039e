#include "update/trust/CodeSigningChain.h"

#include "base/UniqueHandle.h"

#include <cstring>
#include <vector>

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

bool SameBytes(const BYTE* a, DWORD aSize, const BYTE* b, DWORD bSize) {
    return aSize == bSize && (aSize == 0 || std::memcmp(a, b, aSize) == 0);
}

// The decoded value of a certificate's extension; empty when absent or undecodable.
std::vector<BYTE> DecodedExtension(const CERT_INFO& info, const char* oid, LPCSTR structType) {
    const CERT_EXTENSION* extension = CertFindExtension(oid, info.cExtension, info.rgExtension);
    DWORD size = 0;
    if (!extension || !CryptDecodeObjectEx(kEncoding, structType, extension->Value.pbData,
                                           extension->Value.cbData, 0, nullptr, nullptr, &size))
        return {};
    std::vector<BYTE> decoded(size);
    if (!CryptDecodeObjectEx(kEncoding, structType, extension->Value.pbData,
                             extension->Value.cbData, 0, nullptr, decoded.data(), &size))
        return {};
    return decoded;
}

// Whether the certificate's extended key usages allow the usage. The leaf must name it itself:
// neither a leaf without the extension nor one for any usage (anyExtendedKeyUsage) is made for
// code signing. A CA without the extension, or one that names any usage, limits nothing.
bool NamesUsage(const CERT_INFO& info, const char* usage, bool leaf) {
    if (!CertFindExtension(szOID_ENHANCED_KEY_USAGE, info.cExtension, info.rgExtension))
        return !leaf;
    const std::vector<BYTE> decoded =
        DecodedExtension(info, szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE);
    if (decoded.empty())
        return false;
    const auto* usages = reinterpret_cast<const CERT_ENHKEY_USAGE*>(decoded.data());
    for (DWORD i = 0; i < usages->cUsageIdentifier; ++i) {
        const char* oid = usages->rgpszUsageIdentifier[i];
        if (std::strcmp(oid, usage) == 0 ||
            (!leaf && std::strcmp(oid, szOID_ANY_ENHANCED_KEY_USAGE) == 0))
            return true;
    }
    return false;
}

// The signature algorithms a certificate below the root may be signed with: MD5 and SHA-1 have
// known collisions, which let a CA's signature be moved onto a certificate it never issued.
bool IsAcceptedSignatureAlgorithm(const char* oid) {
    static const char* const accepted[] = {
        szOID_RSA_SHA256RSA, szOID_RSA_SHA384RSA, szOID_RSA_SHA512RSA,
        szOID_ECDSA_SHA256,  szOID_ECDSA_SHA384,  szOID_ECDSA_SHA512,
    };
    if (!oid)
        return false;
    for (const char* known : accepted)
        if (std::strcmp(oid, known) == 0)
            return true;
    return false;
}

// The algorithm the certificate's signature is verified with is the one outside the signed
// part; it must also be the one the signed part names, or a reader of either is misled.
bool HasAcceptedSignature(const CERT_CONTEXT& certificate) {
    DWORD size = 0;
    if (!CryptDecodeObjectEx(kEncoding, X509_CERT, certificate.pbCertEncoded,
                             certificate.cbCertEncoded, 0, nullptr, nullptr, &size))
        return false;
    std::vector<BYTE> decoded(size);
    if (!CryptDecodeObjectEx(kEncoding, X509_CERT, certificate.pbCertEncoded,
                             certificate.cbCertEncoded, 0, nullptr, decoded.data(), &size))
        return false;
    const auto* signed_ = reinterpret_cast<const CERT_SIGNED_CONTENT_INFO*>(decoded.data());
    const char* outer = signed_->SignatureAlgorithm.pszObjId;
    const char* inner = certificate.pCertInfo->SignatureAlgorithm.pszObjId;
    return IsAcceptedSignatureAlgorithm(outer) && inner && std::strcmp(outer, inner) == 0;
}

bool IssuedAndSignedBy(const CERT_CONTEXT& subject, const CERT_CONTEXT& issuer) {
    return CertCompareCertificateName(kEncoding, &subject.pCertInfo->Issuer,
                                      &issuer.pCertInfo->Subject) &&
           CryptVerifyCertificateSignatureEx(0, kEncoding, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                             const_cast<CERT_CONTEXT*>(&subject),
                                             CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                             const_cast<CERT_CONTEXT*>(&issuer), 0, nullptr);
}

// Byte for byte: a store's lookup by name and serial would take a forged root that copies a
// trusted one's name and serial number for it.
bool IsAnchor(HCERTSTORE anchors, const CERT_CONTEXT& root) {
    if (!anchors)
        return false;
    PCCERT_CONTEXT candidate = nullptr;
    while ((candidate = CertFindCertificateInStore(anchors, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                   &root.pCertInfo->Subject, candidate))) {
        if (SameBytes(candidate->pbCertEncoded, candidate->cbCertEncoded, root.pbCertEncoded,
                      root.cbCertEncoded)) {
            CertFreeCertificateContext(candidate);
            return true;
        }
    }
    return false;
}

// A CA by RFC 5280: its basic constraints say so, or it is a trusted root of version 1, which
// has no extensions to say anything. Sets the path length limit when there is one.
bool IsCa(const CERT_INFO& info, bool isRoot, DWORD* pathLimit, bool* limited) {
    *limited = false;
    if (isRoot && info.dwVersion == CERT_V1 && info.cExtension == 0)
        return true;
    const std::vector<BYTE> decoded =
        DecodedExtension(info, szOID_BASIC_CONSTRAINTS2, X509_BASIC_CONSTRAINTS2);
    if (decoded.empty())
        return false;
    const auto* constraints = reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(decoded.data());
    *limited = constraints->fPathLenConstraint != FALSE;
    *pathLimit = constraints->dwPathLenConstraint;
    return constraints->fCA != FALSE;
}

// Whether the CA may sign certificates by its key usage. An intermediate must name it; a root
// that carries no key usage is not limited by one.
bool MaySignCertificates(const CERT_INFO& info, bool isRoot) {
    BYTE usage = 0;
    if (!CertGetIntendedKeyUsage(kEncoding, const_cast<CERT_INFO*>(&info), &usage, 1))
        return isRoot && GetLastError() == 0;
    return (usage & CERT_KEY_CERT_SIGN_KEY_USAGE) != 0;
}

bool PolicyAccepts(const CERT_CHAIN_CONTEXT* chain, LPCSTR policy, bool testTime) {
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    para.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    if (!testTime)
        para.dwFlags |= CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(policy, chain, &para, &status) &&
           status.dwError == ERROR_SUCCESS;
}

ChainRule JudgeChain(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors, const FILETIME* at,
                     const char* usage, LPCSTR policy) {
    if (!chain || chain->cChain != 1 || !chain->rgpChain[0] || chain->rgpChain[0]->cElement == 0)
        return ChainRule::NoChain;
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    const DWORD count = simple.cElement;
    std::vector<const CERT_CONTEXT*> certificates;
    for (DWORD i = 0; i < count; ++i) {
        const CERT_CHAIN_ELEMENT* element = simple.rgpElement[i];
        if (!element || !element->pCertContext || !element->pCertContext->pCertInfo)
            return ChainRule::NoChain;
        certificates.push_back(element->pCertContext);
    }

    const CERT_CONTEXT& root = *certificates.back();
    if (!IssuedAndSignedBy(root, root) || !IsAnchor(anchors, root))
        return ChainRule::UntrustedRoot;
    for (DWORD i = 0; i + 1 < count; ++i) {
        if (!IssuedAndSignedBy(*certificates[i], *certificates[i + 1]))
            return ChainRule::BrokenLink;
        // The root's own signature vouches for nothing: it is trusted as it is.
        if (!HasAcceptedSignature(*certificates[i]))
            return ChainRule::WeakSignature;
    }
    if (at)
        for (const CERT_CONTEXT* certificate : certificates)
            if (CertVerifyTimeValidity(const_cast<FILETIME*>(at), certificate->pCertInfo) != 0)
                return ChainRule::NotTimeValid;
    for (DWORD i = 1; i < count; ++i) {
        const CERT_INFO& info = *certificates[i]->pCertInfo;
        const bool isRoot = i + 1 == count;
        DWORD pathLimit = 0;
        bool limited = false;
        if (!IsCa(info, isRoot, &pathLimit, &limited))
            return ChainRule::NotCa;
        if (!MaySignCertificates(info, isRoot))
            return ChainRule::NoCertSignUsage;
        // The CAs between this one and the leaf.
        if (limited && i - 1 > pathLimit)
            return ChainRule::PathLength;
        if (!NamesUsage(info, usage, false))
            return ChainRule::WrongUsage;
    }
    if (!NamesUsage(*certificates[0]->pCertInfo, usage, true))
        return ChainRule::WrongUsage;

    // Revocation is not checked (no network retrieval), so its status may be unknown or
    // offline; every other bit the engine set is a refusal.
    DWORD tolerated = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    if (!at)
        tolerated |= CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_TIME_NESTED;
    if ((chain->TrustStatus.dwErrorStatus & ~tolerated) != 0)
        return ChainRule::ChainError;
    if (!PolicyAccepts(chain, policy, at != nullptr))
        return ChainRule::PolicyRefused;
    return ChainRule::Trusted;
}

} // namespace

ChainRule JudgeCodeSigningChain(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors,
                                const FILETIME* at) {
    return JudgeChain(chain, anchors, at, szOID_PKIX_KP_CODE_SIGNING,
                      CERT_CHAIN_POLICY_AUTHENTICODE);
}

ChainRule JudgeTimeStampingChain(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors,
                                 const FILETIME* at) {
    return JudgeChain(chain, anchors, at, szOID_PKIX_KP_TIMESTAMP_SIGNING,
                      CERT_CHAIN_POLICY_AUTHENTICODE_TS);
}

std::wstring DescribeChainRule(ChainRule rule) {
    const char* text = ChainRuleText(rule);
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

HCERTSTORE OpenTrustedRoots() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                         CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG |
                             CERT_STORE_OPEN_EXISTING_FLAG,
                         L"Root");
}
