#pragma once
// The rows of tests/support/make-hostile-certs.sh: certificates an attacker or a careless
// publisher would sign with, each with our publisher's name unless its row is about the name,
// and the rule that must refuse it: ChainRule::Trusted for a row whose chain is sound and
// whose subject is not the publisher's. Portable: the updater's tests under Wine and the
// release tool's native tests run the same table, so the two cannot judge a row differently.

#include "update/trust/ChainRule.h"

#include <string>
#include <vector>

struct HostileCertificate {
    const char* name;
    ChainRule rule;
    // For a row of another subject: how it differs from ours (DescribeNameDifference).
    const char* difference = nullptr;
};

inline const std::vector<HostileCertificate>& HostileCertificates() {
    static const std::vector<HostileCertificate> rows = {
        {"unknown-ca-absent", ChainRule::UntrustedRoot},
        {"unknown-ca-carried", ChainRule::UntrustedRoot},
        {"self-signed", ChainRule::UntrustedRoot},
        {"expired-leaf", ChainRule::NotTimeValid},
        {"future-leaf", ChainRule::NotTimeValid},
        {"expired-intermediate", ChainRule::NotTimeValid},
        {"server-auth-leaf", ChainRule::WrongUsage},
        {"no-eku-leaf", ChainRule::WrongUsage},
        {"any-eku-leaf", ChainRule::WrongUsage},
        {"not-ca-intermediate", ChainRule::NotCa},
        {"no-certsign-intermediate", ChainRule::NoCertSignUsage},
        {"path-length-broken", ChainRule::PathLength},
        {"md5-leaf", ChainRule::WeakSignature},
        {"sha1-leaf", ChainRule::WeakSignature},
        {"sha1-intermediate", ChainRule::WeakSignature},
        {"subject-letter-case", ChainRule::Trusted,
         "O is \"updater test publisher\" where ours is \"Updater Test Publisher\""},
        {"subject-one-more-attribute", ChainRule::Trusted,
         "one attribute more than ours: OU=Releases"},
        {"subject-printable-string", ChainRule::Trusted,
         "O: same text, PrintableString where ours is UTF8String"},
        {"subject-nul", ChainRule::Trusted,
         "CN is \"Updater Test Publisher\\x00more\" where ours is \"Updater Test Publisher\""},
    };
    return rows;
}

// A row's difference as the release tool says it: of "the publisher's" name, not "ours".
inline std::string DifferenceFromThePublisher(const HostileCertificate& row) {
    std::string text = row.difference ? row.difference : "";
    for (std::size_t at = 0; (at = text.find(" ours", at)) != std::string::npos;)
        text.replace(at, 5, " the publisher's");
    return text;
}

// Chains of the publisher's name that must pass: the root issuing it through an intermediate,
// and through an intermediate that names any usage (which limits none below it).
constexpr char kGoodViaIntermediate[] = "good-via-intermediate";
inline const std::vector<const char*>& SoundCertificates() {
    static const std::vector<const char*> rows = {kGoodViaIntermediate, "good-via-any-eku-ca"};
    return rows;
}
