/*
 * Decides in two stages whether a detached signature is the publisher's. The message is first
 * decoded only to read its form, and a wrong signer count, signed attributes or a digest outside
 * SHA-2 end the check there. Only then is the signature verified over the content, the signer
 * looked up in a store opened from the same message, and a chain built for MatchOwnPublisher to
 * judge. Each failure returns at once with its own text for the log, so success is reached only
 * when every step has passed.
 */
#include "update/trust/SignedData.h"

#include "update/trust/TrustHandles.h"
#include "update/trust/CodeSignature.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Error 5 gives "text (error 0x00000005)": ten characters and the terminator, which fit in the 16
// of the buffer.
std::wstring WithError(const wchar_t* text, DWORD error) {
    wchar_t code[16];
    std::swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(error));
    return std::wstring(text) + L" (error " + code + L")";
}

SignedDataCheck Refused(std::wstring problem) {
    return {false, std::move(problem)};
}

// The hash algorithms a signature may use: MD5 and SHA-1 have known collisions.
bool IsAcceptedDigest(const char* oid) {
    // A null identifier is refused before strcmp could read it.
    return oid &&
           (std::strcmp(oid, szOID_NIST_sha256) == 0 || std::strcmp(oid, szOID_NIST_sha384) == 0 ||
            std::strcmp(oid, szOID_NIST_sha512) == 0);
}

// Whether the message has one signer, with a SHA-2 digest and no signed attributes.
SignedDataCheck CheckSignerInfo(const UniqueCryptMessage& message, const std::string& der) {
    // The whole encoding goes in with one call, marked as final. The signed content is not given
    // to this handle, since only the message's parameters are read from it; the signature itself
    // is verified later by the caller.
    if (!message || !CryptMsgUpdate(message.get(), reinterpret_cast<const BYTE*>(der.data()),
                                    static_cast<DWORD>(der.size()), TRUE))
        return Refused(WithError(L"the signature is not a CMS message", GetLastError()));
    DWORD type = 0, size = sizeof type;
    if (!CryptMsgGetParam(message.get(), CMSG_TYPE_PARAM, 0, &type, &size) || type != CMSG_SIGNED)
        return Refused(L"the signature is not a CMS SignedData");
    DWORD signers = 0;
    size = sizeof signers;
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) ||
        signers != 1)
        return Refused(L"the signature has " + std::to_wstring(signers) + L" signers, not one");
    // The size is asked for first with a null buffer, because the signer info has no fixed length:
    // its structure is followed by the data it points to.
    size = 0;
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size))
        return Refused(WithError(L"the signer cannot be read", GetLastError()));
    std::vector<BYTE> buffer(size);
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size))
        return Refused(WithError(L"the signer cannot be read", GetLastError()));
    // The pointers inside info lead into buffer, so info may be used only while buffer lives.
    const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
    if (info->AuthAttrs.cAttr != 0)
        return Refused(L"the signature carries signed attributes, which are not accepted");
    if (!IsAcceptedDigest(info->HashAlgorithm.pszObjId))
        return Refused(L"the signature's digest is not SHA-256, SHA-384 or SHA-512");
    return {true, {}};
}

} // namespace

SignedDataCheck CheckPublisherSignedData(std::string_view content, const std::string& der) {
    // Declared before the store and the certificates, so it is released after them.
    UniqueCryptMessage message(
        CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    SignedDataCheck form = CheckSignerInfo(message, der);
    if (!form.valid)
        return form;
    // The message's certificates in a store of our own: Wine closes the store of the signer
    // that CryptVerifyDetachedMessageSignature returns, so the chain must not be built on it.
    UniqueCertStore certificates(
        CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
    if (!certificates)
        return Refused(WithError(L"the signature's certificates cannot be read", GetLastError()));

    // With no callback set for finding the signer, the function looks for the signer's certificate
    // among those in the message.
    CRYPT_VERIFY_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = kEncoding;
    const BYTE* parts[] = {reinterpret_cast<const BYTE*>(content.data())};
    DWORD sizes[] = {static_cast<DWORD>(content.size())};
    PCCERT_CONTEXT signer = nullptr;
    if (!CryptVerifyDetachedMessageSignature(&para, 0, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()), 1, parts, sizes,
                                             &signer))
        return Refused(WithError(L"the signature does not verify", GetLastError()));
    // Owned only to be freed and to serve as the search key; the chain is built on the equal
    // certificate found in our own store.
    UniqueCertificate verified(signer);
    UniqueCertificate certificate(CertFindCertificateInStore(
        certificates.get(), kEncoding, 0, CERT_FIND_EXISTING, verified.get(), nullptr));
    if (!certificate)
        return Refused(L"the signer's certificate is not in the signature");

    // The chain is built as for code: for code signing, with the certificates the message
    // carries, fetching nothing from the network and checking no revocation.
    LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // Success here means only that a chain was built. An expired certificate or an untrusted root
    // is recorded in the chain's trust status, not returned as an error, so the verdict below is
    // what decides.
    if (!CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificates.get(),
                                 &chainPara, CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain))
        return Refused(WithError(L"the signer's chain cannot be built", GetLastError()));
    UniqueCertChain chainOwner(chain);

    // A manifest's signature carries no timestamp: its certificates must be valid now.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const PublisherVerdict verdict = MatchOwnPublisher(chain, now);
    if (verdict.match == PublisherMatch::Same)
        return {true, {}};
    return Refused(DescribePublisherVerdict(
        verdict, L"the signer is not the publisher who signed this updater"));
}
