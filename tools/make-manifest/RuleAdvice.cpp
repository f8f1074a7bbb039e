/*
 * Turns a verdict on a certificate chain into advice a publisher can act on. MendChainRule maps a
 * rule to a fixed phrase, and DescribeJudgement joins the rule's own text, the offending
 * certificate and that phrase into one line. An empty phrase means there is nothing to advise, and
 * the separator is then left out.
 */
#include "tools/make-manifest/RuleAdvice.h"

namespace release_tool {

std::string MendChainRule(ChainRule rule) {
    switch (rule) {
    case ChainRule::Trusted:
        return {};
    case ChainRule::NoChain:
        return "sign it again with the publisher's certificate";
    case ChainRule::ChainError:
        return "issue the certificates again as docs/publishing.md shows";
    case ChainRule::UntrustedRoot:
        return "sign with a certificate issued under the root the clients trust, and give every "
               "intermediate certificate with the signature (osslsigncode -certs CHAIN.pem, "
               "make-manifest --chain)";
    case ChainRule::BrokenLink:
        return "give the chain of the signer's own issuers";
    case ChainRule::WeakSignature:
        return "issue the certificate again signed with SHA-256 (openssl ... -sha256)";
    case ChainRule::NotTimeValid:
        return "renew the certificate, keeping its subject, and sign again";
    case ChainRule::NotCa:
        return "issue the CA again with basicConstraints=critical,CA:TRUE";
    case ChainRule::NoCertSignUsage:
        return "issue the CA again with keyUsage=critical,keyCertSign,cRLSign";
    case ChainRule::PathLength:
        return "issue the CA again without the path length limit (or with a larger one), or "
               "sign from a CA nearer the root";
    case ChainRule::WrongUsage:
        return "issue the signing certificate again with extendedKeyUsage=codeSigning (and no "
               "CA above it that names other usages only)";
    case ChainRule::PolicyRefused:
        return "issue the certificates again as docs/publishing.md shows";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a rule added without advice.
    return {};
}

std::string DescribeJudgement(ChainRule rule, const std::string& detail) {
    std::string text = ChainRuleText(rule);
    // With NotTimeValid and the detail "/CN=A" the result is the rule's text, then " (/CN=A)",
    // then ": renew the certificate, keeping its subject, and sign again".
    if (!detail.empty())
        text += " (" + detail + ")";
    const std::string mend = MendChainRule(rule);
    if (!mend.empty())
        text += ": " + mend;
    return text;
}

} // namespace release_tool
