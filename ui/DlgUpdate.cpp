/*
 * Builds the updater's small skinned window and relays between it and the update run. OnInitDialog
 * creates the controls, stores the skin values and reports the window ready; a one-shot timer then
 * starts the run. From there the message handlers pass stop clicks, close requests and worker
 * messages out to events_, while the run calls back through ShowProgress, EnableStopButton,
 * AskQuestion and StartProgram. With events_ set, a close is only a request: EndRun is what posts
 * the quit message. The control pointers stay null until OnInitDialog, so ShowProgress and
 * EnableStopButton test them.
 */
#include "ui/DlgUpdate.h"

#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <cwchar>

#include "base/LanguageTable.h"
#include "base/Log.h"
#include "resources/ResourceIds.h"
#include "ui/MessageBoxWnd.h"

using namespace WindowKit;

namespace {

constexpr wchar_t kFontFace[] = L"Microsoft Sans Serif";
constexpr int kFontSize = 14;
constexpr int kProgressHighlightWidth = 150; // the width of IDB_PROGRESS_HIGHLIGHT
constexpr int kProgressFillInset = 2;        // inside the bar's border
constexpr DWORD kProgressBorderColor = 0x9B9B9B;
constexpr int kButtonWidth = 100, kButtonHeight = 30; // a cell of IDB_BUTTON's strip, scaled
constexpr DWORD kButtonTextColor = 0xFEFEFE;           // every state alike
constexpr DWORD kTextColor = 0xFF000000;
// The nine-slice insets of IDB_BACKGROUND: its grey top band is 40 pixels high.
constexpr int kBackgroundLeft = 10, kBackgroundTop = 40, kBackgroundRight = 10,
              kBackgroundBottom = 10;

} // namespace

CDlgUpdate::CDlgUpdate() = default;
CDlgUpdate::~CDlgUpdate() = default;

HWND CDlgUpdate::CreateUpdateWindow() {
    // Position and size are zero here because OnInitDialog sets the real size and centres the
    // window.
    return Create(nullptr, GetLanguageText(L"dlg_updater"), kSkinWindowStyle, 0, 0, 0, 0, 0);
}

void CDlgUpdate::StoreSkinMetrics() {
    SkinMetrics& m = GetSkinMetrics();
    m.buttonWidth = kButtonWidth;
    m.buttonHeight = kButtonHeight;
    m.buttonTextColor = kButtonTextColor;
    m.buttonHotTextColor = kButtonTextColor;
    m.buttonPushedTextColor = kButtonTextColor;
    m.buttonDisabledTextColor = kButtonTextColor;
    m.textColor = kTextColor;
    m.closeButtonRight = kCloseButtonInset;
    m.closeButtonTop = kCloseButtonInset;
    m.closeButtonWidth = kCloseButtonSize;
    m.closeButtonHeight = kCloseButtonSize;
    m.captionIconImage = IDB_CAPTION_LOGO;
    m.closeButtonImage = IDB_CLOSE;
    // All three button kinds share one image strip, so a change to IDB_BUTTON's cells shows on
    // each of them.
    m.leftButtonImage = IDB_BUTTON;
    m.middleButtonImage = IDB_BUTTON;
    m.rightButtonImage = IDB_BUTTON;
    m.backgroundImage = IDB_BACKGROUND;
}

