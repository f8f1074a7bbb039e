#include "update/trust/CodeSignature.h"

#include "base/UniqueHandle.h"
#include "base/FilePath.h"
#include "update/manifest/CodeFileName.h"
#include "update/trust/CodeSigningChain.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The last name of the path as Windows opens it. Judged after the whole path is spelled out,
// since Windows resolves "." segments and separators first: "Bin\QOVA.exe/." and
// "Bin\QOVA.exe\ ." both open Bin\QOVA.exe, though what follows their last slash is no
// executable's name.
std::wstring OpenedFileName(const std::wstring& path) {
    std::wstring full = FullPathName(path);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/' || full.back() == L'.' ||
                             full.back() == L' '))
        full.pop_back();
    return GetFileNameFromPath(full);
}

// Ends the verification state on every path out, so the provider frees what it kept.
class TrustVerification {
public:
    explicit TrustVerification(const std::wstring& path) {
        file_.cbStruct = sizeof file_;
        file_.pcwszFilePath = path.c_str();
        data_.cbStruct = sizeof data_;
        data_.dwUIChoice = WTD_UI_NONE;
        // No revocation check and no network retrieval: see "Code signature" in the design notes.
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        result_ = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    ~TrustVerification() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustVerification(const TrustVerification&) = delete;
    TrustVerification& operator=(const TrustVerification&) = delete;

    LONG Result() const { return result_; }
    HANDLE State() const { return data_.hWVTStateData; }

private:
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG result_ = -1;
};

// The primary signer once the file's digest and its signature verified, whatever the platform
// made of the signer's chain; null otherwise. Only the primary signer counts: a nested
// signature beside it never makes a file pass.
const CRYPT_PROVIDER_SGNR* SignerOfVerifiedSignature(const TrustVerification& verification) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(verification.State());
    if (!provider)
        return nullptr;
    if (verification.Result() != ERROR_SUCCESS &&
        (!provider->padwTrustStepErrors ||
         provider->cdwTrustStepErrors <= TRUSTERROR_STEP_FINAL_SIGPROV ||
         provider->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_OBJPROV] != ERROR_SUCCESS ||
         provider->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_SIGPROV] != ERROR_SUCCESS))
        return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    return signer && signer->pChainContext ? signer : nullptr;
}

// The primary signer of the file, while the verification lives; null when the file is not
// signed, its digest does not match, or `expiredToo` is false and the platform refused it.
// An expired signer is read only once the file's digest and its signature were verified.
const CRYPT_PROVIDER_SGNR* VerifiedSigner(const TrustVerification& verification, bool expiredToo) {
    const LONG result = verification.Result();
    if (result != ERROR_SUCCESS && !(expiredToo && result == CERT_E_EXPIRED))
        return nullptr;
    return SignerOfVerifiedSignature(verification);
}

FILETIME Now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// The time at which the signer's certificates must be valid: that of a timestamp whose
// countersignature the platform verified and whose chain passes our rule for time stamping,
// else now. Wine never verifies a countersignature (it takes the time from it unread), so under
// Wine this is always now, and a forged timestamp cannot make an expired certificate pass.
FILETIME SignatureTime(const CRYPT_PROVIDER_SGNR& signer, HCERTSTORE anchors) {
    const FILETIME now = Now();
    if (signer.csCounterSigners == 0 || !signer.pasCounterSigners)
        return now;
    const CRYPT_PROVIDER_SGNR& stamp = signer.pasCounterSigners[0];
    if (stamp.dwError != ERROR_SUCCESS || !stamp.pChainContext ||
        JudgeTimeStampingChain(stamp.pChainContext, anchors, &stamp.sftVerifyAsOf) !=
            ChainRule::Trusted)
        return now;
    return stamp.sftVerifyAsOf;
}

