/*
 * Builds small Windows programs in memory, has them signed by a script, and supplies the digest
 * and shell helpers that go with them. An image is laid out at fixed offsets, written to a
 * temporary folder, signed there in place and read back as bytes. Signed results are kept for the
 * life of the process under stamp, folder and signer, so repeated requests skip the script. A
 * failure comes back as an empty string and is not kept, so the next request tries again.
 */
#include "tests/host/SignedImages.h"

#include "tools/make-manifest/Sha256Stream.h"
#include "update/manifest/Md5.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// Writes the low `size` bytes of the value, lowest first, as PE headers need: 0x14C in two bytes
// becomes 4C 01. The string does not grow, so the whole field must already lie inside it.
void Put(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

} // namespace

std::string PkiDir() {
    return TEST_PKI_DIR;
}

std::string HostileDir() {
    return TEST_HOSTILE_CERTS_DIR;
}

std::string MinimalImage(std::uint32_t stamp) {
    std::string image(0x400, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    Put(image, 0x3C, 0x40, 4); // where the PE header starts
    // The length is given because the literal holds NULs: without it the string would end after
    // "PE", and replacing four bytes by two would shift everything behind.
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    // COFF header: i386, one section, the stamp, an optional header of 224 bytes, an executable.
    Put(image, 0x44, 0x14C, 2);
    Put(image, 0x46, 1, 2);
    Put(image, 0x48, stamp, 4);
    // 0xE0 is 224 bytes: 96 of fixed fields and 16 directories of 8 bytes each, which stay zero.
    Put(image, 0x54, 0xE0, 2);
    Put(image, 0x56, 0x0102, 2);
    // Optional header (PE32): code at 0x1000, image base 0x400000, sections aligned to 0x1000 in
    // memory and 0x200 in the file, headers of 0x200 bytes, a GUI subsystem, 16 directories.
    const std::size_t optional = 0x58;
    Put(image, optional, 0x10B, 2);
    Put(image, optional + 4, 0x200, 4);
    Put(image, optional + 16, 0x1000, 4);
    Put(image, optional + 20, 0x1000, 4);
    Put(image, optional + 24, 0x2000, 4);
    Put(image, optional + 28, 0x400000, 4);
    Put(image, optional + 32, 0x1000, 4);
    Put(image, optional + 36, 0x200, 4);
    Put(image, optional + 40, 4, 2);
    Put(image, optional + 48, 4, 2);
    // In memory the image takes two pages of 0x1000, one for the headers and one for the section.
    Put(image, optional + 56, 0x2000, 4);
    Put(image, optional + 60, 0x200, 4);
    Put(image, optional + 68, 2, 2);
    Put(image, optional + 72, 0x100000, 4);
    Put(image, optional + 76, 0x1000, 4);
    Put(image, optional + 80, 0x100000, 4);
    Put(image, optional + 84, 0x1000, 4);
    Put(image, optional + 92, 16, 4);
    // The one section: .text, 0x200 bytes at 0x200 in the file, code that returns.
    const std::size_t section = optional + 0xE0;
    image.replace(section, 5, ".text");
    Put(image, section + 8, 0x200, 4);
    Put(image, section + 12, 0x1000, 4);
    Put(image, section + 16, 0x200, 4);
    Put(image, section + 20, kImageCodeOffset, 4);
    Put(image, section + 36, 0x60000020, 4);
    // 0xC3 is the x86 `ret`. The entry point 0x1000 maps to this file offset, so the program
    // returns at once.
    image[kImageCodeOffset] = static_cast<char>(0xC3);
    return image;
}

std::string SignedImage(std::uint32_t stamp, const std::string& dir, const std::string& who) {
    static std::map<std::tuple<std::uint32_t, std::string, std::string>, std::string> made;
    const auto key = std::make_tuple(stamp, dir, who);
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    std::string pattern = (fs::temp_directory_path() / "signed-image-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return {};
    const fs::path file = fs::path(pattern) / "image.exe";
    std::ofstream(file, std::ios::binary) << MinimalImage(stamp);
    std::string bytes;
    // Each argument is quoted by itself, so blanks in a path don't split it. Only exit status 0
    // leads to reading the file; otherwise the unsigned image would pass for a signed one.
    if (RunShell(ShellQuote(std::string(UPDATER_SOURCE_DIR) + "/tools/sign.sh") + " " +
                 ShellQuote(dir) + " " + ShellQuote(who) + " " + ShellQuote(file.string())) == 0) {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    if (!bytes.empty())
        made[key] = bytes;
    return bytes;
}

std::string Md5Hex(const std::string& bytes) {
    Md5State state;
    Md5Init(state);
    Md5Update(state, bytes.data(), bytes.size());
    return Md5ToHex(Md5Final(state));
}

std::string Sha256Hex(const std::string& bytes) {
    CSha256Stream hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.FinishHex().value_or("");
}

// std::system gives a wait status, not an exit code, so it has to be unpacked; a shell ended by a
// signal gives -1.
int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
