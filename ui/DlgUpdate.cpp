#include "ui/DlgUpdate.h"

#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <cwchar>

#include "base/LanguageTable.h"
#include "base/Log.h"
#include "ui/MessageBoxWnd.h"

using namespace WindowKit;

CDlgUpdate::CDlgUpdate() = default;
CDlgUpdate::~CDlgUpdate() = default;

HWND CDlgUpdate::CreateUpdateWindow() {
    return Create(nullptr, GetLanguageText(L"dlg_updater"), kSkinWindowStyle, 0, 0, 0, 0, 0);
}

void CDlgUpdate::StoreSkinMetrics() {
    SkinMetrics& m = GetSkinMetrics();
    m.buttonWidth = 100;
    m.buttonHeight = 30;
    m.buttonTextColor = 0xFEFEFE;
    m.buttonHotTextColor = 0xFEFEFE;
    m.buttonPushedTextColor = 0xFEFEFE;
    m.buttonDisabledTextColor = 0xFEFEFE;
    m.textColor = 0xFF000000;
    m.closeButtonRight = 8;
    m.closeButtonTop = 8;
    m.closeButtonWidth = 10;
    m.closeButtonHeight = 10;
    m.captionIconImage = 109;
    m.closeButtonImage = 101;
    m.leftButtonImage = 107;
    m.middleButtonImage = 107;
    m.rightButtonImage = 107;
    m.backgroundImage = 102;
}

LRESULT CDlgUpdate::OnInitDialog() {
    WriteLog(LOG_INFO, L"NORMALVERSION");

    SetWindowPos(hwnd_, nullptr, 0, 0, 320, 120, SWP_NOMOVE | SWP_NOZORDER);
    CenterWindow();

    const int boldFont =
        paintManager->AddFont(L"Microsoft Sans Serif", 14, true, false, false, false);
    captionLabel = CreateLabel(0, RECT{35, 1, 240, 35}, L"");
    captionLabel->SetText(L"Updater");
    captionLabel->SetTextStyle(DT_SINGLELINE | DT_VCENTER);
    captionLabel->SetFont(boldFont);

    // Lies above the caption text; the icon and the stop button lie above it.
    CLabelUI* dragLabel = CreateLabel(0, RECT{1, 1, 320, 35}, L"");
    dragLabel->SetName(L"capturelabel");

    stopButton = CreateButton(0, RECT{302, 8, 312, 18}, L"");
    SetButtonStateImages(stopButton, 101);
    stopButton->SetEnabled(false);

    progressBar = CreateProgress(RECT{30, 70, 290, 90});
    progressBar->SetMinValue(0);
    progressBar->SetMaxValue(100);
    progressBar->SetValue(0);
    progressBar->SetBorderColor(0x9B9B9B);
    progressBar->SetForeImage(IntToString(105));
    progressBar->SetHighlightImage(IntToString(106));
    progressBar->SetHighlightWidth(150);
    progressBar->SetFillInset(2);
    progressBar->SetTextStyle(DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    progressBar->SetAnimated(true);

    percentLabel = CreateLabel(0, RECT{30, 50, 290, 70}, L"");
    percentLabel->SetTextStyle(DT_SINGLELINE | DT_VCENTER);

    SetIcon(1000);
    rootContainer->SetBkImage(IntToString(102));
    SetBackgroundCorners(10, 40, 10, 10);
    CreateCaptionIcon();
    SetForegroundWindow(hwnd_);
    StoreSkinMetrics();
    paintManager->SetDefaultFont(L"Microsoft Sans Serif", 14, false, false, false, false);

    // Nothing writes into this folder; it may fail without consequence.
    SHCreateDirectoryExW(hwnd_, (moduleDir + L"TempUpdate\\").c_str(), nullptr);

    taskbarList.reset(CreateTaskbarList());
    if (events_)
        events_->OnWindowReady();
    ::SetTimer(hwnd_, kStartTimerId, kStartTimerMs, nullptr);
    return 0;
}

ITaskbarList3* CDlgUpdate::CreateTaskbarList() {
    ITaskbarList3* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&list))) ||
        !list)
        return nullptr;
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    return list;
}

void CDlgUpdate::Notify(TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender && msg.pSender == stopButton && events_)
        events_->OnStopClicked();
}

LRESULT CDlgUpdate::OnNcHitTest(WPARAM, LPARAM lParam, bool& handled) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(hwnd_, &pt);
    handled = true;
    const CControlUI* control = paintManager->FindControl(pt);
    return control && control->GetName() == L"capturelabel" ? HTCAPTION : HTCLIENT;
}

LRESULT CDlgUpdate::OnSysCommand(WPARAM wParam, LPARAM, bool& handled) {
    if (wParam == SC_CLOSE && events_) {
        handled = true;
        events_->OnCloseRequest();
    }
    return 0;
}

LRESULT CDlgUpdate::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, bool&) {
    if (message == WM_UPDATER_RESTORE) {
        if (wParam == 0 && (lParam == WM_LBUTTONDOWN || lParam == WM_LBUTTONDBLCLK)) {
            ::ShowWindow(hwnd_, SW_SHOWNORMAL);
            SetForegroundWindow(hwnd_);
        }
    } else if (events_) {
        events_->OnWorkerMessage(message, wParam, lParam);
    }
    return 0;
}

LRESULT CDlgUpdate::OnOtherMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) {
    if (message == WM_CLOSE && events_) {
        // What taskkill without /F and other tools send: the same request as the system
        // menu's Close. The default processing would destroy the window and leave the run
        // with nothing to end it.
        handled = true;
        events_->OnCloseRequest();
        return 0;
    }
    if (message == WM_TIMER && wParam == kStartTimerId) {
        // Removed first: the run may open a modal box, whose loop would fire it again.
        ::KillTimer(hwnd_, kStartTimerId);
        if (events_)
            events_->OnStartTimer();
    }
    return 0;
}

void CDlgUpdate::ShowProgress(int percent) {
    if (progressBar) {
        progressBar->SetValue(percent);
        if (taskbarList)
            taskbarList.get()->SetProgressValue(
                hwnd_, static_cast<ULONGLONG>(percent < 0 ? 0 : percent), 100);
    }
    if (percentLabel) {
        wchar_t text[32];
        swprintf(text, 32, L"%d%%", percent);
        percentLabel->SetText(text);
    }
}

void CDlgUpdate::EnableStopButton(bool enabled) {
    if (stopButton)
        stopButton->SetEnabled(enabled);
}

int CDlgUpdate::AskQuestion(const wchar_t* titleKey, const wchar_t* textKey, UINT type) {
    return ShowMessageBox(hwnd_, titleKey, textKey, type);
}

void CDlgUpdate::StartProgram(const std::wstring& path, const std::wstring& arguments) {
    ShellExecuteW(hwnd_, L"open", path.c_str(), arguments.empty() ? nullptr : arguments.c_str(),
                  nullptr, SW_SHOWNORMAL);
}

void CDlgUpdate::EndRun() {
    taskbarList.reset();
    PostQuitMessage(0);
}