// The DER-encoded subject name of the chain's first certificate.
std::optional<std::vector<BYTE>> SignerSubject(const CERT_CHAIN_CONTEXT* chain) {
    if (!chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
        return std::nullopt;
    const CERT_CONTEXT* certificate = chain->rgpChain[0]->rgpElement[0]->pCertContext;
    if (!certificate || !certificate->pCertInfo)
        return std::nullopt;
    const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    if (!subject.pbData || subject.cbData == 0)
        return std::nullopt;
    // Copied out: the certificate goes away with the chain.
    return std::vector<BYTE>(subject.pbData, subject.pbData + subject.cbData);
}

// A name as a reader sees it, its attributes in their order: "/O=Updater Test/CN=Root CA".
std::wstring NameText(const CERT_NAME_BLOB& name) {
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name.pbData, name.cbData, 0, nullptr,
                             nullptr, &size))
        return {};
    std::vector<BYTE> decoded(size);
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name.pbData, name.cbData, 0, nullptr,
                             decoded.data(), &size))
        return {};
    static const struct {
        const char* oid;
        const wchar_t* label;
    } labels[] = {{szOID_COMMON_NAME, L"CN"},
                  {szOID_ORGANIZATION_NAME, L"O"},
                  {szOID_ORGANIZATIONAL_UNIT_NAME, L"OU"},
                  {szOID_COUNTRY_NAME, L"C"},
                  {szOID_LOCALITY_NAME, L"L"},
                  {szOID_STATE_OR_PROVINCE_NAME, L"ST"},
                  {szOID_RSA_emailAddr, L"emailAddress"}};
    const auto* info = reinterpret_cast<const CERT_NAME_INFO*>(decoded.data());
    std::wstring text;
    for (DWORD i = 0; i < info->cRDN; ++i)
        for (DWORD j = 0; j < info->rgRDN[i].cRDNAttr; ++j) {
            const CERT_RDN_ATTR& attribute = info->rgRDN[i].rgRDNAttr[j];
            std::wstring label(attribute.pszObjId,
                               attribute.pszObjId + std::strlen(attribute.pszObjId));
            for (const auto& known : labels)
                if (std::strcmp(attribute.pszObjId, known.oid) == 0)
                    label = known.label;
            const DWORD length =
                CertRDNValueToStrW(attribute.dwValueType,
                                   const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value), nullptr, 0);
            std::wstring value(length, L'\0');
            CertRDNValueToStrW(attribute.dwValueType,
                               const_cast<CERT_RDN_VALUE_BLOB*>(&attribute.Value), value.data(),
                               length);
            if (!value.empty() && value.back() == L'\0')
                value.pop_back();
            text += L"/" + label + L"=" + value;
        }
    return text;
}

// The subject of whoever signed the running executable, its chain judged as any code's but at
// no time: an updater whose certificate has expired still knows its publisher.
std::optional<std::vector<BYTE>> OwnPublisherSubject(HCERTSTORE anchors) {
    const std::wstring self = RunningProgramPath();
    if (self.empty())
        return std::nullopt;
    TrustVerification verification(self);
    const CRYPT_PROVIDER_SGNR* signer = VerifiedSigner(verification, true);
    if (!signer ||
        JudgeCodeSigningChain(signer->pChainContext, anchors, nullptr) != ChainRule::Trusted)
        return std::nullopt;
    return SignerSubject(signer->pChainContext);
}

} // namespace

bool IsCodeFileName(const std::wstring& fileName) {
    return IsCodeFileLastName(OpenedFileName(fileName));
}

PublisherVerdict MatchOwnPublisher(const CERT_CHAIN_CONTEXT* chain, const FILETIME& at) {
    UniqueCertStore anchors(OpenTrustedRoots());
    const ChainRule rule = JudgeCodeSigningChain(chain, anchors.get(), &at);
    if (rule != ChainRule::Trusted)
        return {PublisherMatch::UntrustedChain, rule};
    const std::optional<std::vector<BYTE>> signer = SignerSubject(chain);
    const std::optional<std::vector<BYTE>> own = OwnPublisherSubject(anchors.get());
    if (!signer)
        return {PublisherMatch::UntrustedChain, ChainRule::NoChain};
    if (!own)
        return {PublisherMatch::UnsignedSelf, rule};
    // Byte for byte: a name that merely contains ours, or differs in one attribute or in letter
    // case, is another publisher.
    return {*signer == *own ? PublisherMatch::Same : PublisherMatch::OtherPublisher, rule};
}

