#pragma once
// The paint manager of one window: it owns the window's control tree, paints it double-buffered,
// routes the mouse to the controls (hot, pushed and captured states), runs the controls' timers,
// keeps the window's fonts and images and sends notifications to its listeners.
// Main thread only, like the window.

#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ui/toolkit/ControlUI.h"
#include "ui/toolkit/Handles.h"
#include "ui/toolkit/RenderEngine.h"

namespace WindowKit {

// A notification to the window: type ("click", "language_changed", ...) and sender.
struct TNotifyUI {
    std::wstring sType;
    std::wstring sVirtualWnd;
    CControlUI* pSender = nullptr;
    DWORD dwTimestamp = 0;
    POINT ptMouse{};
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

class INotifyUI {
public:
    virtual void Notify(TNotifyUI& msg) = 0;

protected:
    ~INotifyUI() = default;
};

// Sees the queued messages of a window before they are translated and dispatched.
class IMessageFilterUI {
public:
    // Sets `handled` to consume the message.
    virtual LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) = 0;

protected:
    ~IMessageFilterUI() = default;
};

class CPaintManagerUI {
public:
    // Control timers are window timers with ids from here up; windows keep their own below.
    static constexpr UINT_PTR kFirstControlTimerId = 0x2000;

    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // The module whose resources hold the images; the executable's by default.
    static void SetResourceInstance(HINSTANCE instance);
    static HINSTANCE GetResourceInstance();

    void Init(HWND window);
    HWND GetPaintWindow() const { return window_; }
    // A memory DC compatible with the window's, for measuring text.
    HDC GetPaintDC() const { return measureDC_.get(); }

    // Takes ownership of the root of the control tree.
    bool AttachDialog(std::unique_ptr<CControlUI> root);
    CControlUI* GetRoot() const { return root_.get(); }

    void AddNotifier(INotifyUI* notifier);
    void RemoveNotifier(INotifyUI* notifier);
    // Delivers a notification to every listener now.
    void SendNotify(CControlUI* sender, const wchar_t* type, WPARAM wParam = 0, LPARAM lParam = 0);

    void AddMessageFilter(IMessageFilterUI* filter);
    void RemoveMessageFilter(IMessageFilterUI* filter);
    // Offers a queued message to the filters of the manager of its window (or of an ancestor
    // window); true when one consumed it, and then it must not be dispatched.
    static bool TranslateMessage(const MSG* msg);

    // The window's message handler: true when it handled the message (result set).
    bool MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // Fonts: `size` is the character height in pixels. A face the machine lacks falls back to
    // one it has.
    int AddFont(const wchar_t* face, int size, bool bold, bool underline, bool italic,
                bool strikeout);
    // The index of a font added with these values, or -1.
    int GetFontIndex(const wchar_t* face, int size, bool bold, bool underline, bool italic,
                     bool strikeout) const;
    // The font of an index; the default font for -1 or an unknown index.
    HFONT GetFont(int index) const;
    void SetDefaultFont(const wchar_t* face, int size, bool bold, bool underline, bool italic,
                        bool strikeout);
    HFONT GetDefaultFont() const { return defaultFont_.get(); }

    // Finds or loads an image resource by name (see LoadImageResource); each image is loaded
    // once, and each failure is tried once. Null when there is no such image.
    const TImageInfo* GetImageEx(const std::wstring& name, const std::wstring& type = L"");

    // Control timers; a control's timers end with it.
    bool SetTimer(CControlUI* control, UINT id, UINT elapseMs);
    bool KillTimer(CControlUI* control, UINT id);
    void KillTimer(CControlUI* control);

    // The top-most visible, mouse-enabled control under a client point (disabled ones count).
    CControlUI* FindControl(POINT pt) const;

    void Invalidate(const RECT& rect);
    // Paints the whole tree into a DC, as WM_PAINT does; for printing and pictures of windows.
    void PaintTo(HDC dc, const RECT& rect);

    // Called by a control that goes away, so no state refers to it.
    void ReapObjects(CControlUI* control);

private:
    struct TimerInfo {
        CControlUI* control;
        UINT id;
        UINT_PTR windowId;
    };
    struct FontInfo {
        UniqueFont font;
        std::wstring face;
        int size;
        bool bold, underline, italic, strikeout;
    };

    void OnPaint();
    void OnMouseMove(POINT pt);
    void OnButtonDown(POINT pt);
    void OnButtonUp(POINT pt);
    void SetHot(CControlUI* control, POINT pt);
    void KillAllTimers();

    HWND window_ = nullptr;
    UniqueMemoryDC measureDC_;
    std::unique_ptr<CControlUI> root_;
    std::vector<INotifyUI*> notifiers_;
    std::vector<IMessageFilterUI*> filters_;
    std::vector<FontInfo> fonts_;
    UniqueFont defaultFont_;
    std::map<std::wstring, std::unique_ptr<TImageInfo>> images_;
    std::set<std::wstring> missingImages_;
    std::vector<TimerInfo> timers_;
    UINT_PTR nextTimerId_ = kFirstControlTimerId;
    CControlUI* hot_ = nullptr;
    CControlUI* captured_ = nullptr;
    bool trackingMouse_ = false;
};

} // namespace WindowKit
