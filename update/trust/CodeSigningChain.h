#pragma once
// Whether a signer's certificate chain leads to a trusted root for code signing, decided by our
// own reading of every certificate in it. The platform's chain policy is asked too, but never
// trusted alone: Wine 8's policies return success for a chain that stops short of any root
// (CERT_TRUST_IS_PARTIAL_CHAIN), so a certificate with our publisher's name from any CA would
// pass. One rule for the code test, the manifest's signature and the hand-off alike.

#include <windows.h>
#include <wincrypt.h>

#include "update/trust/ChainRule.h"

#include <string>

// `anchors`: the trusted roots (the machine's Root store for the updater). `at`: the time at
// which every certificate must be valid; null tests no validity, for reading the running
// updater's own signer, so that an expired certificate never locks an install out of its next
// update.
ChainRule JudgeCodeSigningChain(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors,
                                const FILETIME* at);

// The same rule for the chain of a timestamp's countersigner, with the time stamping usage.
ChainRule JudgeTimeStampingChain(const CERT_CHAIN_CONTEXT* chain, HCERTSTORE anchors,
                                 const FILETIME* at);

// What the rule means, for a log record: ChainRuleText in wide characters.
std::wstring DescribeChainRule(ChainRule rule);

// The machine's trusted root store, read-only; null when it cannot be opened.
HCERTSTORE OpenTrustedRoots();
