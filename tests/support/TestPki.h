#pragma once
// The test PKI made in the build folder (tools/make-test-pki.sh): a root CA trusted in the test
// prefix, a "publisher" certificate (the one the test executables are signed with) and an
// "other publisher" certificate. Files are signed with osslsigncode, run from Wine.

#include "tests/support/HostCommand.h"

#include <string>

enum class Signer { Publisher, Other };

// A file of the PKI folder, as a Windows path ("root.cer", "localhost.crt", ...).
std::wstring PkiFile(const std::wstring& name);

// Signs the file in place; returns whether osslsigncode succeeded.
bool SignFile(const std::wstring& path, Signer signer);

// Returns the WinVerifyTrust result for the file's embedded signature (0 = trusted).
long VerifyEmbeddedSignature(const std::wstring& path);
