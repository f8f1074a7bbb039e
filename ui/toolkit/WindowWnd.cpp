/*
 * Ties a C++ object to a native window through the window's user data. Create passes the object as
 * the creation parameter, WindowProc stores it on WM_NCCREATE, and until WM_NCDESTROY it finds the
 * object there for each message and calls HandleMessage. The other methods act on the handle that
 * this attachment puts in hwnd_.
 */
#include "ui/toolkit/WindowWnd.h"

#include <algorithm>

namespace WindowKit {

// A 400 x 300 window centred over (0, 0, 200, 200) would start at (-100, -50); with a work area
// starting at (0, 0) it is moved to (0, 0). The minimum is applied before the maximum, so the left
// and top limits win when the window does not fit.
RECT CenteredRect(const RECT& window, const RECT& center, const RECT& workArea) {
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    int x = (center.left + center.right) / 2 - width / 2;
    int y = (center.top + center.bottom) / 2 - height / 2;
    // Inside the work area; a window larger than it keeps its top-left corner visible.
    x = std::max<int>(workArea.left, std::min<int>(x, workArea.right - width));
    y = std::max<int>(workArea.top, std::min<int>(y, workArea.bottom - height));
    return RECT{x, y, x + width, y + height};
}

CWindowWnd::~CWindowWnd() {
    if (hwnd_ && IsWindow(hwnd_)) {
        const HWND window = hwnd_;
        // With the user data cleared, the messages sent by DestroyWindow go to DefWindowProcW, so
        // neither HandleMessage nor OnFinalMessage runs for a window destroyed here.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        DestroyWindow(window);
    }
}

bool CWindowWnd::RegisterWindowClass() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    // A class already registered under this name is used as it is, so GetClassStyle counts only
    // for the first registration.
    if (GetClassInfoExW(instance, GetWindowClassName(), &existing))
        return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = GetClassStyle();
    wc.lpfnWndProc = &CWindowWnd::WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = GetWindowClassName();
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND parent, const wchar_t* name, DWORD style, DWORD exStyle, int x, int y,
                        int cx, int cy, HMENU menu) {
    if (hwnd_ || !RegisterWindowClass())
        return nullptr;
    CreateWindowExW(exStyle, GetWindowClassName(), name, style, x, y, cx, cy, parent, menu,
                    GetModuleHandleW(nullptr), this);
    // WindowProc sets hwnd_ during the call above and clears it on WM_NCDESTROY, so a window
    // destroyed while still being created comes back as null.
    return hwnd_;
}

void CWindowWnd::Close(UINT code) {
    if (hwnd_ && IsWindow(hwnd_))
        ::PostMessageW(hwnd_, WM_CLOSE, code, 0);
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    if (hwnd_)
        ::ShowWindow(hwnd_, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::CenterWindow() {
    if (!hwnd_)
        return;
    RECT window{};
    GetWindowRect(hwnd_, &window);
    const HWND owner = GetWindow(hwnd_, GW_OWNER);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // The owner's monitor is used when there is one, so the window follows its owner to another
    // screen.
    GetMonitorInfoW(MonitorFromWindow(owner ? owner : hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT center = monitor.rcWork;
    if (owner)
        GetWindowRect(owner, &center);
    const RECT placed = CenteredRect(window, center, monitor.rcWork);
    SetWindowPos(hwnd_, nullptr, placed.left, placed.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT resourceId) {
    if (!hwnd_)
        return;
    // Shared icons belong to the system: nothing to destroy when the window goes.
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto load = [&](int cx, int cy) {
        return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(resourceId), IMAGE_ICON, cx,
                                             cy, LR_DEFAULTCOLOR | LR_SHARED));
    };
    if (const HICON big = load(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)))
        ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (const HICON small = load(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON)))
        ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
}

LRESULT CWindowWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(hwnd_, message, wParam, lParam);
}

// The result only tells whether the message was queued (nonzero) or not, never what the handler
// returned.
LRESULT CWindowWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(hwnd_, message, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcW(previousProc_, hwnd_, message, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CALLBACK CWindowWnd::WindowProc(HWND window, UINT message, WPARAM wParam,
                                        LPARAM lParam) noexcept {
    CWindowWnd* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Attaches only an object without a window to a window without user data; otherwise the
        // message gets default handling and the object stays as it was.
        if (self && !self->hwnd_ && !GetWindowLongPtrW(window, GWLP_USERDATA)) {
            self->hwnd_ = window;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        } else {
            self = nullptr;
        }
    } else {
        // Null for messages that arrive before WM_NCCREATE, such as WM_GETMINMAXINFO, and after
        // detaching; the default procedure takes those.
        self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);

    if (message == WM_NCDESTROY) {
        // Handled before detaching because the default HandleMessage passes hwnd_ on to the
        // previous procedure.
        const LRESULT result = self->HandleMessage(message, wParam, lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        // The object is not touched after this call and the result is already in a local, so an
        // override may delete the object.
        self->OnFinalMessage(window);
        return result;
    }
    return self->HandleMessage(message, wParam, lParam);
}

} // namespace WindowKit
