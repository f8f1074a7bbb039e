#pragma once
// The rows of tests/support/make-hostile-certs.sh: certificates an attacker or a careless
// publisher would sign with, each with our publisher's name unless its row is about the name,
// and the rule that must refuse it: ChainRule::Trusted for a row whose chain is sound and
// whose subject is not the publisher's. Portable: the updater's tests under Wine and the
// release tool's native tests run the same table, so the two cannot judge a row differently.

#include "update/trust/ChainRule.h"

#include <vector>

struct HostileCertificate {
    const char* name;
    ChainRule rule;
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
        {"not-ca-intermediate", ChainRule::NotCa},
        {"no-certsign-intermediate", ChainRule::NoCertSignUsage},
        {"path-length-broken", ChainRule::PathLength},
        {"md5-leaf", ChainRule::WeakSignature},
        {"sha1-leaf", ChainRule::WeakSignature},
        {"sha1-intermediate", ChainRule::WeakSignature},
        {"subject-letter-case", ChainRule::Trusted},
        {"subject-one-more-attribute", ChainRule::Trusted},
    };
    return rows;
}

// Chains of the publisher's name that must pass: the root issuing it through an intermediate.
constexpr char kGoodViaIntermediate[] = "good-via-intermediate";
