#pragma once
// Windows programs for the release tool's native tests: a minimal PE image (headers and one
// code section, no Windows tools needed to make it), signed with osslsigncode (tools/sign.sh)
// by a certificate of the host build's test PKI or of its hostile set.

#include <cstdint>
#include <string>

// The host build's test PKI and hostile certificates (tests/support/make-hostile-certs.sh).
std::string PkiDir();
std::string HostileDir();

// A PE32 image of 1 KiB whose link time stamp is `stamp`, so that images differ.
std::string MinimalImage(std::uint32_t stamp);

// The image of `stamp` signed by WHO of `dir` (WHO.key, WHO.chain.crt), made once per process;
// empty when signing failed.
std::string SignedImage(std::uint32_t stamp, const std::string& dir, const std::string& who);

// The offset of the image's code section, where a changed byte changes the program but not its
// headers or signature.
constexpr std::size_t kImageCodeOffset = 0x200;

std::string Md5Hex(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);

// Runs a command with /bin/sh; its exit status.
int RunShell(const std::string& command);
std::string ShellQuote(const std::string& text);
