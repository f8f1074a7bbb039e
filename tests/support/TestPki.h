#pragma once
// The test PKI made in the build folder (tools/make-test-pki.sh): a root CA trusted in the test
// prefix, a "publisher" certificate (the one the test executables are signed with) and an
// "other publisher" certificate. Files are signed with osslsigncode, run from Wine.

#include <string>

enum class Signer { Publisher, Other };

// A file of the PKI folder, as a Windows path ("root.cer", "localhost.crt", ...).
std::wstring PkiFile(const std::wstring& name);

// The Linux path of a Windows path, for Linux tools started from a test.
std::string UnixPath(const std::wstring& windowsPath);

// Runs a command with /bin/sh on the Linux side and returns its exit status (-1 when it could
// not be started). Wine reports every Linux child's exit code as 1, so the shell writes it down.
int RunHostCommand(const std::string& shellCommand);

// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);

// Signs the file in place; returns whether osslsigncode succeeded.
bool SignFile(const std::wstring& path, Signer signer);

// Returns the WinVerifyTrust result for the file's embedded signature (0 = trusted).
long VerifyEmbeddedSignature(const std::wstring& path);
