#pragma once
// The install's memory of the manifest signatures it has accepted, kept in Bin\SignatureState.dat
// (kSignatureStatePath): whether a verified signature was seen, after which an unsigned manifest
// is refused, and the highest Serial accepted, below which a signed manifest is refused. Text
// lines "SignatureSeen=0|1" and "Serial=N" (the second only once a serial was accepted), each
// ended by CR LF. Written whole to a temporary file, flushed, and moved over the old one, so a
// reader finds the old state or the new one, never a part.

#include <cstdint>
#include <optional>
#include <string>

struct SignatureState {
    bool signatureSeen = false;
    std::optional<std::uint64_t> serial;

    bool operator==(const SignatureState& other) const {
        return signatureSeen == other.signatureSeen && serial == other.serial;
    }
};

std::string FormatSignatureState(const SignatureState& state);
// Nothing when the text is not what FormatSignatureState writes.
std::optional<SignatureState> ParseSignatureState(const std::string& text);

// The state file of the install folder (with its trailing backslash).
std::wstring SignatureStateFile(const std::wstring& installDir);

// A missing file is the state of an install that has seen no signature; a file that cannot be
// read or is not in the form above gives nothing.
std::optional<SignatureState> LoadSignatureState(const std::wstring& path);
bool SaveSignatureState(const std::wstring& path, const SignatureState& state);

// Whether a manifest path opens the install's existing state file under a spelling that
// NamesSignatureState does not know: a short name, or a letter that Windows folds to an ASCII
// one. Only a path of two segments that could be such spellings is opened to compare the
// files, so the check of a large install opens nothing more.
bool IsSignatureStateAlias(const std::wstring& relativePath, const std::wstring& installDir);
