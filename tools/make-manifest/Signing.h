#pragma once
// The release tool's side of the manifest signature, with OpenSSL (native build only): signs the
// manifest's bytes the way the updater accepts them (a detached CMS SignedData, SHA-256, no
// signed attributes, the chain's certificates inside), and verifies a signed manifest by the
// updater's rules against a root given by the publisher.

#include "update/trust/ChainRule.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SigningFiles {
    std::string certificate; // PEM files
    std::string key;
    std::optional<std::string> chain;
};

// A certificate with its key and chain, loaded and checked before anything is hashed.
struct SigningIdentity;
struct SigningIdentityDeleter {
    void operator()(SigningIdentity* identity) const;
};
using SigningIdentityPtr = std::unique_ptr<SigningIdentity, SigningIdentityDeleter>;

namespace release_tool {
struct TrustAnchors;
}

// Nothing, with every problem in `problems`, for a file that cannot be read, a key that does
// not belong to the certificate, or a certificate the updater would refuse: its chain, from
// the certificates the signature will carry, breaks the updater's chain rule (to the roots of
// `anchors`, or as far as it can be judged without them), or it is self-signed and no root is
// given. What could not be judged without roots goes to `notes`.
SigningIdentityPtr LoadSigningIdentity(const SigningFiles& files,
                                       const release_tool::TrustAnchors* anchors,
                                       std::vector<std::string>& problems,
                                       std::vector<std::string>& notes);

// The signer's subject, as a reader sees it and as DER.
std::string SignerSubject(const SigningIdentity& identity);
std::string SignerSubjectDer(const SigningIdentity& identity);

// The DER of the SignedData over `content`, or nothing with the problem in `problem`.
std::optional<std::string> SignManifestBytes(const std::string& content,
                                             const SigningIdentity& identity, std::string& problem);

struct SignatureVerdict {
    bool valid = false;
    std::string problem;   // when not valid
    std::string signer;    // the signer's subject, when it could be read
    std::string signerDer; // and its DER
    ChainRule rule = ChainRule::NoChain;
    bool selfSigned = false; // the signer issued itself
};

// Checks the SignedData over `content` as the updater does: one signer, a SHA-2 digest, no
// signed attributes, a signature over exactly these bytes, a signer's chain, from the
// certificates the signature carries, that passes the updater's chain rule to the roots of
// `anchors` (without them, by every rule that needs no root).
SignatureVerdict VerifyManifestSignature(const std::string& content, const std::string& der,
                                         const release_tool::TrustAnchors* anchors);
