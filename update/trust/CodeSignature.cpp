#include "update/trust/CodeSignature.h"

#include "update/trust/TrustHandles.h"
#include "base/FilePath.h"
#include "base/Utf8.h"
#include "update/manifest/CodeFileName.h"
#include "update/trust/CodeSigningChain.h"
#include "update/trust/NameDifference.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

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

// The primary signer of the running updater, while the verification lives; null when it is not
// signed, its digest does not match, or the platform refused it for anything but an expired
// certificate. An expired signer is read only once the digest and the signature were verified.
const CRYPT_PROVIDER_SGNR* OwnSigner(const TrustVerification& verification) {
    const LONG result = verification.Result();
    if (result != ERROR_SUCCESS && result != CERT_E_EXPIRED)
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

std::string_view Bytes(const std::vector<BYTE>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A name as a reader sees it, its attributes in their order: "/O=Updater Test/CN=Root CA", with
// what does not print escaped (NameText).
std::wstring NameTextOf(const std::vector<BYTE>& der) {
    return WideFromUtf8(NameText(Bytes(der)));
}

CodeFileSignature::Form FormOfRefusal(LONG result) {
    switch (static_cast<HRESULT>(result)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
        return CodeFileSignature::Form::NotSigned;
    case TRUST_E_BAD_DIGEST:
        return CodeFileSignature::Form::Changed;
    default:
        return CodeFileSignature::Form::BadSignature;
    }
}

std::wstring ResultText(LONG result) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// The subject of whoever signed the running executable, its chain judged as any code's but at
// no time: an updater whose certificate has expired still knows its publisher.
std::optional<std::vector<BYTE>> OwnPublisherSubject(HCERTSTORE anchors) {
    const std::wstring self = RunningProgramPath();
    if (self.empty())
        return std::nullopt;
    TrustVerification verification(self);
    const CRYPT_PROVIDER_SGNR* signer = OwnSigner(verification);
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
    PublisherVerdict verdict;
    verdict.rule = JudgeCodeSigningChain(chain, anchors.get(), &at);
    if (verdict.rule != ChainRule::Trusted)
        return verdict;
    const std::optional<std::vector<BYTE>> signer = SignerSubject(chain);
    if (!signer) {
        verdict.rule = ChainRule::NoChain;
        return verdict;
    }
    const std::optional<std::vector<BYTE>> own = OwnPublisherSubject(anchors.get());
    if (!own) {
        verdict.match = PublisherMatch::UnsignedSelf;
        return verdict;
    }
    // Byte for byte: a name that merely contains ours, or differs in one attribute, in letter
    // case or only in a string type, is another publisher.
    if (*signer == *own) {
        verdict.match = PublisherMatch::Same;
        return verdict;
    }
    verdict.match = PublisherMatch::OtherPublisher;
    verdict.signer = NameTextOf(*signer);
    verdict.difference = WideFromUtf8(DescribeNameDifference(Bytes(*own), Bytes(*signer)));
    return verdict;
}

std::wstring DescribePublisherVerdict(const PublisherVerdict& verdict, const wchar_t* other) {
    switch (verdict.match) {
    case PublisherMatch::Same:
        return {};
    case PublisherMatch::UntrustedChain:
        return L"the signer's certificate is not trusted for code signing: " +
               DescribeChainRule(verdict.rule);
    case PublisherMatch::UnsignedSelf:
        return L"this updater carries no valid signature to compare the signer with";
    case PublisherMatch::OtherPublisher:
        break;
    }
    // How first: a record is cut at its end, and the subject can be long.
    return other + (L" (" + verdict.difference + L"; " + verdict.signer + L")");
}

bool IsTrustedCode(const std::wstring& fileName) {
    return JudgeCode(fileName).ok();
}

Outcome JudgeCode(const std::wstring& fileName) {
    if (!IsCodeFileName(fileName))
        return {};
    const auto untrusted = [](std::wstring reason) {
        return Outcome(Failure::Untrusted, 0, std::move(reason));
    };
    // One verification gives the verdict and its reason: the signer is read also when the
    // platform refused the file, so that the record names the rule the chain breaks.
    TrustVerification verification(fileName);
    const LONG result = verification.Result();
    const CRYPT_PROVIDER_SGNR* signer = SignerOfVerifiedSignature(verification);
    if (!signer) {
        switch (FormOfRefusal(result)) {
        case CodeFileSignature::Form::NotSigned:
            return untrusted(L"not signed");
        case CodeFileSignature::Form::Changed:
            return untrusted(L"its signature does not verify over the file");
        default:
            return untrusted(L"its signature is refused (" + ResultText(result) + L")");
        }
    }
    UniqueCertStore anchors(OpenTrustedRoots());
    const PublisherVerdict verdict =
        MatchOwnPublisher(signer->pChainContext, SignatureTime(*signer, anchors.get()));
    // The updater takes no file the platform refused, whatever our own rule says; a chain that
    // breaks the rule is named as such.
    if (result != ERROR_SUCCESS && (verdict.match != PublisherMatch::UntrustedChain ||
                                    verdict.rule == ChainRule::PolicyRefused))
        return untrusted(L"the platform refuses its signature (" + ResultText(result) + L")");
    if (verdict.match == PublisherMatch::Same)
        return {};
    return untrusted(DescribePublisherVerdict(verdict, L"signed by another publisher"));
}

CodeFileSignature ReadCodeFileSignature(const std::wstring& path) {
    CodeFileSignature found;
    TrustVerification verification(path);
    found.result = verification.Result();
    const CRYPT_PROVIDER_SGNR* signer = SignerOfVerifiedSignature(verification);
    if (!signer) {
        found.form = FormOfRefusal(found.result);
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
        found.subjectText = NameTextOf(*subject);
    }
    return found;
}
