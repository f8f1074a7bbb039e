/*
 * Runs real servers through the scripts in tools, each with a folder of its own for its pid file
 * and logs. The base constructor makes the folder; the derived constructors then call Start with
 * one function that picks ports and one that builds the arguments from them. Start repeats both
 * until the pid file appears or the attempts run out. The request lists are parsed afresh from the
 * log files at each call, and the destructor stops the server and removes the folder.
 */
#include "tests/support/ServerProgram.h"

#include "tests/support/TestPki.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

namespace {

std::atomic<unsigned> g_servers{0};

std::string Script(const std::string& name) {
    return "bash " + ShellQuote(std::string(UPDATER_SOURCE_DIR) + "/tools/" + name);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

ServerProgram::ServerProgram(const std::string& name) : name_(name) {
    // Made here, and taken only when this process made it: tests in other Wine prefixes run at
    // the same time, and their process ids repeat ours.
    const std::string servers = UPDATER_SERVERS_DIR;
    SHCreateDirectoryExW(nullptr, WindowsPathOfUnix(servers).c_str(), nullptr);
    // Only a name already taken leads to another round, with the next counter value; any other
    // failure ends the loop, as a new name would not help.
    do {
        folder_ = servers + "/" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                  std::to_string(g_servers++);
    } while (!CreateDirectoryW(WindowsPathOfUnix(folder_).c_str(), nullptr) &&
             GetLastError() == ERROR_ALREADY_EXISTS);
}

ServerProgram::~ServerProgram() {
    // The server is stopped first, so that it no longer writes into the folder being removed.
    if (process_)
        process_->Stop();
    RunHostCommand("rm -rf " + ShellQuote(folder_));
}

void ServerProgram::Start(const std::string& script, const std::function<void()>& pickPorts,
                          const std::function<std::string()>& arguments) {
    const std::wstring pidFile = WindowsPathOfUnix(folder_ + "/" + name_ + ".pid");
    // Up to three attempts, each with newly picked ports, since a port that was free when picked
    // can be taken before the server binds it. When all fail, ready_ stays false and nothing is
    // thrown.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        process_.reset();
        pickPorts();
        // arguments() must come after pickPorts(), because it reads the ports just chosen.
        process_ = std::make_unique<HostProcess>(Script(script) + " " + ShellQuote(folder_) + " " +
                                                 arguments());
        // Looks 200 times with 50 ms between, so an attempt waits about 10 seconds at least before
        // it is given up. A process without a positive pid is not waited for.
        for (int waited = 0; waited < 200 && !ready_ && process_->pid() > 0; ++waited) {
            ready_ = FileExists(pidFile);
            // On every tenth look, about twice a second, a process that has ended cuts the wait
            // short and the next attempt begins.
            if (!ready_ && waited % 10 == 9 && !process_->Running())
                break;
            Sleep(50);
        }
    }
}

std::string ServerProgram::ReadFile(const std::string& name) const {
    return ReadFileBytes(WindowsPathOfUnix(folder_ + "/" + name));
}

std::string ServerProgram::Errors() const {
    // Both log names are tried whichever server this is, and the process's own error output comes
    // last.
    std::string text = ReadFile("error.log") + ReadFile("tinyproxy.log");
    if (process_)
        text += process_->Errors();
    return text;
}

Nginx::Nginx(const std::wstring& root, const std::string& limitRate) : ServerProgram("nginx") {
    // Start calls both functions before it returns, while the constructor still runs; they fill
    // and read the port members through `this`.
    Start(
        "nginx.sh",
        [this] {
            httpPort_ = FreeLocalPort();
            httpsPort_ = FreeLocalPort();
        },
        [this, root, limitRate] {
            return ShellQuote(UnixPath(root)) + " " + std::to_string(httpPort_) + " --https " +
                   std::to_string(httpsPort_) + " " +
                   ShellQuote(UnixPath(PkiFile(L"localhost.chain.crt"))) + " " +
                   ShellQuote(UnixPath(PkiFile(L"localhost.key"))) +
                   (limitRate.empty() ? "" : " --limit-rate " + ShellQuote(limitRate));
        });
}

std::wstring Nginx::Server(bool https) const {
    return https ? L"https://localhost:" + std::to_wstring(httpsPort_)
                 : L"http://127.0.0.1:" + std::to_wstring(httpPort_);
}

std::vector<Nginx::Request> Nginx::Requests() const {
    // "GET /QOVA/Info.xml?timerseed=1 HTTP/1.1 200 197": the log format of tools/nginx.sh.
    std::vector<Request> requests;
    for (const std::string& line : Lines(ReadFile("access.log"))) {
        std::istringstream fields(line);
        Request request;
        std::string target, version;
        // The example gives method "GET", path "/QOVA/Info.xml", query "timerseed=1", status 200
        // and 197 bytes; the version is read only to get past it.
        fields >> request.method >> target >> version >> request.status >> request.bytes;
        const size_t query = target.find('?');
        // Without a "?" the position is npos, and substr then takes the whole target.
        request.path = target.substr(0, query);
        if (query != std::string::npos)
            request.query = target.substr(query + 1);
        requests.push_back(request);
    }
    return requests;
}

Tinyproxy::Tinyproxy() : ServerProgram("tinyproxy") {
    Start(
        "tinyproxy.sh", [this] { port_ = FreeLocalPort(); },
        [this] { return std::to_string(port_); });
}

std::vector<std::string> Tinyproxy::Requests() const {
    const std::string marker = "]: Request (file descriptor ";
    std::vector<std::string> requests;
    for (const std::string& line : Lines(ReadFile("tinyproxy.log"))) {
        const size_t at = line.find(marker);
        // A line without the marker passes npos on and is skipped. From "]: Request (file
        // descriptor 5): X" the part after "): " is kept, which is "X".
        const size_t colon = at == std::string::npos ? at : line.find("): ", at + marker.size());
        if (colon != std::string::npos)
            requests.push_back(line.substr(colon + 3));
    }
    return requests;
}
