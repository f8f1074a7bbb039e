#include "tests/support/TestPki.h"

#include "tests/support/TempDir.h"
#include "update/ManifestSignature.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <string>

std::wstring PkiFile(const std::wstring& name) {
    return WindowsPathOfUnix(UPDATER_TEST_PKI_DIR) + L"\\" + name;
}

namespace {

const char* Name(Signer signer) {
    switch (signer) {
    case Signer::Publisher:
        return "publisher";
    case Signer::Other:
        return "other";
    case Signer::Impostor:
        return "impostor";
    case Signer::TlsServer:
        break;
    }
    return "localhost";
}

} // namespace

bool SignFile(const std::wstring& path, Signer signer) {
    return RunHostCommand(ShellQuote(std::string(UPDATER_SOURCE_DIR) + "/tools/sign.sh") + " " +
                          ShellQuote(UPDATER_TEST_PKI_DIR) + " " + Name(signer) + " " +
                          ShellQuote(UnixPath(path))) == 0;
}

std::string SignDetached(const std::string& bytes, Signer signer, const std::string& options) {
    TempDir dir;
    if (!WriteFileBytes(dir.path() + L"content", bytes))
        return {};
    const std::string pki = std::string(UPDATER_TEST_PKI_DIR) + "/" + Name(signer);
    const std::string command = "openssl cms -sign -binary " + options + " -in " +
                                ShellQuote(UnixPath(dir.path() + L"content")) + " -signer " +
                                ShellQuote(pki + ".crt") + " -inkey " + ShellQuote(pki + ".key") +
                                " -outform DER -out " +
                                ShellQuote(UnixPath(dir.path() + L"signature"));
    if (RunHostCommand(command) != 0)
        return {};
    return ReadFileBytes(dir.path() + L"signature");
}

std::string SignedManifest(const std::string& manifest, Signer signer, const std::string& options) {
    const std::string der = SignDetached(manifest, signer, options);
    return der.empty() ? std::string() : manifest + MakeSignatureComment(der);
}

long VerifyEmbeddedSignature(const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}
