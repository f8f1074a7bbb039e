#pragma once
// The code signature test applied to every file the updater is about to install or start: an
// executable or library must carry a valid Authenticode signature by the same publisher that
// signed the running updater. The manifest's signature is held to the same publisher rule.

#include <windows.h>
#include <wincrypt.h>

#include "base/Outcome.h"
#include "update/trust/CodeSigningChain.h"

#include <string>
#include <vector>

// True for a name that is not an executable or library. The name judged is the one Windows
// opens: the last name of the full path (GetFullPathNameW, so "." segments and trailing
// separators do not hide it), trailing dots and blanks and a stream suffix removed, ending in
// ".exe" or ".dll", letter case ignored. Otherwise true only when the file's signature verifies
// and its signing certificate has exactly the subject name of the certificate that signed the
// running executable; false when either is missing or does not verify.
bool IsTrustedCode(const std::wstring& fileName);

// The test with its reason, from one verification: done, or Untrusted in the words of a log
// record ("not signed", "signed by another publisher (O is "..." where ours is "...";
// /O=.../CN=...)", the chain rule broken, ...). IsTrustedCode is its face.
Outcome JudgeCode(const std::wstring& fileName);

// Whether IsTrustedCode checks a signature for this name.
bool IsCodeFileName(const std::wstring& fileName);

// The publisher rule, shared by code, the manifest's signature and the hand-off: the signer's
// chain passes JudgeCodeSigningChain to the machine's trusted roots with every certificate valid
// at `at`, and its first certificate has exactly the DER-encoded subject name of the certificate
// that signed the running executable, whose own chain must pass the same rule (at no time).
enum class PublisherMatch {
    Same,
    UntrustedChain, // `rule` says why
    UnsignedSelf,   // the running executable carries no valid signature to compare with
    OtherPublisher, // `signer` and `difference` say who and how
};
struct PublisherVerdict {
    PublisherMatch match = PublisherMatch::UntrustedChain;
    ChainRule rule = ChainRule::NoChain;
    std::wstring signer;     // "/O=.../CN=..." (NameText)
    std::wstring difference; // how the signer's subject differs from ours (DescribeNameDifference)
};
PublisherVerdict MatchOwnPublisher(const CERT_CHAIN_CONTEXT* chain, const FILETIME& at);

// Why the verdict refuses, in the words of a log record; empty for Same. Another publisher is
// `other` followed by " (<difference>; <signer>)".
std::wstring DescribePublisherVerdict(const PublisherVerdict& verdict, const wchar_t* other);

// The code signature test of one file as the release tool applies it, before any updater runs
// it: what the platform made of the file's digest and signature, and the primary signer's chain
// judged by JudgeCodeSigningChain against the machine's trusted roots at the time of the
// signature; a chain the rule trusts but the platform refused is PolicyRefused, as the updater
// refuses it. Comparing the signer with the publisher's is left to the caller.
struct CodeFileSignature {
    enum class Form { Verified, NotSigned, Changed, BadSignature };
    Form form = Form::NotSigned;
    LONG result = 0; // WinVerifyTrust's answer
    ChainRule rule = ChainRule::NoChain;
    std::vector<BYTE> subject; // the DER of the signer's subject name
    std::wstring subjectText;  // "/O=.../CN=..." (NameText)
};
CodeFileSignature ReadCodeFileSignature(const std::wstring& path);
