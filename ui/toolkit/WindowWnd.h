#pragma once
// The window base: one object per native window. The class is registered on first use under
// GetWindowClassName; the window procedure attaches the object on WM_NCCREATE and hands every
// message to HandleMessage, whose default is the previous window procedure (DefWindowProcW).
// The object does not own the native window's lifetime in general, but a window still alive
// when its object goes away is destroyed then, detached first so no message reaches the
// half-destroyed object.

#include <windows.h>

namespace WindowKit {

class CWindowWnd {
public:
    CWindowWnd() = default;
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return hwnd_; }
    operator HWND() const { return hwnd_; }

    // Null when the class cannot be registered or the window cannot be created.
    HWND Create(HWND parent, const wchar_t* name, DWORD style, DWORD exStyle, int x, int y, int cx,
                int cy, HMENU menu = nullptr);
    // Asks the window to close: posts WM_CLOSE with the code as wParam.
    void Close(UINT code = IDOK);
    void ShowWindow(bool show = true, bool takeFocus = true);
    // Centres the window over its owner, or over its monitor's work area when it has none,
    // and keeps it inside that work area.
    void CenterWindow();
    // Big and small window icons from an icon resource of the executable.
    void SetIcon(UINT resourceId);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    virtual const wchar_t* GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return 0; }
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // After WM_NCDESTROY, when the handle has been cleared.
    virtual void OnFinalMessage(HWND window);

protected:
    bool RegisterWindowClass();
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) noexcept;

    HWND hwnd_ = nullptr;
    WNDPROC previousProc_ = ::DefWindowProcW;
};

// Where a window of the given size goes: centred over `center` and moved inside `workArea`.
RECT CenteredRect(const RECT& window, const RECT& center, const RECT& workArea);

} // namespace WindowKit
