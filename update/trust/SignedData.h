#pragma once
// Verifies a detached CMS SignedData over some bytes as the publisher's signature: one signer,
// a SHA-2 digest, no signed attributes, a signature that verifies over exactly those bytes, and
// a signer that passes the publisher rule of the code signature test (MatchOwnPublisher).
//
// Signed attributes are refused: Wine's CryptVerifyDetachedMessageSignature checks a signature
// over the attributes but never compares their message digest with the content, so a signature
// with attributes would pass over changed bytes. Without them the signature covers the content
// itself. Sign with "openssl cms -sign -binary -noattr" (make-manifest --sign does).

#include <string>
#include <string_view>

struct SignedDataCheck {
    bool valid = false;
    std::wstring problem; // when not valid: why, for the log
};

SignedDataCheck CheckPublisherSignedData(std::string_view content, const std::string& der);
