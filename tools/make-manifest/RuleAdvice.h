#pragma once
// The chain rule in a publisher's words: what was broken, by which certificate, and how to
// mend it. Portable: no Windows header.

#include "update/trust/ChainRule.h"

#include <string>

namespace release_tool {

// How a publisher mends a chain that breaks the rule, in a phrase; empty for Trusted.
std::string MendChainRule(ChainRule rule);

// The rule's text, the certificate that breaks it (`detail`, when known) in parentheses, and
// how to mend it: "a CA of the chain lacks ... (/O=.../CN=...): issue the CA again with ...".
std::string DescribeJudgement(ChainRule rule, const std::string& detail);

} // namespace release_tool
