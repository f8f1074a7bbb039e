#include "update/CodeSignature.h"

#include "update/FilePath.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <optional>
#include <string>
#include <vector>

namespace {

bool EndsWithAsciiNoCase(const std::wstring& text, const wchar_t* suffix) {
    const size_t length = wcslen(suffix);
    if (text.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = text[text.size() - length + i];
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

// Windows drops trailing dots and spaces from a name when it opens the file, so "x.exe. "
// names x.exe.
std::wstring WithoutTrailingDotsAndSpaces(std::wstring name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    return name;
}

bool HasCodeExtension(const std::wstring& name) {
    const std::wstring opened = WithoutTrailingDotsAndSpaces(name);
    return EndsWithAsciiNoCase(opened, L".exe") || EndsWithAsciiNoCase(opened, L".dll");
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
        // No revocation check and no network retrieval: see "Code signature" in the README.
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

    bool Trusted() const { return result_ == ERROR_SUCCESS; }
    HANDLE State() const { return data_.hWVTStateData; }

private:
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG result_ = -1;
};

// The chain of the certificate that signed the file, while the verification lives; null when
// the signature does not verify.
const CERT_CHAIN_CONTEXT* VerifiedSignerChain(const TrustVerification& verification) {
    if (!verification.Trusted())
        return nullptr;
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(verification.State());
    if (!provider)
        return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    return signer ? signer->pChainContext : nullptr;
}

// The DER-encoded subject name of the chain's first certificate, when the chain passes the
// Authenticode chain policy. Wine's WinVerifyTrust passes a signature whose chain ends at an
// untrusted self-signed root, which anyone can make with our subject; the chain policy does not.
std::optional<std::vector<BYTE>> TrustedSubject(const CERT_CHAIN_CONTEXT* chain) {
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!chain ||
        !CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &policy,
                                          &status) ||
        status.dwError != ERROR_SUCCESS)
        return std::nullopt;
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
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

std::wstring RunningExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The subject of whoever signed the running executable, verified as any code is.
std::optional<std::vector<BYTE>> OwnPublisherSubject() {
    const std::wstring self = RunningExecutablePath();
    if (self.empty())
        return std::nullopt;
    TrustVerification verification(self);
    return TrustedSubject(VerifiedSignerChain(verification));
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

PublisherMatch MatchOwnPublisher(const CERT_CHAIN_CONTEXT* chain) {
    const std::optional<std::vector<BYTE>> signer = TrustedSubject(chain);
    if (!signer)
        return PublisherMatch::UntrustedChain;
    const std::optional<std::vector<BYTE>> own = OwnPublisherSubject();
    if (!own)
        return PublisherMatch::UnsignedSelf;
    // Byte for byte: a name that merely contains ours, or differs in one attribute, is another
    // publisher.
    return *signer == *own ? PublisherMatch::Same : PublisherMatch::OtherPublisher;
}

bool IsTrustedCode(const std::wstring& fileName) {
    if (!IsCodeFileName(fileName))
        return true;
    TrustVerification verification(fileName);
    return MatchOwnPublisher(VerifiedSignerChain(verification)) == PublisherMatch::Same;
}
