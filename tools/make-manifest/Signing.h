#pragma once
// The release tool's side of the manifest signature, with OpenSSL (native build only): signs the
// manifest's bytes the way the updater accepts them (a detached CMS SignedData, SHA-256, no
// signed attributes, the chain's certificates inside), and verifies a signed manifest by the
// updater's rules against a root given by the publisher.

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

// Nothing, with every problem in `problems`, for a file that cannot be read, a key that does
// not belong to the certificate, a certificate without the code-signing use or outside its
// validity period.
SigningIdentityPtr LoadSigningIdentity(const SigningFiles& files,
                                       std::vector<std::string>& problems);

// The DER of the SignedData over `content`, or nothing with the problem in `problem`.
std::optional<std::string> SignManifestBytes(const std::string& content,
                                             const SigningIdentity& identity, std::string& problem);

struct SignatureVerdict {
    bool valid = false;
    std::string problem; // when not valid
    std::string signer;  // the signer's subject, when it could be read
};

// Checks the SignedData over `content` as the updater does: one signer, a SHA-2 digest, no
// signed attributes, a signature over exactly these bytes, a signer certificate for code
// signing. With a root (PEM), also that the signer's chain, built from the certificates the
// signature carries, leads to it; without one the chain is not judged.
SignatureVerdict VerifyManifestSignature(const std::string& content, const std::string& der,
                                         const std::optional<std::string>& trustedRoot);
