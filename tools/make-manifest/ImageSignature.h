#pragma once
// Where an Authenticode signature lies in a Windows program or library (a PE image), what its
// image digest covers, and the digest the signature carries. Our own reading of the PE format,
// portable: no Windows header, no OpenSSL.
//
// The image digest is the hash of the whole file but three parts: the header's CheckSum field,
// the certificate table's entry in the data directories, and the certificate table itself,
// which must end the file (Windows refuses bytes after it, and a signer writes it last).

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace release_tool {

struct ByteRange {
    std::uint64_t offset = 0, size = 0;
};

struct ImageSignature {
    enum class Form {
        Signed,    // `signedData` holds the first certificate's PKCS#7 SignedData
        NotImage,  // not a PE image: no code signature can be in it
        NotSigned, // a PE image without a certificate table
        Malformed, // a certificate table the platform would not read; `problem` says why
    };
    Form form = Form::NotImage;
    std::string problem;
    std::vector<ByteRange> digestRanges; // what the image digest covers, in file order
    std::string signedData;
};

// Reads the headers and the certificate table of a file of `size` bytes.
ImageSignature ReadImageSignature(std::istream& file, std::uint64_t size);

// Feeds the ranges' bytes to `hash`, in order; false when the file cannot be read.
bool HashRanges(std::istream& file, const std::vector<ByteRange>& ranges,
                const std::function<void(const char*, std::size_t)>& hash);

// The digest inside an Authenticode SignedData's content, a SpcIndirectDataContent: its
// algorithm ("sha256", "sha1", ... as OpenSSL names them; empty for one we do not know) and
// its bytes. `problem` says why it could not be read (then the rest is empty).
struct IndirectDigest {
    std::string algorithm;
    std::string digest;
    std::string problem;
};
// `content`: the DER of the SpcIndirectDataContent, its SEQUENCE header included.
IndirectDigest ReadIndirectDigest(const std::string& content);

// The number of bytes of the DER header (tag and length) that starts `der`; 0 when it is not a
// definite-length header of a value that fits in `der`.
std::size_t DerHeaderLength(const std::string& der);

} // namespace release_tool
