#include "tests/support/TestPki.h"

#include "tests/support/TempDir.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <string>

std::wstring PkiFile(const std::wstring& name) {
    return WindowsPathOfUnix(UPDATER_TEST_PKI_DIR) + L"\\" + name;
}

bool SignFile(const std::wstring& path, Signer signer) {
    const std::string who = signer == Signer::Publisher ? "publisher" : "other";
    return RunHostCommand(ShellQuote(std::string(UPDATER_SOURCE_DIR) + "/tools/sign.sh") + " " +
                          ShellQuote(UPDATER_TEST_PKI_DIR) + " " + who + " " +
                          ShellQuote(UnixPath(path))) == 0;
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