bool IsTrustedCode(const std::wstring& fileName) {
    return CodeTrustProblem(fileName).empty();
}

std::wstring CodeTrustProblem(const std::wstring& fileName) {
    if (!IsCodeFileName(fileName))
        return {};
    PublisherVerdict verdict;
    std::wstring subjectText;
    {
        TrustVerification verification(fileName);
        const CRYPT_PROVIDER_SGNR* signer = VerifiedSigner(verification, false);
        if (signer) {
            UniqueCertStore anchors(OpenTrustedRoots());
            verdict =
                MatchOwnPublisher(signer->pChainContext, SignatureTime(*signer, anchors.get()));
            if (verdict.match == PublisherMatch::Same)
                return {};
            subjectText = NameText(signer->pChainContext->rgpChain[0]
                                       ->rgpElement[0]
                                       ->pCertContext->pCertInfo->Subject);
        }
    }
    if (subjectText.empty()) {
        // Refused by the platform: read again for why, which only a failure pays for.
        const CodeFileSignature found = ReadCodeFileSignature(fileName);
        wchar_t result[16];
        swprintf(result, 16, L"0x%08lX", static_cast<unsigned long>(found.result));
        switch (found.form) {
        case CodeFileSignature::Form::NotSigned:
            return L"not signed";
        case CodeFileSignature::Form::Changed:
            return L"its signature does not verify over the file";
        case CodeFileSignature::Form::BadSignature:
            return std::wstring(L"its signature is refused (") + result + L")";
        case CodeFileSignature::Form::Verified:
            break;
        }
        if (found.rule != ChainRule::Trusted && found.rule != ChainRule::PolicyRefused)
            return std::wstring(L"the signer's certificate is not trusted for code signing: ") +
                   DescribeChainRule(found.rule);
        return std::wstring(L"the platform refuses its signature (") + result + L")";
    }
    switch (verdict.match) {
    case PublisherMatch::UntrustedChain:
        return std::wstring(L"the signer's certificate is not trusted for code signing: ") +
               DescribeChainRule(verdict.rule);
    case PublisherMatch::UnsignedSelf:
        return L"this updater carries no valid signature to compare the signer with";
    case PublisherMatch::OtherPublisher:
    case PublisherMatch::Same:
        break;
    }
    return L"signed by another publisher (" + subjectText + L")";
}

CodeFileSignature ReadCodeFileSignature(const std::wstring& path) {
    CodeFileSignature found;
    TrustVerification verification(path);
    found.result = verification.Result();
    const CRYPT_PROVIDER_SGNR* signer = SignerOfVerifiedSignature(verification);
    if (!signer) {
        switch (static_cast<HRESULT>(found.result)) {
        case TRUST_E_NOSIGNATURE:
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
        case TRUST_E_PROVIDER_UNKNOWN:
            found.form = CodeFileSignature::Form::NotSigned;
            break;
        case TRUST_E_BAD_DIGEST:
            found.form = CodeFileSignature::Form::Changed;
            break;
        default:
            found.form = CodeFileSignature::Form::BadSignature;
        }
        return found;
    }
    found.form = CodeFileSignature::Form::Verified;
    UniqueCertStore anchors(OpenTrustedRoots());
    const FILETIME at = SignatureTime(*signer, anchors.get());
    found.rule = JudgeCodeSigningChain(signer->pChainContext, anchors.get(), &at);
    // The updater takes no file the platform refused, whatever the chain rule says: a reader
    // that judges for it must not either.
    if (found.rule == ChainRule::Trusted && found.result != ERROR_SUCCESS)
        found.rule = ChainRule::PolicyRefused;
    if (const std::optional<std::vector<BYTE>> subject = SignerSubject(signer->pChainContext)) {
        found.subject = *subject;
        const CERT_CONTEXT* certificate =
            signer->pChainContext->rgpChain[0]->rgpElement[0]->pCertContext;
        found.subjectText = NameText(certificate->pCertInfo->Subject);
    }
    return found;
}
