// The entry point of Updater.exe: prepares the process, reads the settings and the language
// file, creates the update window (which runs the update) and runs the message loop until the
// run posts the quit message.

#include "app/Settings.h"
#include "base/LanguageTable.h"
#include "base/FilePath.h"
#include "base/Log.h"
#include "base/UniqueHandle.h"
#include "base/ProcessEnd.h"
#include "ui/DlgUpdate.h"
#include "ui/toolkit/PaintManagerUI.h"
#include "update/install/InstallLock.h"
#include "update/UpdateSequence.h"

#include <windows.h>
#include <gdiplus.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#ifndef UPDATER_DEFAULT_SERVER
#error "the build sets UPDATER_DEFAULT_SERVER"
#endif

namespace {

// How long the new updater copy waits for the run that started it to end.
constexpr DWORD kHandOffWaitMs = 30000;
constexpr wchar_t kAlreadyRunning[] = L"Another update of this install is running: nothing started";
constexpr wchar_t kStillRunningAfterWait[] =
    L"Another update of this install still runs after 30 s: nothing started";
constexpr wchar_t kHeldByAnother[] =
    L"The lock of this install is held by a program that is not its updater: QOVA.exe started "
    L"with NoUpdateCheck";

void EnableDebugPrivilege() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &opened))
        return;
    const UniqueKernelHandle token(opened);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
}

// The one update run of this install: the window runs it until the quit message.
void RunUpdater(HINSTANCE instance, bool updaterAsFile) {
    CDlgUpdate window;
    WindowKit::CPaintManagerUI::SetResourceInstance(instance);

    const std::wstring modulePath = RunningProgramPath();
    const size_t slash = modulePath.find_last_of(L'\\');
    const std::wstring moduleDir =
        slash == std::wstring::npos ? std::wstring() : modulePath.substr(0, slash + 1);
    const std::wstring programName =
        slash == std::wstring::npos ? std::wstring() : modulePath.substr(slash + 1);
    SetLogConfig(programName, moduleDir + L"log\\");

    // Two runs of one install would share UpdateTemp\ and start the main program twice. The new
    // updater copy is started by a run just before that run ends, so it waits for it.
    const CInstallLock lock(moduleDir + L"..\\", updaterAsFile ? kHandOffWaitMs : 0);
    if (lock.state() == CInstallLock::Busy) {
        WriteLog(LOG_INFO, updaterAsFile ? kStillRunningAfterWait : kAlreadyRunning);
        return;
    }
    // No run of this install will start the main program: this start does, without an update.
    if (lock.state() == CInstallLock::HeldByAnother) {
        WriteLog(LOG_ERROR, kHeldByAnother);
        const std::wstring mainProgram = moduleDir + L"QOVA.exe";
        ShellExecuteW(nullptr, L"open", mainProgram.c_str(), L"NoUpdateCheck", nullptr,
                      SW_SHOWNORMAL);
        return;
    }
    if (lock.state() == CInstallLock::Unavailable)
        WriteLog(LOG_ERROR, L"No lock for this install: the update runs without it");
    if (lock.state() == CInstallLock::Held && lock.recordError() != 0)
        WriteLogFormat(LOG_ERROR,
                       L"The lock's record could not be written (error %lu): another start will "
                       L"take this run for another program",
                       lock.recordError());

    const Settings settings = ReadSettings(moduleDir, UPDATER_DEFAULT_SERVER);
    LoadLanguageFile(settings.languageFile);

    CUpdateSequence sequence(window, settings.manifestUrl);
    sequence.http.proxy = settings.proxy;
    sequence.http.minSpeed = settings.minSpeed;
    sequence.moduleDir = moduleDir;
    sequence.updaterAsFile = updaterAsFile;
    window.moduleDir = moduleDir;
    window.updaterAsFile = updaterAsFile;
    window.SetUpdateEvents(&sequence);
    window.CreateUpdateWindow();
    WriteLog(LOG_INFO, L"Start loop");

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (WindowKit::CPaintManagerUI::TranslateMessage(&message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    ClearLanguageTable();
    window.SetUpdateEvents(nullptr);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 0;
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
    EnableDebugPrivilege();

    // The window object, which holds COM and GDI+ objects, goes before the libraries close.
    RunUpdater(instance, HasUpdaterAsFileSwitch(arguments ? arguments : L""));
    CoUninitialize();
    Gdiplus::GdiplusShutdown(gdiplusToken);
    // A worker may still run (a close during the check or the download), inside WinINet or the
    // heap: the process ends here, not through the C runtime's exit. The log and every file are
    // written through.
    EndProcessNow(0);
}
