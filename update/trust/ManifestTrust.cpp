#include "update/trust/ManifestTrust.h"

#include "base/Log.h"
#include "update/manifest/ManifestSignature.h"
#include "update/manifest/OwnFiles.h"
#include "update/trust/SignedData.h"

#include <string_view>

#ifndef UPDATER_REQUIRE_SIGNED_MANIFEST
#define UPDATER_REQUIRE_SIGNED_MANIFEST 0
#endif

const bool kSignedManifestRequired = UPDATER_REQUIRE_SIGNED_MANIFEST != 0;

namespace {

ManifestTrust Refused(std::wstring problem) {
    ManifestTrust refused;
    refused.problem = std::move(problem);
    return refused;
}

std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

} // namespace

ManifestTrust CheckManifestTrust(const std::string& manifest,
                                 const std::optional<std::string>& serial,
                                 const std::wstring& statePath, bool signatureRequired) {
    std::optional<SignatureState> loaded = LoadSignatureState(statePath);
    if (!loaded)
        WriteLogFormat(LOG_ERROR, L"Signature state unreadable, a signature is required : %s",
                       statePath.c_str());
    // A state that cannot be read is taken as one that has seen a signature, so that damaging
    // the file does not turn the check off.
    const SignatureState state = loaded ? *loaded : SignatureState{true, std::nullopt};

    const ManifestSignature signature = FindManifestSignature(manifest);
    if (signature.form == ManifestSignature::Form::Malformed)
        return Refused(L"malformed signature: " + Widen(signature.problem));
    if (signature.form == ManifestSignature::Form::None) {
        if (signatureRequired)
            return Refused(L"not signed, and this updater requires a signature");
        if (state.signatureSeen)
            return Refused(L"not signed, and this install has accepted a signed manifest before");
        ManifestTrust unsignedManifest;
        unsignedManifest.accepted = true;
        return unsignedManifest;
    }

    const SignedDataCheck check = CheckPublisherSignedData(
        std::string_view(manifest).substr(0, signature.signedLength), signature.der);
    if (!check.valid)
        return Refused(L"bad signature: " + check.problem);
    const std::optional<std::uint64_t> number = serial ? ReadManifestSerial(*serial) : std::nullopt;
    if (!number)
        return Refused(L"signed, but without a Serial of decimal digits on its root");
    if (state.serial && *number < *state.serial)
        return Refused(L"Serial " + std::to_wstring(*number) + L" is lower than " +
                       std::to_wstring(*state.serial) +
                       L", the highest accepted before, on any channel: nothing is installed "
                       L"until a release passes it");
    ManifestTrust accepted;
    accepted.accepted = true;
    accepted.signedManifest = true;
    accepted.serial = *number;
    accepted.state = state;
    accepted.stateRead = loaded.has_value();
    return accepted;
}

ManifestTrust RememberManifest(const ManifestTrust& trust, const std::wstring& statePath,
                               bool offered) {
    if (!trust.accepted || !trust.signedManifest)
        return trust;
    // Used without being remembered, the manifest would leave the install open to an older
    // signed one, or an unsigned one, next time: a state that cannot be written (a folder in its
    // place, a file held without sharing) refuses it this time instead.
    const SignatureState seen{true, offered ? std::optional<std::uint64_t>(trust.serial)
                                            : trust.state.serial};
    if (!trust.stateRead || !(seen == trust.state)) {
        if (!SaveSignatureState(statePath, seen)) {
            WriteLogFormat(LOG_ERROR, L"Cannot write the signature state : %s", statePath.c_str());
            return Refused(L"signed, but the signature state cannot be written to remember it");
        }
    }
    return trust;
}
