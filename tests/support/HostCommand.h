#pragma once
// Runs Linux programs from a Windows test under Wine (openssl, md5sum, osslsigncode, ...).
// Wine reports every Linux child's exit code as 1 and signals its process handle at once, so the
// shell writes the status down and the test waits for that file.

#include "tests/support/TempDir.h"

#include <windows.h>

#include <string>

// The Linux path of a Windows path, and the Windows path (on drive Z:) of a Linux path.
std::string UnixPath(const std::wstring& windowsPath);
std::wstring WindowsPathOfUnix(const std::string& unixPath);

// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);

// Runs a command with /bin/sh and returns its exit status (-1 when it could not be started or
// did not end within the time-out, when it is ended). With `output`, the command's standard
// output goes there.
int RunHostCommand(const std::string& shellCommand);
int RunHostCommand(const std::string& shellCommand, std::string* output, DWORD timeoutMs = 300000);

// A Linux program running in the background (for example a TLS server), stopped by its process
// id when the object goes away. The command must be a simple command (no pipeline), so that the
// id is the program's own; it runs in the given Linux folder, or wherever Wine runs the shell.
class HostProcess {
public:
    explicit HostProcess(const std::string& simpleCommand, const std::string& unixFolder = "");
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    int pid() const { return pid_; } // 0 when it could not be started
    bool Running() const;
    // Ends the program (TERM, then KILL after a few seconds) and waits until it is gone.
    void Stop();
    // What the program wrote so far.
    std::string Output() const { return ReadFileBytes(dir_.path() + L"stdout"); }
    std::string Errors() const { return ReadFileBytes(dir_.path() + L"stderr"); }

private:
    TempDir dir_;
    int pid_ = 0;
};

// A Linux symbolic link at a Windows path (its folder must exist) to an existing Windows path,
// removed when the object goes away: the link only, never what it leads to. Wine follows such a
// link as Windows follows a symbolic link or a junction; Wine 8's CreateSymbolicLinkW reports
// success and makes nothing, so this is the way to plant one.
class HostSymlink {
public:
    HostSymlink(const std::wstring& link, const std::wstring& target);
    ~HostSymlink();
    HostSymlink(const HostSymlink&) = delete;
    HostSymlink& operator=(const HostSymlink&) = delete;

    bool made() const { return made_; }

private:
    std::string link_;
    bool made_ = false;
};

// Waits until something accepts TCP connections at 127.0.0.1:port.
bool WaitForLocalPort(unsigned short port, DWORD timeoutMs);
// A port on 127.0.0.1 that nothing listened on a moment ago.
unsigned short FreeLocalPort();
