/*
 * Runs Linux commands through /bin/sh started with CreateProcessW, and learns how they went only
 * from files in a temporary folder. The shell writes an exit status or a process id under a
 * ".part" name and renames it, while the test polls for the final name. RunHostCommand is the
 * base: the symlink class and the process class run their ln, rm and kill commands through it.
 * Windows paths pass through UnixPath and then ShellQuote before they enter a script. The two port
 * functions stand apart and use Winsock on the loopback address.
 */
#include "tests/support/HostCommand.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

// Quotes one argument the way CommandLineToArgvW splits it (Wine splits a Linux child's command
// line by the same rules).
std::wstring QuoteArgument(const std::wstring& arg) {
    // A backslash is special only in a run that ends at a quote, so runs are counted and written
    // once the next character is known. One backslash before a quote becomes 1 * 2 + 1 = 3
    // backslashes and the quote; one before a letter stays one.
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
    // A run at the end meets the closing quote and is doubled, or its last backslash would escape
    // that quote.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

bool StartShell(const std::string& script) {
    // CreateProcessW may write into the command line, so it gets the buffer of a local, writable
    // string.
    std::wstring command = L"/bin/sh -c " + QuoteArgument(Widen(script));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    // Closing the handles does not end the shell; true means only that it was started.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool WaitForFile(const std::wstring& path, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    // The file is looked for before the clock, so even a time-out of 0 gets one look.
    while (!FileExists(path)) {
        if (GetTickCount64() >= end)
            return false;
        Sleep(5);
    }
    return true;
}

// Winsock counts its startups per process, so this pair can nest with other users. Declare it
// before the sockets it serves, so that it is destroyed after them.
struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

} // namespace