LRESULT CDlgUpdate::OnInitDialog() {
    WriteLog(LOG_INFO, L"NORMALVERSION");

    // SWP_NOMOVE makes the two zeros ignored, so only the size changes; centring comes after it
    // because it depends on the final size.
    SetWindowPos(hwnd_, nullptr, 0, 0, kWindowSize.cx, kWindowSize.cy, SWP_NOMOVE | SWP_NOZORDER);
    CenterWindow();

    const int boldFont = paintManager->AddFont(kFontFace, kFontSize, true, false, false, false);
    captionLabel = CreateLabel(0, kCaptionTextRect, L"");
    captionLabel->SetText(L"Updater");
    captionLabel->SetTextStyle(DT_SINGLELINE | DT_VCENTER);
    captionLabel->SetFont(boldFont);

    // Lies above the caption text; the icon and the stop button lie above it.
    CLabelUI* dragLabel = CreateLabel(0, kDragRect, L"");
    // OnNcHitTest looks for exactly this name to make the band drag the window, so the two strings
    // must stay equal.
    dragLabel->SetName(L"capturelabel");

    stopButton = CreateButton(0, kStopButtonRect, L"");
    SetButtonStateImages(stopButton, IDB_CLOSE);
    // Disabled until the run calls EnableStopButton(true).
    stopButton->SetEnabled(false);

    progressBar = CreateProgress(kProgressRect);
    progressBar->SetMinValue(0);
    // The range matches the percentages ShowProgress takes and the total of 100 it gives the
    // taskbar.
    progressBar->SetMaxValue(100);
    progressBar->SetValue(0);
    progressBar->SetBorderColor(kProgressBorderColor);
    progressBar->SetForeImage(IntToString(IDB_PROGRESS_FILL));
    progressBar->SetHighlightImage(IntToString(IDB_PROGRESS_HIGHLIGHT));
    progressBar->SetHighlightWidth(kProgressHighlightWidth);
    progressBar->SetFillInset(kProgressFillInset);
    progressBar->SetTextStyle(DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    progressBar->SetAnimated(true);

    percentLabel = CreateLabel(0, kPercentRect, L"");
    percentLabel->SetTextStyle(DT_SINGLELINE | DT_VCENTER);

    SetIcon(IDI_UPDATER);
    rootContainer->SetBkImage(IntToString(IDB_BACKGROUND));
    SetBackgroundCorners(kBackgroundLeft, kBackgroundTop, kBackgroundRight, kBackgroundBottom);
    CreateCaptionIcon();
    SetForegroundWindow(hwnd_);
    // Stored before OnWindowReady, so a message box opened from that call already finds its skin
    // values.
    StoreSkinMetrics();
    paintManager->SetDefaultFont(kFontFace, kFontSize, false, false, false, false);

    // Nothing writes into this folder; it may fail without consequence.
    SHCreateDirectoryExW(hwnd_, (moduleDir + L"TempUpdate\\").c_str(), nullptr);

    // Made before OnWindowReady, so progress reported from that call reaches the taskbar too. The
    // start timer is set only after the call returns, which keeps OnWindowReady ahead of
    // OnStartTimer.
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
    // Releases the interface if HrInit fails; on success release() hands the reference to the
    // caller, whose taskbarList then owns it.
    WindowKit::UniqueCom<ITaskbarList3> owner(list);
    if (FAILED(list->HrInit()))
        return nullptr;
    return owner.release();
}

void CDlgUpdate::Notify(TNotifyUI& msg) {
    // The test for a null sender matters while stopButton is still null, as the two would
    // otherwise compare equal.
    if (msg.sType == L"click" && msg.pSender && msg.pSender == stopButton && events_)
        events_->OnStopClicked();
}

LRESULT CDlgUpdate::OnNcHitTest(WPARAM, LPARAM lParam, bool& handled) {
    // The macros keep the sign, which screen coordinates left of or above the primary monitor
    // need.
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(hwnd_, &pt);
    handled = true;
    const CControlUI* control = paintManager->FindControl(pt);
    // HTCAPTION lets Windows move the window by the band. Client point (305, 10) lies in both the
    // drag label and the stop button (302 to 312, 8 to 18); the button is on top, so the answer is
    // HTCLIENT and the click reaches it.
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
    // A restore message with other parameters does nothing and is not forwarded; every other
    // message goes to the run unchanged.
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
        // Null when the system gave no taskbar interface, and again after EndRun; the bar and the
        // text work without it.
        if (taskbarList)
            taskbarList.get()->SetProgressValue(
                hwnd_, static_cast<ULONGLONG>(percent < 0 ? 0 : percent), 100);
    }
    if (percentLabel) {
        wchar_t text[32];
        // 42 gives "42%". The longest int, -2147483648, needs 13 characters with the sign, the
        // percent and the terminator, so 32 are enough.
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
    // Does not wait for the started program to finish. Empty arguments are passed as null, meaning
    // no parameters.
    ShellExecuteW(hwnd_, L"open", path.c_str(), arguments.empty() ? nullptr : arguments.c_str(),
                  nullptr, SW_SHOWNORMAL);
}

void CDlgUpdate::EndRun() {
    // Released before the message loop is told to quit; a later ShowProgress then finds it null
    // and skips the taskbar.
    taskbarList.reset();
    PostQuitMessage(0);
}
