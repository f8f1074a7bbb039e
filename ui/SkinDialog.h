#pragma once
// The base of the program's skinned windows: a frameless window whose whole rectangle is
// client area, drawn by the toolkit's paint manager. Derived windows build their controls in
// code at fixed rectangles with the builders below and get each window message through a
// virtual handler. Main thread only.

#include <windows.h>

#include <memory>
#include <string>

#include "ui/toolkit/ButtonUI.h"
#include "ui/toolkit/ContainerUI.h"
#include "ui/toolkit/LabelUI.h"
#include "ui/toolkit/PaintManagerUI.h"
#include "ui/toolkit/ProgressUI.h"
#include "ui/toolkit/WindowWnd.h"

// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU |
// WS_THICKFRAME | WS_MINIMIZEBOX: the caption and frame bits keep the system menu, Alt+F4 and
// minimising; the frame itself is never drawn.
constexpr DWORD kSkinWindowStyle = 0x96CE0000;

// Sizes, colours (0xAARRGGBB) and image resource ids shared by the skinned windows. The update
// window stores them while it initialises; the message box reads them.
struct SkinMetrics {
    int buttonWidth = 0;
    int buttonHeight = 0;
    DWORD buttonTextColor = 0;
    DWORD buttonHotTextColor = 0;
    DWORD buttonPushedTextColor = 0;
    DWORD buttonDisabledTextColor = 0;
    DWORD textColor = 0;
    int closeButtonRight = 0;
    int closeButtonTop = 0;
    int closeButtonWidth = 0;
    int closeButtonHeight = 0;
    int captionIconImage = 0; // 0: no caption icon and no title in the message box
    int closeButtonImage = 0;
    int leftButtonImage = 0;
    int middleButtonImage = 0;
    int rightButtonImage = 0;
    int backgroundImage = 0;
};

// The one record of the process.
SkinMetrics& GetSkinMetrics();

// A control that hosts a virtual child window answers this interface by its name.
constexpr wchar_t kVirtualChildWindowInterface[] = L"IVirtualChildWindowInterface";
class IVirtualChildWindowInterface {
public:
    virtual void OnVirtualChildNotify(WindowKit::TNotifyUI& msg) = 0;

protected:
    ~IVirtualChildWindowInterface() = default;
};

class CSkinDialog : public WindowKit::CWindowWnd,
                    public WindowKit::INotifyUI,
                    public WindowKit::IMessageFilterUI {
public:
    CSkinDialog();
    ~CSkinDialog() override;

    // The router: the message's own handler, then OnUserMessage (above WM_USER) or
    // OnOtherMessage, then the paint manager, then the default processing. A handler that sets
    // `handled` ends the routing with its result.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Not a filter of its own paint manager; answers "not handled".
    LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

    // Shows the window modally over `parent`, creating it first if needed, and returns when
    // it is gone (or the thread's quit message arrived, which is posted again). Returns 0
    // without showing anything when the parent is disabled, 1 otherwise.
    virtual UINT ShowModal(HWND parent);

    // Passes a notification of a control inside a virtual child window to that window's
    // control; false when the sender belongs to none.
    virtual bool RouteToVirtualChild(WindowKit::TNotifyUI& msg);
    // Redraws every text after the language table changed.
    virtual void OnLanguageChanged();

    WindowKit::CPaintManagerUI& GetPaintManager() { return *paintManager; }
    WindowKit::CContainerUI* GetRootContainer() const { return rootContainer; }
    WindowKit::CLabelUI* GetCaptionIcon() const { return captionIcon; }

protected:
    virtual LRESULT OnCreate(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnDestroy(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnNcActivate(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnNcCalcSize(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnNcPaint(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSize(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnNcLButtonDown(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSetCursor(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnLButtonUp(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnGetMinMaxInfo(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    virtual LRESULT OnOtherMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
    // End of WM_CREATE: the derived window sizes itself and creates its controls.
    virtual LRESULT OnInitDialog() = 0;

    // Builders: each control floats in the root container at `rect` (client pixels).
    WindowKit::CButtonUI* CreateButton(int id, const RECT& rect, const std::wstring& text);
    WindowKit::CLabelUI* CreateLabel(int tag, const RECT& rect, const std::wstring& text);
    WindowKit::CProgressUI* CreateProgress(const RECT& rect);
    // The four cells of a horizontal strip as the button's normal, hot, pushed and disabled
    // images.
    void SetButtonStateImages(WindowKit::CButtonUI* button, int imageId);
    void SetButtonTextColors(WindowKit::CButtonUI* button, DWORD normal, DWORD hot, DWORD pushed,
                             DWORD disabled);
    // Nine-slice insets of the window's background image.
    void SetBackgroundCorners(int left, int top, int right, int bottom);
    // The caption picture (IDB_CAPTION_LOGO) at (8, 8), sized to the image.
    void CreateCaptionIcon();
    static std::wstring IntToString(int value);

    std::unique_ptr<WindowKit::CPaintManagerUI> paintManager;
    WindowKit::CContainerUI* rootContainer = nullptr;
    WindowKit::CLabelUI* captionIcon = nullptr;
};
