// The entry point of Updater.exe: prepares the process, reads the settings and the language
// file, creates the update window (which runs the update) and runs the message loop until the
// run posts the quit message.

#include "app/Settings.h"
#include "base/LanguageTable.h"
#include "base/Log.h"
#include "ui/DlgUpdate.h"
#include "ui/toolkit/PaintManagerUI.h"
#include "update/UpdateSequence.h"

#include <windows.h>
#include <gdiplus.h>
#include <objbase.h>

#include <string>

#ifndef UPDATER_DEFAULT_SERVER
#error "the build sets UPDATER_DEFAULT_SERVER"
#endif

namespace {

void EnableDebugPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

// The full path of this executable, never cut: a cut path would name another folder.
std::wstring ModulePath(HINSTANCE instance) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(instance, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 0;
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartup(&gdiplusToken, &gdiplusInput, nullptr);
    EnableDebugPrivilege();

    const bool updaterAsFile = HasUpdaterAsFileSwitch(arguments ? arguments : L"");
    {
        CDlgUpdate window;
        WindowKit::CPaintManagerUI::SetResourceInstance(instance);

        const std::wstring modulePath = ModulePath(instance);
        const size_t slash = modulePath.find_last_of(L'\\');
        const std::wstring moduleDir =
            slash == std::wstring::npos ? std::wstring() : modulePath.substr(0, slash + 1);
        const std::wstring programName =
            slash == std::wstring::npos ? std::wstring() : modulePath.substr(slash + 1);
        SetLogConfig(programName, moduleDir + L"log\\");

        const Settings settings = ReadSettings(moduleDir, UPDATER_DEFAULT_SERVER);
        SetHttpProxy(settings.proxy);
        LoadLanguageFile(settings.languageFile);

        CUpdateSequence sequence(window, settings.manifestUrl);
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
    // The window object holds COM and GDI+ objects: it goes before the libraries close.
    CoUninitialize();
    Gdiplus::GdiplusShutdown(gdiplusToken);
    return 0;
}
