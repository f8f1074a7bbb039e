#pragma once
// Where the publisher's signature travels inside a manifest, so that the release tool and every
// updater agree on it: a comment that is the last node of the document (white space may follow)
// whose text, blanks around it removed, is "signature:", one or more blanks, and the DER of a
// detached CMS SignedData in base64 (RFC 4648, padded; line breaks allowed). It signs every byte
// of the file before the comment's "<!--". An older updater ignores it, as it ignores every
// comment. Portable: no Windows header, so the release tool and the fuzzer build it too.
//
// The comment is found in the text, not in the parsed document, so that the signed bytes are
// exactly what the publisher's tool wrote: after them come only the comment and white space.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct ManifestSignature {
    enum class Form {
        None,      // no comment with a signature's text anywhere
        Malformed, // such a comment, but not in the form above; never accepted
        Present,   // a signature in the form above; `der` and `signedLength` are set
    };
    Form form = Form::None;
    std::string problem;          // for Malformed: what is wrong, for the log
    std::size_t signedLength = 0; // bytes of the manifest that the signature covers
    std::string der;              // the SignedData
};

ManifestSignature FindManifestSignature(const std::string& manifest);

// The comment for a SignedData, its base64 in lines of 64 characters, ended by a line break:
// appended to the signed bytes it makes the signed manifest.
std::string MakeSignatureComment(const std::string& der);

// RFC 4648 base64 with padding; the decoder skips CR and LF and refuses anything else that is
// not of the alphabet, a misplaced "=" and bits left over after the last byte.
std::string EncodeBase64(const std::string& bytes);
std::optional<std::string> DecodeBase64(const std::string& text);
