/*
 * Finds the Authenticode signature in a PE file and works out which bytes it covers; it does not
 * verify the signature. ReadImageSignature follows the headers to the certificate table and
 * returns the signed data with the ranges to hash. HashRanges feeds such ranges to a hash function
 * of the caller, and ReadIndirectDigest takes out of the signed content the digest that the result
 * can be compared with. File offsets are kept in 64 bits so that sums of 32-bit fields cannot
 * wrap, and DER is read through ReadElement, which holds an element within the bounds it is given.
 */
#include "tools/make-manifest/ImageSignature.h"

#include <algorithm>

namespace release_tool {

namespace {

constexpr std::uint16_t kCertificateRevision2 = 0x0200;
constexpr std::uint16_t kCertificateTypePkcsSignedData = 0x0002;
// The data directory entry of the certificate table.
constexpr std::uint32_t kSecurityDirectory = 4;
// Far more than any signature with its chain; a file that claims more is not read into memory.
constexpr std::uint64_t kMaxSignedDataBytes = 16 * 1024 * 1024;

// An earlier read that ran into the end leaves the stream failed, and the read below would then do
// nothing, so the state is cleared first. A partial read counts as a failure.
bool ReadAt(std::istream& file, std::uint64_t offset, char* into, std::size_t size) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(into, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(file.gcount()) == size;
}

// Starts at the last byte, the highest one: 0B 02 gives first 2, then 0x20B. The cast keeps a byte
// of 0x80 or more from turning negative and filling the upper bits. Sizes up to 4 fit the result.
std::uint32_t Little(const char* bytes, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

ImageSignature Refused(ImageSignature::Form form, std::string problem) {
    ImageSignature result;
    result.form = form;
    result.problem = std::move(problem);
    return result;
}

// One DER element: its tag, and where its value lies in the text.
struct DerElement {
    unsigned char tag = 0;
    std::size_t valueStart = 0, valueSize = 0;
    std::size_t End() const { return valueStart + valueSize; }
};

// The element that starts at `at` and ends before `end`; false for anything else, an
// indefinite length included.
bool ReadElement(const std::string& der, std::size_t at, std::size_t end, DerElement& element) {
    // The tag and the first length byte must both be there.
    if (end > der.size() || at + 2 > end)
        return false;
    element.tag = static_cast<unsigned char>(der[at]);
    if ((element.tag & 0x1F) == 0x1F)
        return false; // a tag number in more bytes: none of ours
    const unsigned char first = static_cast<unsigned char>(der[at + 1]);
    std::size_t length = 0, header = 2;
    // Below 0x80 the byte is the length itself. Otherwise its low seven bits tell how many length
    // bytes follow: 82 01 0A means two bytes, a length of 266 and a header of 4 bytes.
    if (first < 0x80) {
        length = first;
    } else {
        const std::size_t bytes = first & 0x7F;
        // No length bytes at all is the indefinite form. The limit of four keeps the shifts below
        // within 32 bits.
        if (bytes == 0 || bytes > 4 || at + 2 + bytes > end)
            return false;
        for (std::size_t i = 0; i < bytes; ++i)
            length = length << 8 | static_cast<unsigned char>(der[at + 2 + i]);
        header += bytes;
    }
    // The header is known to end at or before `end`, so this subtraction cannot wrap, while adding
    // a huge length to an offset could.
    if (length > end - at - header)
        return false;
    element.valueStart = at + header;
    element.valueSize = length;
    return true;
}

struct KnownDigest {
    const char* oid; // the DER of the object identifier's value
    std::size_t oidSize;
    const char* name;
    std::size_t size;
};

// The first number counts the bytes of the identifier and the last those of the digest: sha256 has
// 256 bits, so 32.
const KnownDigest kDigests[] = {
    {"\x2B\x0E\x03\x02\x1A", 5, "sha1", 20},
    {"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9, "sha256", 32},
    {"\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9, "sha384", 48},
    {"\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9, "sha512", 64},
};

// SPC_PE_IMAGE_DATAOBJ, 1.3.6.1.4.1.311.2.1.15: the content describes a PE image.
const char kPeImageData[] = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F";

} // namespace

ImageSignature ReadImageSignature(std::istream& file, std::uint64_t size) {
    char dos[64];
    if (size < sizeof dos || !ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return Refused(ImageSignature::Form::NotImage, "no MZ header");
    // The last four of the 64 bytes read hold the offset of the PE header.
    const std::uint64_t pe = Little(dos + 0x3C, 4);
    char coff[24];
    // The length is given with the literal because its zero bytes would otherwise end the string
    // after "PE".
    if (pe + sizeof coff > size || !ReadAt(file, pe, coff, sizeof coff) ||
        std::string(coff, 4) != std::string("PE\0\0", 4))
        return Refused(ImageSignature::Form::NotImage, "no PE header");
    // The 24 bytes are the 4 of the PE mark and the 20 of the COFF header, whose field for the
    // optional header's size lies 16 bytes in.
    const std::uint32_t optionalSize = Little(coff + 20, 2);
    const std::uint64_t optional = pe + sizeof coff;
    char magic[2];
    if (optional + 2 > size || !ReadAt(file, optional, magic, 2))
        return Refused(ImageSignature::Form::NotImage, "no optional header");
    const std::uint32_t kind = Little(magic, 2);
    if (kind != 0x10B && kind != 0x20B)
        return Refused(ImageSignature::Form::NotImage, "an optional header of an unknown kind");
    // PE32 and PE32+ differ in the fields before the data directories.
    const std::uint64_t countField = optional + (kind == 0x10B ? 92 : 108);
    const std::uint64_t directories = countField + 4;
    const std::uint64_t checksum = optional + 64;
    // A directory entry takes 8 bytes, so this one begins 128 bytes into a PE32 optional header
    // (92 + 4 + 32) and 144 into a PE32+ one.
    const std::uint64_t entry = directories + 8 * kSecurityDirectory;
    char count[4], security[8];
    // The entry has index 4, so the count must be at least 5. An image whose header ends sooner
    // has no place for a signature and counts as unsigned, not as broken.
    if (entry + 8 > optional + optionalSize || entry + 8 > size ||
        !ReadAt(file, countField, count, 4) || Little(count, 4) <= kSecurityDirectory)
        return Refused(ImageSignature::Form::NotSigned, "no certificate table entry");
    if (!ReadAt(file, entry, security, 8))
        return Refused(ImageSignature::Form::NotImage, "cannot be read");
    // Unlike the other directories, this one gives an offset in the file and not an address in the
    // loaded image.
    const std::uint64_t table = Little(security, 4), tableSize = Little(security + 4, 4);
    // Only both fields at zero mean no signature; if just one is zero, the next test calls the
    // table malformed.
    if (table == 0 && tableSize == 0)
        return Refused(ImageSignature::Form::NotSigned, "no certificate table");
    // The order matters: table > size is tested first, so size - table cannot wrap. A table that
    // starts after its own directory entry also keeps the last digest range below from going
    // negative.
    if (table < entry + 8 || table > size || tableSize > size - table || tableSize < 8)
        return Refused(ImageSignature::Form::Malformed,
                       "its certificate table lies outside the file");
    if (table % 8 != 0)
        return Refused(ImageSignature::Form::Malformed,
                       "its certificate table does not start at a multiple of 8 bytes");
    // The digest ranges stop where the table starts, so the table must be the last thing in the
    // file. A table at 1000 of 200 bytes in a file of 1210 leaves 10 bytes over.
    if (table + tableSize != size)
        return Refused(ImageSignature::Form::Malformed,
                       std::to_string(size - table - tableSize) +
                           " bytes after its certificate table, which no signature covers");
    char header[8];
    if (!ReadAt(file, table, header, sizeof header))
        return Refused(ImageSignature::Form::Malformed, "its certificate table cannot be read");
    // This length counts the 8 bytes of the header too, so 8 or less would leave no signature, and
    // 8 is taken off below.
    const std::uint64_t length = Little(header, 4);
    if (Little(header + 4, 2) != kCertificateRevision2 ||
        Little(header + 6, 2) != kCertificateTypePkcsSignedData || length <= 8 ||
        length > tableSize)
        return Refused(ImageSignature::Form::Malformed,
                       "its certificate table holds no Authenticode signature first");

    if (length - 8 > kMaxSignedDataBytes)
        return Refused(ImageSignature::Form::Malformed, "a signature of more than 16 MiB");
    ImageSignature result;
    result.form = ImageSignature::Form::Signed;
    result.signedData.resize(static_cast<std::size_t>(length - 8));
    if (!ReadAt(file, table + 8, result.signedData.data(), result.signedData.size()))
        return Refused(ImageSignature::Form::Malformed, "its certificate table cannot be read");
    // Signing changes the checksum, the directory entry and the table itself, so the digest skips
    // them. With a PE32 header at 128 the checksum lies at 216 and the entry at 280; a table at
    // 4096 then gives the ranges 0 to 216, 220 to 280 and 288 to 4096.
    result.digestRanges = {
        {0, checksum}, {checksum + 4, entry - checksum - 4}, {entry + 8, table - entry - 8}};
    return result;
}

bool HashRanges(std::istream& file, const std::vector<ByteRange>& ranges,
                const std::function<void(const char*, std::size_t)>& hash) {
    std::vector<char> buffer(64 * 1024);
    for (const ByteRange& range : ranges) {
        file.clear();
        file.seekg(static_cast<std::streamoff>(range.offset));
        std::uint64_t left = range.size;
        while (left > 0) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            file.read(buffer.data(), static_cast<std::streamsize>(piece));
            // By now `hash` may have been given earlier pieces, so after a false the caller has to
            // discard what it has hashed.
            if (static_cast<std::size_t>(file.gcount()) != piece)
                return false;
            hash(buffer.data(), piece);
            left -= piece;
        }
    }
    return true;
}

// The element is read from offset 0, so the start of its value is the length of its header. A
// header has at least two bytes, which leaves 0 free to mean that there is no readable element.
std::size_t DerHeaderLength(const std::string& der) {
    DerElement element;
    if (!ReadElement(der, 0, der.size(), element))
        return 0;
    return element.valueStart;
}

IndirectDigest ReadIndirectDigest(const std::string& content) {
    IndirectDigest result;
    // SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
    //                                        messageDigest DigestInfo }
    DerElement outer, data, type, info, algorithm, oid, digest;
    // The order of the tests matters, as a later one uses bounds set by an earlier one: a child is
    // read from its parent's valueStart, a sibling from the End of the one before. The digest is
    // read from the end of `algorithm`, which skips any parameters after the identifier.
    if (!ReadElement(content, 0, content.size(), outer) || outer.tag != 0x30 ||
        !ReadElement(content, outer.valueStart, outer.End(), data) || data.tag != 0x30 ||
        !ReadElement(content, data.valueStart, data.End(), type) || type.tag != 0x06 ||
        !ReadElement(content, data.End(), outer.End(), info) || info.tag != 0x30 ||
        !ReadElement(content, info.valueStart, info.End(), algorithm) || algorithm.tag != 0x30 ||
        !ReadElement(content, algorithm.valueStart, algorithm.End(), oid) || oid.tag != 0x06 ||
        !ReadElement(content, algorithm.End(), info.End(), digest) || digest.tag != 0x04) {
        result.problem = "its signed content is not an Authenticode SpcIndirectDataContent";
        return result;
    }
    // The size less one leaves out the closing zero of the literal.
    if (content.compare(type.valueStart, type.valueSize, kPeImageData, sizeof kPeImageData - 1) !=
        0) {
        result.problem = "its signed content does not describe a PE image";
        return result;
    }
    for (const KnownDigest& known : kDigests)
        if (content.compare(oid.valueStart, oid.valueSize, known.oid, known.oidSize) == 0) {
            // The length must fit the named algorithm: a sha256 digest of 20 bytes is refused.
            if (digest.valueSize != known.size) {
                result.problem = "its image digest has the wrong length";
                return result;
            }
            result.algorithm = known.name;
        }
    // No entry of the table matched, so the name was never set.
    if (result.algorithm.empty()) {
        result.problem = "its image digest is of an algorithm the updater does not use";
        return result;
    }
    result.digest = content.substr(digest.valueStart, digest.valueSize);
    return result;
}

} // namespace release_tool
