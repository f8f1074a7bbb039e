#pragma once
// The update window: a small window with a caption band, a percentage text, an animated
// progress bar and a small stop button, mirrored on the taskbar button. It hosts the update
// run (IUpdateHost) and passes the run's events on to it (IUpdateEvents): the start timer, the
// stop button, the close request (SC_CLOSE or WM_CLOSE) and the worker messages. Its initialisation
// stores the skin values the message box reads. Main thread only.

#include <windows.h>
#include <shobjidl.h>

#include <string>

#include "ui/SkinDialog.h"
#include "update/UpdateHost.h"

// Restores and raises the update window (wParam 0, lParam WM_LBUTTONDOWN or WM_LBUTTONDBLCLK).
constexpr UINT WM_UPDATER_RESTORE = WM_USER + 1012;

class CDlgUpdate : public CSkinDialog, public IUpdateHost {
public:
    static constexpr UINT_PTR kStartTimerId = 1000;
    static constexpr UINT kStartTimerMs = 500;

    // The window's size and its controls' places, in client pixels.
    static constexpr SIZE kWindowSize{320, 120};
    static constexpr RECT kCaptionTextRect{35, 1, 240, 35};
    // The caption band up to the window's right edge.
    static constexpr RECT kDragRect{1, 1, kWindowSize.cx, kCaptionTextRect.bottom};
    // The message box's close button has the same place in its own top right corner.
    static constexpr int kCloseButtonInset = 8;
    static constexpr int kCloseButtonSize = 10; // one cell of IDB_CLOSE
    static constexpr RECT kStopButtonRect{kWindowSize.cx - kCloseButtonInset - kCloseButtonSize,
                                          kCloseButtonInset, kWindowSize.cx - kCloseButtonInset,
                                          kCloseButtonInset + kCloseButtonSize};
    static constexpr RECT kProgressRect{30, 70, 290, 90};
    // Right above the bar, in its column.
    static constexpr RECT kPercentRect{kProgressRect.left, 50, kProgressRect.right,
                                       kProgressRect.top};

    CDlgUpdate();
    ~CDlgUpdate() override;

    // Set before the window is created.
    std::wstring moduleDir; // with its trailing backslash
    bool updaterAsFile = false;
    void SetUpdateEvents(IUpdateEvents* events) { events_ = events; }

    // Creates the native window: skin style, caption from the key "dlg_updater". Null on failure.
    HWND CreateUpdateWindow();

    // The skin values of this program, as the window stores them when it initialises.
    static void StoreSkinMetrics();

    const wchar_t* GetWindowClassName() const override { return L"Updater"; }
    UINT GetClassStyle() const override {
        return CS_SAVEBITS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    }
    void Notify(WindowKit::TNotifyUI& msg) override;

    // IUpdateHost
    HWND HostWindow() override { return hwnd_; }
    void ShowProgress(int percent) override;
    void EnableStopButton(bool enabled) override;
    int AskQuestion(const wchar_t* titleKey, const wchar_t* textKey, UINT type) override;
    void StartProgram(const std::wstring& path, const std::wstring& arguments) override;
    void EndRun() override;

    WindowKit::CLabelUI* GetCaptionLabel() const { return captionLabel; }
    WindowKit::CButtonUI* GetStopButton() const { return stopButton; }
    WindowKit::CProgressUI* GetProgressBar() const { return progressBar; }
    WindowKit::CLabelUI* GetPercentLabel() const { return percentLabel; }
    bool HasTaskbarList() const { return static_cast<bool>(taskbarList); }

protected:
    LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnOtherMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnInitDialog() override;
    // The taskbar progress interface, initialised; null when the system has none.
    virtual ITaskbarList3* CreateTaskbarList();

private:
    WindowKit::CLabelUI* captionLabel = nullptr;
    WindowKit::CProgressUI* progressBar = nullptr;
    WindowKit::CButtonUI* stopButton = nullptr;
    WindowKit::CLabelUI* percentLabel = nullptr;
    WindowKit::UniqueCom<ITaskbarList3> taskbarList;
    IUpdateEvents* events_ = nullptr;
};
