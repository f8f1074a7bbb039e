#include "update/trust/CodeSignature.h"

#include "base/UniqueHandle.h"
#include "update/manifest/AsciiText.h"
#include "update/trust/CodeSigningChain.h"
#include "base/FilePath.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Windows drops trailing dots and spaces from a name when it opens the file, so "x.exe. "
// names x.exe.
std::wstring WithoutTrailingDotsAndSpaces(std::wstring name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    return name;
}

bool HasCodeExtension(const std::wstring& name) {
    const std::wstring opened = WithoutTrailingDotsAndSpaces(name);
    return EndsWithIgnoringAsciiCase<wchar_t>(opened, L".exe") ||
           EndsWithIgnoringAsciiCase<wchar_t>(opened, L".dll");
}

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

// The primary signer of the file, while the verification lives; null when the file is not
// signed, its digest does not match, or `expiredToo` is false and the platform refused it.
// Only the primary signer counts: a nested signature beside it never makes a file pass.
const CRYPT_PROVIDER_SGNR* VerifiedSigner(const TrustVerification& verification, bool expiredToo) {
    const LONG result = verification.Result();
    if (result != ERROR_SUCCESS && !(expiredToo && result == CERT_E_EXPIRED))
        return nullptr;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(verification.State());
    if (!provider)
        return nullptr;
    // An expired signer is read only once the file's digest and its signature were verified.
    if (result != ERROR_SUCCESS &&
        (!provider->padwTrustStepErrors ||
         provider->cdwTrustStepErrors <= TRUSTERROR_STEP_FINAL_SIGPROV ||
         provider->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_OBJPROV] != ERROR_SUCCESS ||
         provider->padwTrustStepErrors[TRUSTERROR_STEP_FINAL_SIGPROV] != ERROR_SUCCESS))
        return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    return signer && signer->pChainContext ? signer : nullptr;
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
    const std::wstring name = OpenedFileName(fileName);
    if (HasCodeExtension(name))
        return true;
    // A stream suffix ("x.exe::$DATA") names the file's own contents as well.
    const size_t colon = name.find(L':');
    return colon != std::wstring::npos && HasCodeExtension(name.substr(0, colon));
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
    if (!IsCodeFileName(fileName))
        return true;
    TrustVerification verification(fileName);
    const CRYPT_PROVIDER_SGNR* signer = VerifiedSigner(verification, false);
    if (!signer)
        return false;
    UniqueCertStore anchors(OpenTrustedRoots());
    const FILETIME at = SignatureTime(*signer, anchors.get());
    return MatchOwnPublisher(signer->pChainContext, at).match == PublisherMatch::Same;
}