std::string UnixPath(const std::wstring& windowsPath) {
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    // Wine's kernel32.dll exports this function and Windows' own does not; there the pointer is
    // null and every path comes back empty.
    static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return {};
    char* unix = toUnix(windowsPath.c_str());
    if (!unix)
        return {};
    std::string result = unix;
    // The text was allocated on the process heap for the caller, who frees it after copying.
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

HostSymlink::HostSymlink(const std::wstring& link, const std::wstring& target) {
    std::wstring path = link;
    // `C:\a\link\` must split into `C:\a\` and `link`, so trailing backslashes go first.
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    const size_t split = path.rfind(L'\\');
    const std::string folder = UnixPath(path.substr(0, split + 1));
    const std::string to = UnixPath(target);
    if (split == std::wstring::npos || folder.empty() || to.empty())
        return;
    link_ = folder + (folder.back() == '/' ? "" : "/") + Narrow(path.substr(split + 1));
    // link_ stays set only after ln succeeded, so the destructor removes nothing when ln refused,
    // say because a file had that name.
    made_ = RunHostCommand("ln -s " + ShellQuote(to) + " " + ShellQuote(link_)) == 0;
    if (!made_)
        link_.clear();
}

HostSymlink::~HostSymlink() {
    if (!link_.empty())
        RunHostCommand("rm -f " + ShellQuote(link_));
}

std::wstring WindowsPathOfUnix(const std::string& unixPath) {
    // A change of text only: "/tmp/a" becomes "Z:\tmp\a". The Linux path must be absolute.
    std::wstring path = L"Z:" + Widen(unixPath);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

std::string ShellQuote(const std::string& text) {
    // Within single quotes only the single quote is special to the shell: it's becomes 'it'\''s'.
    // Empty text becomes '', still one argument.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

int RunHostCommand(const std::string& shellCommand) {
    return RunHostCommand(shellCommand, nullptr);
}

int RunHostCommand(const std::string& shellCommand, std::string* output, DWORD timeoutMs) {
    TempDir dir;
    const std::wstring statusFile = dir.path() + L"status";
    const std::string status = ShellQuote(UnixPath(statusFile));
    const std::string redirect =
        output ? " > " + ShellQuote(UnixPath(dir.path() + L"stdout")) : std::string();
    // Ended at the time-out (TERM, then KILL 5 s later, status 124 or 137), with whatever it
    // started meanwhile. The status is written whole by one rename: the file appears only once
    // the command has ended.
    const std::string limit = std::to_string((timeoutMs + 999) / 1000);
    // The limit is rounded up to whole seconds: 1500 ms gives 2498... / 1000 = 2, and 1 ms gives
    // 1. Standard input is /dev/null, so a command that reads it meets the end at once instead of
    // waiting.
    const std::string script = "timeout -k 5 " + limit + " /bin/sh -c " + ShellQuote(shellCommand) +
                               redirect + " </dev/null; echo $? > " + status + ".part; mv " +
                               status + ".part " + status;
    // The extra 15 s leave room for the 5 s between TERM and KILL, so the shell can still report a
    // time-out itself.
    if (!StartShell(script) || !WaitForFile(statusFile, timeoutMs + 15000))
        return -1;
    if (output)
        *output = ReadFileBytes(dir.path() + L"stdout");
    const std::string text = ReadFileBytes(statusFile);
    const int code = text.empty() ? -1 : std::atoi(text.c_str());
    return code == 124 || code == 137 ? -1 : code;
}

HostProcess::HostProcess(const std::string& simpleCommand, const std::string& unixFolder) {
    const std::wstring pidFile = dir_.path() + L"pid";
    const std::string pid = ShellQuote(UnixPath(pidFile));
    const std::string publish = " > " + pid + ".part; mv " + pid + ".part " + pid;
    // The folder is entered by the shell itself, so that the background job stays one process.
    const std::string enter = unixFolder.empty() ? ""
                                                 : "cd " + ShellQuote(unixFolder) + " || { echo 0" +
                                                       publish + "; exit; }; ";
    const std::string script =
        enter + simpleCommand + " </dev/null >" + ShellQuote(UnixPath(dir_.path() + L"stdout")) +
        " 2>" + ShellQuote(UnixPath(dir_.path() + L"stderr")) + " & echo $!" + publish;
    // When the folder cannot be entered the shell publishes 0, so this wait ends early and pid_
    // stays 0.
    if (StartShell(script) && WaitForFile(pidFile, 30000))
        pid_ = std::atoi(ReadFileBytes(pidFile).c_str());
}

HostProcess::~HostProcess() {
    Stop();
}

bool HostProcess::Running() const {
    if (pid_ <= 0)
        return false;
    // A zombie (ended, not yet reaped) counts as gone.
    const std::string p = std::to_string(pid_);
    // Signal 0 only asks whether the id exists; the third field of the stat file is the state
    // letter.
    return RunHostCommand("kill -0 " + p + " 2>/dev/null && [ \"$(cut -d' ' -f3 /proc/" + p +
                          "/stat 2>/dev/null)\" != Z ]") == 0;
}

void HostProcess::Stop() {
    if (pid_ <= 0)
        return;
    const std::string p = std::to_string(pid_);
    const std::string alive = "kill -0 " + p + " 2>/dev/null && [ \"$(cut -d' ' -f3 /proc/" + p +
                              "/stat 2>/dev/null)\" != Z ]";
    // The shell itself polls every 0.05 s and sends KILL once, in round 100, after about 5 s.
    RunHostCommand("kill " + p + " 2>/dev/null; n=0; while " + alive +
                   "; do n=$((n+1)); [ $n -eq 100 ] && kill -9 " + p +
                   " 2>/dev/null; sleep 0.05; done; true");
    // A second Stop, such as the destructor's, then does nothing and cannot hit a reused id.
    pid_ = 0;
}

bool WaitForLocalPort(unsigned short port, DWORD timeoutMs) {
    WinsockUser winsock;
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        // Every try uses a new socket. The successful one is a real connection, which the server
        // sees open and close without data.
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool connected =
            connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        closesocket(s);
        if (connected)
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(20);
    }
}

unsigned short FreeLocalPort() {
    WinsockUser winsock;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    unsigned short port = 0;
    // Binding to port 0 lets the system choose, and getsockname tells which. The port is released
    // on return, so use it soon; 0 means failure.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    closesocket(s);
    return port;
}
