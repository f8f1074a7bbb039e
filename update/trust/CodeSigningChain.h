#pragma once
// Whether a signer's certificate chain leads to a trusted root for code signing, decided by our
// own reading of every certificate in it. The platform's chain policy is asked too, but never
// trusted alone: Wine 8's policies return success for a chain that stops short of any root
// (CERT_TRUST_IS_PARTIAL_CHAIN), so a certificate with our publisher's name from any CA would
// pass. One rule for the code test, the manifest's signature and the hand-off alike.

#include <windows.h>
#include <wincrypt.h>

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

// `anchors`: the trusted roots (the machine's Root store for the updater). `at`: the time at
// which every certificate must be valid; null tests no validity, for reading the running
// updater's own signer, so that an expired certificate never locks an install out of its next
// update.
ChainRule JudgeCodeSigningChain(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors,
                                const FILETIME* at);

// The same rule for the chain of a timestamp's countersigner, with the time stamping usage.
ChainRule JudgeTimeStampingChain(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors,
                                 const FILETIME* at);

// What the rule means, for a log record ("the root is not trusted", ...).
const wchar_t* DescribeChainRule(ChainRule rule);

// The machine's trusted root store, read-only; null when it cannot be opened.
HCERTSTORE OpenTrustedRoots();
