// Pictures of the windows for a person to look at: the update window at 0, 37 and 100 per
// cent and a message box of every type, taken from the screen and saved as PNG files.
//   ui_screenshots.exe [output folder]     (default: the build folder's "screenshots\")
// tools/screenshots.sh runs it on a private Xvfb display.

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/LanguageTable.h"
#include "base/Log.h"
#include "base/ProcessEnd.h"
#include "tests/support/TempDir.h"
#include "ui/DlgUpdate.h"
#include "ui/MessageBoxWnd.h"
#include "ui/toolkit/Handles.h"

namespace {

// English texts, as a language file would give them.
const wchar_t kLanguage[] = L"dlg_updater=QOVA Updater\r\n"
                            L"Updater=QOVA Updater\r\n"
                            L"title_tip=Tip\r\n"
                            L"tip_error=Error\r\n"
                            L"want_to_stop_update=Do you want to stop the update?\r\n"
                            L"file_download_error=Some files could not be downloaded.<n>"
                            L"Do you want to try again?\r\n"
                            L"btn_ok=OK\r\n"
                            L"btn_cancel=Cancel\r\n"
                            L"btn_yes=Yes\r\n"
                            L"btn_no=No\r\n"
                            L"btn_retry=Retry\r\n"
                            L"btn_contiue=Continue\r\n"
                            L"ok=OK\r\n";

bool PngEncoder(CLSID& clsid) {
    UINT count = 0, size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<BYTE> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (!size || Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (wcscmp(encoders[i].MimeType, L"image/png") == 0) {
            clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}

// Saves what the screen shows over the window.
bool SaveWindow(HWND window, const std::wstring& path) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    WindowKit::WindowDC screen(nullptr);
    WindowKit::UniqueMemoryDC memory(CreateCompatibleDC(screen.get()));
    WindowKit::UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), width, height));
    {
        WindowKit::SelectScope select(memory.get(), bitmap.get());
        BitBlt(memory.get(), 0, 0, width, height, screen.get(), rect.left, rect.top, SRCCOPY);
    }
    CLSID png{};
    if (!PngEncoder(png))
        return false;
    Gdiplus::Bitmap picture(bitmap.get(), nullptr);
    const bool saved = picture.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    wprintf(L"%ls %ls\n", saved ? L"saved" : L"FAILED", path.c_str());
    fflush(stdout);
    return saved;
}

void Pump(DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        // One message at a time: the progress animation keeps the queue from ever running dry.
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
}

// Shows a box over `parent`; a second thread photographs it and closes it.
bool ShootBox(HWND parent, const wchar_t* title, const wchar_t* text, UINT type,
              const std::wstring& path) {
    bool saved = false;
    std::thread camera([&] {
        HWND box = nullptr;
        for (int i = 0; i < 300 && !box; ++i) {
            box = FindWindowW(L"MessageBoxWnd", nullptr);
            if (!box || !IsWindowVisible(box))
                box = nullptr, Sleep(10);
        }
        if (!box)
            return;
        Sleep(250);
        saved = SaveWindow(box, path);
        PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    ShowMessageBox(parent, title, text, type);
    camera.join();
    return saved;
}

// Makes an update window for one picture, so each shows what a fresh window draws with the
// language table as it is now.
bool OpenUpdateWindow(CDlgUpdate& window, const std::wstring& folder) {
    window.moduleDir = folder;
    if (!window.CreateUpdateWindow()) {
        fwprintf(stderr, L"no window: is there a display?\n");
        return false;
    }
    Pump(300);
    return true;
}

bool ShootUpdateWindow(const std::wstring& folder, int percent, const std::wstring& path) {
    CDlgUpdate window;
    if (!OpenUpdateWindow(window, folder))
        return false;
    window.ShowProgress(percent);
    Pump(percent == 37 ? 450 : 250); // the highlight is somewhere over the fill
    return SaveWindow(window.GetHWND(), path);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring out;
    if (argc > 1) {
        out = argv[1];
    } else {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        out = exe;
        out = out.substr(0, out.find_last_of(L'\\') + 1) + L"..\\screenshots";
    }
    if (out.back() != L'\\')
        out += L'\\';
    CreateDirectoryW(out.c_str(), nullptr);

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    int failures = 0;
    {
        TempDir folder;
        SetLogConfig(L"ui_screenshots.exe", folder.path() + L"log\\");
        ParseLanguageText(kLanguage);

        for (int percent : {0, 37, 100}) {
            wchar_t name[64];
            swprintf(name, 64, L"update_%03d.png", percent);
            failures += !ShootUpdateWindow(folder.path(), percent, out + name);
        }

        struct Box {
            UINT type;
            const wchar_t* name;
            const wchar_t* title;
            const wchar_t* text;
        };
        const Box boxes[] = {
            {MB_OK, L"box_ok.png", L"title_tip", L"want_to_stop_update"},
            {MB_OKCANCEL, L"box_okcancel.png", L"title_tip", L"want_to_stop_update"},
            {MB_YESNOCANCEL, L"box_yesnocancel.png", L"title_tip", L"want_to_stop_update"},
            {MB_YESNO, L"box_yesno.png", L"title_tip", L"want_to_stop_update"},
            {MB_RETRYCANCEL | MB_ICONERROR, L"box_retrycancel.png", L"tip_error",
             L"file_download_error"},
            {MB_CANCELTRYCONTINUE, L"box_canceltrycontinue.png", L"tip_error",
             L"file_download_error"},
            {MB_ABORTRETRYIGNORE, L"box_other.png", L"title_tip", L"want_to_stop_update"},
        };
        {
            CDlgUpdate owner;
            if (!OpenUpdateWindow(owner, folder.path()))
                return 1;
            for (const Box& b : boxes)
                failures += !ShootBox(owner.GetHWND(), b.title, b.text, b.type, out + b.name);
        }

        // And the keys themselves, as the program shows them without a language file.
        ClearLanguageTable();
        failures += !ShootUpdateWindow(folder.path(), 37, out + L"update_037_no_language.png");
        CDlgUpdate owner;
        if (!OpenUpdateWindow(owner, folder.path()))
            return 1;
        failures += !ShootBox(owner.GetHWND(), L"title_tip", L"want_to_stop_update", MB_YESNO,
                              out + L"box_yesno_no_language.png");
    }
    Gdiplus::GdiplusShutdown(token);
    CoUninitialize();
    EndProcessNow(failures == 0 ? 0 : 1); // GDI+ and COM leave threads behind
}
