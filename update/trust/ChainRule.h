#pragma once
// The rules of a code signer's certificate chain, named so that the updater and the release
// tool give one answer in the same words. Portable: no Windows header; the updater judges a
// chain with CryptoAPI (CodeSigningChain.h), the native release tool with OpenSSL.

// The first rule a chain breaks, in the order they are checked.
enum class ChainRule {
    Trusted,
    NoChain,         // no chain, or not exactly one simple chain
    ChainError,      // the chain engine marked an error (other than unknown revocation)
    UntrustedRoot,   // it does not end in a self-signed certificate of the trusted roots
    BrokenLink,      // a certificate is not issued and signed by the next one up
    WeakSignature,   // a certificate below the root is signed with MD5, SHA-1 or the unknown
    NotTimeValid,    // a certificate is expired or not yet valid at the time of the check
    NotCa,           // a certificate above the leaf is no CA by its basic constraints
    NoCertSignUsage, // a CA without the certificate signing key usage
    PathLength,      // a CA's path length constraint is broken
    WrongUsage,      // the leaf (or a CA that names usages) lacks the usage asked for
    PolicyRefused,   // the platform's Authenticode chain policy refused the chain
};

// What the rule means, in ASCII, for a log record or a report ("the chain does not end in a
// trusted root", ...).
const char* ChainRuleText(ChainRule rule);
