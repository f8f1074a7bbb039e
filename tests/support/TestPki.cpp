#include "tests/support/TestPki.h"

#include "tests/support/TempDir.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <string>

namespace {

std::wstring WindowsPathOfUnix(const std::string& unixPath) {
    std::wstring path = L"Z:" + Widen(unixPath);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// Quotes one argument the way CommandLineToArgvW splits it (Wine splits a Linux child's command
// line by the same rules).
std::wstring QuoteArgument(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

} // namespace

std::wstring PkiFile(const std::wstring& name) {
    return WindowsPathOfUnix(UPDATER_TEST_PKI_DIR) + L"\\" + name;
}

std::string UnixPath(const std::wstring& windowsPath) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return {};
    char* unix = toUnix(windowsPath.c_str());
    if (!unix)
        return {};
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int RunHostCommand(const std::string& shellCommand) {
    TempDir dir;
    const std::wstring statusFile = dir.path() + L"status";
    const std::string status = ShellQuote(UnixPath(statusFile));
    // Written whole by one rename: the file appears only once the command has ended.
    const std::string script =
        "(" + shellCommand + "); echo $? > " + status + ".part; mv " + status + ".part " + status;
    std::wstring command = L"/bin/sh -c " + QuoteArgument(Widen(script));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Wine does not track a Linux child: its process handle is signalled at once.
    for (int waited = 0; waited < 300000 && !FileExists(statusFile); waited += 5)
        Sleep(5);
    const std::string text = ReadFileBytes(statusFile);
    return text.empty() ? -1 : std::atoi(text.c_str());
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
