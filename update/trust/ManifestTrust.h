#pragma once
// Whether the check may use a manifest, by its signature (ManifestSignature, SignedData) and the
// install's signature state (SignatureState):
// - a signature comment that is malformed, or a signature that does not verify, is refused;
// - an unsigned manifest is refused once a verified signature was seen by this install, or
//   when the build requires a signature; otherwise it is used as before signatures existed;
// - a signed manifest needs a Serial no lower than the highest accepted (equal is accepted).
// A signed manifest that is accepted is remembered in the state file before it is used; one that
// cannot be remembered so is refused.

#include <optional>
#include <string>

// The build's choice (CMake cache variable UPDATER_REQUIRE_SIGNED_MANIFEST, off by default):
// every manifest must carry a valid signature.
extern const bool kSignedManifestRequired;

struct ManifestTrust {
    bool accepted = false;
    std::wstring problem; // when refused: why, for the log
    // Accepted with a publisher's signature that verified, not as an unsigned manifest.
    bool signedManifest = false;
};

// `serial` is the root's Serial attribute as written; `statePath` the install's state file.
ManifestTrust CheckManifestTrust(const std::string& manifest,
                                 const std::optional<std::string>& serial,
                                 const std::wstring& statePath, bool signatureRequired);
