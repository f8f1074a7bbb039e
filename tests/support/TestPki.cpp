/*
 * Signs test data with the test certificates on the Linux side and verifies embedded signatures
 * with Windows' own WinVerifyTrust. Folder and Name turn a Signer into a folder and a file name
 * stem; the functions ending in With take these two directly, for certificates that no Signer
 * stands for. Executables are signed in place by a script, while manifests get a detached CMS
 * signature from openssl, appended as a comment. Signing failures come back as false or as an
 * empty string, so callers must check before using the result.
 */
#include "tests/support/TestPki.h"

#include "tests/support/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "update/manifest/ManifestSignature.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <string>
#include <utility>

std::wstring PkiFile(const std::wstring& name) {
    return WindowsPathOfUnix(UPDATER_TEST_PKI_DIR) + L"\\" + name;
}

namespace {

// The stem is completed with ".crt", ".key" and ".extra.crt" when a detached signature is made.
// TlsServer leaves the switch and takes the final return.
const char* Name(Signer signer) {
    switch (signer) {
    case Signer::Publisher:
        return "publisher";
    case Signer::Other:
        return "other";
    case Signer::Impostor:
        return "impostor";
    case Signer::Forged:
        return "unknown-ca-absent";
    case Signer::TlsServer:
        break;
    }
    return "localhost";
}

// Forged is the one signer whose files are in the hostile certificates' folder.
std::string Folder(Signer signer) {
    return signer == Signer::Forged ? std::string(UPDATER_HOSTILE_CERTS_DIR)
                                    : std::string(UPDATER_TEST_PKI_DIR);
}

} // namespace

std::string HostileCertsDir() {
    return UPDATER_HOSTILE_CERTS_DIR;
}

bool SignFileWith(const std::wstring& path, const std::string& dir, const std::string& who,
                  bool nest) {
    return RunHostCommand(ShellQuote(std::string(UPDATER_SOURCE_DIR) + "/tools/sign.sh") + " " +
                          ShellQuote(dir) + " " + ShellQuote(who) + " " +
                          ShellQuote(UnixPath(path)) + (nest ? " nest" : "")) == 0;
}

bool SignFile(const std::wstring& path, Signer signer) {
    return SignFileWith(path, Folder(signer), Name(signer));
}

std::string SignDetachedWith(const std::string& bytes, const std::string& dir,
                             const std::string& who, const std::string& options) {
    // Holds the content and the signature for openssl, and goes away on each return, after the
    // signature has been read into memory.
    TempDir temp;
    if (!WriteFileBytes(temp.path() + L"content", bytes))
        return {};
    const std::string signer = dir + "/" + who;
    const std::string extra = ShellQuote(signer + ".extra.crt");
    // "set --" empties the shell's positional parameters, and they become "-certfile" and the path
    // only if the extra certificates exist and are not empty. The quoted "$@" then expands to no
    // words or to exactly two, even with spaces in the path. The options are unquoted, so several
    // can be passed in one string.
    const std::string command = "set --; if [ -s " + extra + " ]; then set -- -certfile " + extra +
                                "; fi; " + "openssl cms -sign -binary " + options + " \"$@\" -in " +
                                ShellQuote(UnixPath(temp.path() + L"content")) + " -signer " +
                                ShellQuote(signer + ".crt") + " -inkey " +
                                ShellQuote(signer + ".key") + " -outform DER -out " +
                                ShellQuote(UnixPath(temp.path() + L"signature"));
    if (RunHostCommand(command) != 0)
        return {};
    return ReadFileBytes(temp.path() + L"signature");
}

std::string SignDetached(const std::string& bytes, Signer signer, const std::string& options) {
    return SignDetachedWith(bytes, Folder(signer), Name(signer), options);
}

std::string SignedManifest(const std::string& manifest, Signer signer, const std::string& options) {
    // The signature covers the manifest's bytes as they are before the comment is added, so a
    // change to them afterwards breaks it.
    const std::string der = SignDetached(manifest, signer, options);
    return der.empty() ? std::string() : manifest + MakeSignatureComment(der);
}

// Gives WinVerifyTrust's own result: 0 when the signature is accepted, otherwise an error code.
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
    // INVALID_HANDLE_VALUE in place of a window tells WinVerifyTrust that no user is there to ask.
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The first call leaves state behind in `data`, which this second call with the same structure
    // releases. Its result is ignored, as the verdict is already in `result`.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return result;
}

const SignedSleepers& SleeperCode() {
    // Runs once, on the first call; later calls share the same bytes and sign nothing.
    static const SignedSleepers code = [] {
        SignedSleepers made;
        made.unsignedExe = ReadFileBytes(SleeperExe());
        TempDir dir;
        for (const auto& [name, signer] : {std::pair{L"publisher.exe", Signer::Publisher},
                                           std::pair{L"other.exe", Signer::Other}}) {
            const std::wstring path = dir.path() + name;
            // Both copies start from the same unsigned bytes. If one cannot be written or signed,
            // its field stays empty and the other is still made.
            if (!WriteFileBytes(path, made.unsignedExe) || !SignFile(path, signer))
                continue;
            (signer == Signer::Publisher ? made.publisherExe : made.otherExe) = ReadFileBytes(path);
        }
        return made;
    }();
    return code;
}
