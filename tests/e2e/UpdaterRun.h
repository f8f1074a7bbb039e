#pragma once
// The end-to-end fixture: a temporary install (Bin\Updater.exe signed by the publisher, a stub
// Bin\QOVA.exe that records its starts, Config.ini pointing at the test server, a language
// file), a release served by the test server with a manifest made by the release writer, and
// the real Updater.exe started as a process, driven through its windows.

#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LogFile.h"
#include "tests/support/TestPki.h"
#include "update/manifest/ManifestReader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// A program of the build (beside this test executable), unsigned.
std::wstring BuiltFile(const std::wstring& name);
// The bytes of a built executable as a distinct "version": its link time stamp set to
// `version`, then signed by `signer`. Cached per name, version and signer.
std::string SignedBuild(const std::wstring& name, unsigned version, Signer signer);

// Top-level windows of a process with a window class name.
std::vector<HWND> WindowsOf(DWORD processId, const wchar_t* className);
// Waits until the process shows a visible window of that class; null on time-out.
HWND WaitForWindow(DWORD processId, const wchar_t* className, DWORD timeoutMs = 20000);
// A real mouse click at a point of a window's client area.
void ClickAt(HWND window, int x, int y);
// The client point of a message box button (buttons counted left to right).
POINT MessageBoxButton(HWND box, int index, int buttonCount);
// How many processes run from this executable path.
int CountProcesses(const std::wstring& executablePath);

class UpdaterRun : public testing::Test {
protected:
    UpdaterRun() = default;
    // The install in a folder of that name inside the temporary folder.
    explicit UpdaterRun(const std::wstring& installFolder) : tree(installFolder) {}

    void SetUp() override;
    void TearDown() override;

    // A file of the release, served at /files/...; `installed` puts the same bytes, or
    // others, in the install first.
    void Release(const std::wstring& relativePath, const std::string& bytes, bool updater = false);
    // Serves Info.xml for the release so far.
    void Publish(const std::optional<std::string>& logText = std::nullopt);
    std::string RoutePath(const std::wstring& relativePath) const;

    // Starts Bin\Updater.exe (or another program of the install) with an argument text.
    void StartUpdater(const std::wstring& arguments = L"");
    // Waits for the updater process to end; false on time-out (the process is then ended).
    bool WaitForUpdater(DWORD timeoutMs = 60000);
    // Starts the installed QOVA.exe stub so that it keeps running.
    void StartRunningQova();
    // Starts another program (a second updater, say) with an argument text; the test ends it
    // at its end if it still runs. Null when it could not be started.
    HANDLE StartOther(const std::wstring& path, const std::wstring& arguments,
                      DWORD* processId = nullptr);

    // Lines of Bin\starts.txt: one per start of the stub, its argument text.
    std::vector<std::string> Starts() const;
    // Waits until starts.txt holds `count` lines.
    bool WaitForStarts(size_t count, DWORD timeoutMs = 60000) const;
    std::vector<LogFileRecord> Log() const { return ReadLogRecords(tree.logDir()); }
    std::string InstalledMd5(const std::wstring& relativePath) const;

    InstallTree tree;
    HttpServer server;
    std::vector<ManifestItem> items;
    PROCESS_INFORMATION updater{};
    std::vector<HANDLE> started;  // processes the test started and must not leave running
};
