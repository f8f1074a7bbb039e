#pragma once
// The updater's chain rule (update/trust/CodeSigningChain.h) read with OpenSSL, for the native
// release tool: the same rules in the same order, so that a chain gets the same ChainRule from
// both. OpenSSL's own verification (X509_verify_cert against the trusted roots) is asked last,
// in the place of the platform's chain engine and policy. Native build only.

#include "update/trust/ChainRule.h"

#include <openssl/x509.h>

#include <ctime>
#include <string>
#include <vector>

struct ChainJudgement {
    ChainRule rule = ChainRule::NoChain;
    // The certificate that breaks the rule, as a reader sees its subject; the OpenSSL error for
    // ChainError.
    std::string detail;
    // Without trusted roots: whether the chain ended short of a self-signed certificate, so
    // that the rules of its root could not be applied.
    bool rootMissing = false;
    bool selfSigned = false; // the signer issued itself
};

// The chain of `signer` as Windows builds it: each certificate's issuer is the first of the
// trusted roots, then of the certificates the signature carries, whose subject has exactly the
// DER of its issuer name and whose key verifies its signature, up to a self-signed one.
// `anchors` null: no root is trusted, and the rules are applied to what can be judged without
// one (every rule but the root's own when the chain stops short of a self-signed certificate).
// Every certificate must be valid at `now`.
ChainJudgement JudgeCodeSigningChain(X509* signer, STACK_OF(X509) * carried,
                                     STACK_OF(X509) * anchors, std::time_t now);
