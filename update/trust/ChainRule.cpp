/*
 * Maps each chain rule to a fixed ASCII sentence through a single switch, without judging a chain
 * itself.
 */
#include "update/trust/ChainRule.h"

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* ChainRuleText(ChainRule rule) {
    // Every enumerator has its case and there is no default, so a compiler that checks enum
    // switches can warn when a new rule lacks its text.
    switch (rule) {
    case ChainRule::Trusted:
        return "the chain is trusted";
    case ChainRule::NoChain:
        return "the signer's certificate chain cannot be read";
    case ChainRule::ChainError:
        return "the certificate chain has an error";
    case ChainRule::UntrustedRoot:
        return "the chain does not end in a trusted root";
    case ChainRule::BrokenLink:
        return "a certificate of the chain is not signed by the next one";
    case ChainRule::WeakSignature:
        return "a certificate of the chain is signed with MD5, SHA-1 or an unknown algorithm";
    case ChainRule::NotTimeValid:
        return "a certificate of the chain is expired or not yet valid";
    case ChainRule::NotCa:
        return "a certificate above the signer's is not a CA";
    case ChainRule::NoCertSignUsage:
        return "a CA of the chain lacks the certificate signing key usage";
    case ChainRule::PathLength:
        return "a CA's path length constraint is broken";
    case ChainRule::WrongUsage:
        return "the signer's certificate is not for code signing";
    case ChainRule::PolicyRefused:
        return "the chain policy refuses the chain";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it reads
    // as a refusal.
    return "the chain is refused";
}
