#pragma once
// Whether the check may use a manifest, by its signature (ManifestSignature, SignedData) and the
// install's signature state (SignatureState):
// - a signature comment that is malformed, or a signature that does not verify, is refused;
// - an unsigned manifest is refused once a verified signature was seen by this install, or
//   when the build requires a signature; otherwise it is used as before signatures existed;
// - a signed manifest needs a Serial no lower than the highest accepted (equal is accepted).
// The state belongs to the install, whatever channel it follows: the Serials of every channel
// are one sequence. A signed manifest that is accepted is remembered in the state file
// (RememberManifest) before it is used; one that cannot be remembered so is refused.

#include "update/trust/SignatureState.h"

#include <cstdint>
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
    // For a signed manifest that is accepted: its Serial, and the state it was judged by (a
    // state that cannot be read counts as one that has seen a signature) and whether that state
    // was read, for RememberManifest.
    std::uint64_t serial = 0;
    SignatureState state;
    bool stateRead = false;
};

// `serial` is the root's Serial attribute as written; `statePath` the install's state file.
// Writes nothing.
ManifestTrust CheckManifestTrust(const std::string& manifest,
                                 const std::optional<std::string>& serial,
                                 const std::wstring& statePath, bool signatureRequired);

// Remembers a manifest that CheckManifestTrust accepted, before it is used: for a signed one,
// that a signature was seen and, when the release is offered to this install (a staged rollout
// may not offer it yet), its Serial; without the Serial the same release is taken once it is
// offered. An unsigned manifest changes nothing. Returns the trust, refused with the reason
// when the state cannot be written.
ManifestTrust RememberManifest(const ManifestTrust& trust, const std::wstring& statePath,
                               bool offered);
