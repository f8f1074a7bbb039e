#pragma once
// The code signature test of the updater, applied by the release tool to a release's programs
// and libraries before clients see them: a valid Authenticode signature over the file's image
// digest, a signer's chain that passes the updater's chain rule (update/trust/ChainRule.h) to
// the roots given with --trust, and the signer's subject, which the check compares with the
// publisher's. Natively with OpenSSL and our own reading of the image; in the Windows build with
// the updater's own code over CryptoAPI.

#include "update/trust/ChainRule.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace release_tool {

// Whether the chains are judged against the machine's trusted roots, as an updater on this
// machine would: the Windows build, which takes no --trust.
#ifdef _WIN32
constexpr bool kMachineRoots = true;
#else
constexpr bool kMachineRoots = false;
#endif

// The roots of --trust ROOT.pem: the certificates a client's machine trusts.
struct TrustAnchors;
struct TrustAnchorsDeleter {
    void operator()(TrustAnchors* anchors) const;
};
using TrustAnchorsPtr = std::unique_ptr<TrustAnchors, TrustAnchorsDeleter>;

// Nothing, with the problem in `problem`, when the file holds no certificate.
TrustAnchorsPtr LoadTrustAnchors(const std::string& pemFile, std::string& problem);

struct CodeVerdict;
struct ImageSignature;

struct CodeVerdict {
    enum class Form {
        Verified,    // the signature verifies over the file; `rule` judges its chain
        NotImage,    // not a PE image, so it cannot carry a signature
        NotSigned,   // no signature
        BadForm,     // a signature the platform cannot read
        Changed,     // the image digest is not the one signed: the file changed
        BadSignature // the signature itself does not verify
    };
    Form form = Form::NotSigned;
    std::string problem; // for every form but Verified: what was found
    ChainRule rule = ChainRule::NoChain;
    std::string ruleDetail;        // the certificate that breaks the rule, or OpenSSL's words
    bool rootMissing = false;      // without anchors: the chain stopped short of a root
    bool selfSigned = false;       // the signer issued itself
    std::string signer, signerDer; // the signer's subject as text and as DER
};

// The file's signature as the updater's code signature test reads it, its chain judged at
// `now` against `anchors` (or, when null, by every rule that needs no root; in the Windows
// build always against the machine's trusted roots, at the time of a verified timestamp).
CodeVerdict VerifyCodeFile(const std::filesystem::path& file, const TrustAnchors* anchors,
                           std::time_t now);

// A verdict of a form other than Verified, with what was found.
CodeVerdict FailedVerdict(CodeVerdict::Form form, std::string problem);
// Reads the file's signature table, shared by both builds' VerifyCodeFile: false, with
// `failure` set, when the file holds no signature to verify.
bool ReadSignedImage(const std::filesystem::path& path, ImageSignature& image,
                     CodeVerdict& failure);

} // namespace release_tool
