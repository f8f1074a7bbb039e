/*
 * Gives skinned windows their message routing, modal loop and control helpers. HandleMessage
 * offers a message to a virtual handler first, then to the paint manager and last to CWindowWnd,
 * stopping at the first that takes it. WM_CREATE sets up the root container and then calls
 * OnInitDialog, where derived classes add controls with the Create helpers; these need that
 * container and so cannot be used earlier. ShowModal runs a nested message loop until the window
 * is gone.
 */
#include "ui/SkinDialog.h"

#include <windowsx.h>

#include <cwchar>

#include "resources/ResourceIds.h"

using namespace WindowKit;

// One object for the whole program, made on the first call. The message box reads it while
// building its layout, so it must be filled before a box opens.
SkinMetrics& GetSkinMetrics() {
    static SkinMetrics metrics;
    return metrics;
}

// The paint manager exists before the window does, because a window receives messages even ahead
// of WM_CREATE. rootContainer is set only in OnCreate.
CSkinDialog::CSkinDialog() : paintManager(std::make_unique<CPaintManagerUI>()) {}

CSkinDialog::~CSkinDialog() = default;

// A handler's result counts only if it sets handled. Otherwise the result is dropped and the
// message goes on, so an unhandled WM_SIZE visits OnSize, OnOtherMessage, the paint manager and
// perhaps the base class.
LRESULT CSkinDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    LRESULT result = 0;
    switch (message) {
    case WM_CREATE:
        result = OnCreate(wParam, lParam, handled);
        break;
    case WM_DESTROY:
        result = OnDestroy(wParam, lParam, handled);
        break;
    case WM_NCACTIVATE:
        result = OnNcActivate(wParam, lParam, handled);
        break;
    case WM_NCCALCSIZE:
        result = OnNcCalcSize(wParam, lParam, handled);
        break;
    case WM_NCPAINT:
        result = OnNcPaint(wParam, lParam, handled);
        break;
    case WM_NCHITTEST:
        result = OnNcHitTest(wParam, lParam, handled);
        break;
    case WM_SIZE:
        result = OnSize(wParam, lParam, handled);
        break;
    case WM_LBUTTONDOWN:
        result = OnLButtonDown(wParam, lParam, handled);
        break;
    case WM_NCLBUTTONDOWN:
        result = OnNcLButtonDown(wParam, lParam, handled);
        break;
    case WM_SETCURSOR:
        result = OnSetCursor(wParam, lParam, handled);
        break;
    case WM_LBUTTONUP:
        result = OnLButtonUp(wParam, lParam, handled);
        break;
    case WM_MOUSEMOVE:
        result = OnMouseMove(wParam, lParam, handled);
        break;
    case WM_GETMINMAXINFO:
        result = OnGetMinMaxInfo(wParam, lParam, handled);
        break;
    case WM_SYSCOMMAND:
        result = OnSysCommand(wParam, lParam, handled);
        break;
    default:
        break;
    }
    if (handled)
        return result;

    // WM_USER itself goes to OnOtherMessage; OnUserMessage gets 0x401 and up.
    result = message > WM_USER ? OnUserMessage(message, wParam, lParam, handled)
                               : OnOtherMessage(message, wParam, lParam, handled);
    if (handled)
        return result;

    if (paintManager) {
        LRESULT managed = 0;
        if (paintManager->MessageHandler(message, wParam, lParam, managed))
            return managed;
    }
    return CWindowWnd::HandleMessage(message, wParam, lParam);
}

LRESULT CSkinDialog::MessageHandler(UINT, WPARAM, LPARAM, bool&) {
    return 0;
}

// The order matters: Init needs the window handle, and the raw pointer is taken before std::move
// empties root. The container must be attached and the notifier registered before OnInitDialog
// adds controls.
LRESULT CSkinDialog::OnCreate(WPARAM, LPARAM, bool&) {
    auto root = std::make_unique<CContainerUI>();
    rootContainer = root.get();
    paintManager->Init(hwnd_);
    paintManager->AttachDialog(std::move(root));
    paintManager->AddNotifier(this);
    RECT client{};
    GetClientRect(hwnd_, &client);
    rootContainer->SetPos(client);
    OnInitDialog();
    // Unhandled: the paint manager and the default processing see WM_CREATE as well.
    return 0;
}

// Like the other empty handlers below, it leaves handled false, so the message takes its normal
// way unless a derived class overrides it.
LRESULT CSkinDialog::OnDestroy(WPARAM, LPARAM, bool&) {
    return 0;
}

// On deactivation (wParam 0) the answer must be TRUE, as FALSE would keep the system from changing
// the active state; on activation the system ignores the answer. A minimised window gets the
// default processing.
LRESULT CSkinDialog::OnNcActivate(WPARAM wParam, LPARAM, bool& handled) {
    if (IsIconic(hwnd_))
        return 0;
    // The system never paints an active or inactive caption over the skin.
    handled = true;
    return wParam ? FALSE : TRUE;
}

// Handled with result 0 makes the whole window client area, so no system frame or caption remains.
// The cast holds for both forms of the message, since NCCALCSIZE_PARAMS begins with the window's
// RECT. Maximised with a frame of 4, {-4, -4, 1924, 1084} becomes {0, 0, 1920, 1080}.
LRESULT CSkinDialog::OnNcCalcSize(WPARAM, LPARAM lParam, bool& handled) {
    handled = true;
    if (IsZoomed(hwnd_) && lParam) {
        // A maximised window hangs its frame over the monitor's edges: keep that part hidden.
        RECT* rect = reinterpret_cast<RECT*>(lParam);
        const int frame = GetSystemMetrics(SM_CXFRAME);
        rect->left += frame;
        rect->top += frame;
        rect->right -= frame;
        rect->bottom -= frame;
    }
    return 0;
}

LRESULT CSkinDialog::OnNcPaint(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnNcHitTest(WPARAM, LPARAM, bool&) {
    return 0;
}

// A region is given in window coordinates, hence the size alone: a window from (100, 50) to (420,
// 170) gets {0, 0, 320, 120}. The message stays unhandled so that the paint manager also learns
// the new size.
LRESULT CSkinDialog::OnSize(WPARAM, LPARAM, bool&) {
    RECT window{};
    GetWindowRect(hwnd_, &window);
    // The system owns the region once it is set.
    HRGN region = CreateRectRgn(0, 0, window.right - window.left, window.bottom - window.top);
    if (region && !SetWindowRgn(hwnd_, region, TRUE))
        DeleteObject(region);
    return 0;
}

LRESULT CSkinDialog::OnLButtonDown(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnNcLButtonDown(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnSetCursor(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnLButtonUp(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnMouseMove(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnGetMinMaxInfo(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnSysCommand(WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnUserMessage(UINT, WPARAM, LPARAM, bool&) {
    return 0;
}
LRESULT CSkinDialog::OnOtherMessage(UINT, WPARAM, LPARAM, bool&) {
    return 0;
}

// Returns 0 if the parent is disabled, for example by another modal box, and 1 otherwise, even
// when creation fails; the user's answer is not in it. A hidden or minimised parent is brought
// back first.
UINT CSkinDialog::ShowModal(HWND parent) {
    if (parent) {
        ::ShowWindow(parent, SW_SHOW);
        if (IsIconic(parent))
            ::SendMessageW(parent, WM_SYSCOMMAND, SC_RESTORE, 0);
        SetForegroundWindow(parent);
        if (!IsWindowEnabled(parent))
            return 0;
    }
    if (!hwnd_ && !Create(parent, GetWindowClassName(), kSkinWindowStyle, 0, 0, 0, 0, 0))
        return 1;

    // Asks the window for its owner, because the system may have chosen the parent's top-level
    // window instead. Without an owner nothing is disabled.
    const HWND owner = GetWindow(hwnd_, GW_OWNER);
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    if (owner)
        EnableWindow(owner, FALSE);
    SetForegroundWindow(hwnd_);

    bool quit = false;
    WPARAM exitCode = 0;
    MSG msg{};
    // The loop takes messages of all windows of this thread, so timers and posted messages of the
    // disabled owner still run.
    while (hwnd_ && IsWindow(hwnd_)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            exitCode = msg.wParam;
            break;
        }
        if (got == -1)
            break;
        if (msg.message == WM_CLOSE && msg.hwnd == hwnd_ && owner) {
            // Before the window goes, or the system activates some other window meanwhile.
            EnableWindow(owner, TRUE);
            SetFocus(owner);
        }
        // A message the toolkit consumes must not be dispatched a second time.
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Covers the ends that bypass the WM_CLOSE branch, such as a quit message or a direct
    // destruction. The owner itself may be gone by now.
    if (owner && IsWindow(owner))
        EnableWindow(owner, TRUE);
    // This loop has removed the quit message from the queue; without posting it again the outer
    // loop would never end.
    if (quit)
        PostQuitMessage(static_cast<int>(exitCode));
    return 1;
}

// Climbs from the sender to the nearest control with a virtual window name. Only that one is asked
// for the interface; if it has none, or the message has no sender, the result is false and the
// caller still has to deal with the message.
bool CSkinDialog::RouteToVirtualChild(TNotifyUI& msg) {
    CControlUI* control = msg.pSender;
    while (control && control->GetVirtualWnd().empty())
        control = control->GetParent();
    if (!control)
        return false;
    auto* child = static_cast<IVirtualChildWindowInterface*>(
        control->GetInterface(kVirtualChildWindowInterface));
    if (!child)
        return false;
    child->OnVirtualChildNotify(msg);
    return true;
}

// Can be called before the window exists, since each step checks its target. The notification has
// no sender, so Notify overrides must test pSender.
void CSkinDialog::OnLanguageChanged() {
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, TRUE);
    if (paintManager)
        paintManager->SendNotify(nullptr, L"language_changed");
    if (rootContainer)
        rootContainer->OnChange(UICHANGE_LANGUAGE);
}

// The container owns the button; the returned pointer is only borrowed. The corners become a
// position and a size: {302, 8, 312, 18} gives 10 x 10 at (302, 8). Controls added later lie above
// earlier ones.
CButtonUI* CSkinDialog::CreateButton(int id, const RECT& rect, const std::wstring& text) {
    auto* button = static_cast<CButtonUI*>(rootContainer->Add(std::make_unique<CButtonUI>()));
    button->SetFloat(true);
    button->SetFixedXY(POINT{rect.left, rect.top});
    button->SetFixedWidth(rect.right - rect.left);
    button->SetFixedHeight(rect.bottom - rect.top);
    button->SetTag(id);
    button->SetText(text);
    button->SetName(L"Button:" + IntToString(id));
    return button;
}

CLabelUI* CSkinDialog::CreateLabel(int tag, const RECT& rect, const std::wstring& text) {
    auto* label = static_cast<CLabelUI*>(rootContainer->Add(std::make_unique<CLabelUI>()));
    label->SetFloat(true);
    label->SetFixedXY(POINT{rect.left, rect.top});
    label->SetFixedWidth(rect.right - rect.left);
    label->SetFixedHeight(rect.bottom - rect.top);
    label->SetTag(tag);
    label->SetText(text);
    return label;
}

CProgressUI* CSkinDialog::CreateProgress(const RECT& rect) {
    auto* progress = static_cast<CProgressUI*>(rootContainer->Add(std::make_unique<CProgressUI>()));
    progress->SetFloat(true);
    progress->SetFixedXY(POINT{rect.left, rect.top});
    progress->SetFixedWidth(rect.right - rect.left);
    progress->SetFixedHeight(rect.bottom - rect.top);
    progress->SetTag(0);
    progress->SetText(L"");
    return progress;
}

// The image must hold the four states side by side in the order normal, hot, pushed, disabled:
// each takes a quarter of the 0 to 100 range across and the full range down.
void CSkinDialog::SetButtonStateImages(CButtonUI* button, int imageId) {
    const std::wstring id = IntToString(imageId);
    button->SetNormalImage(L"res='" + id + L"' restype='0' source='0,0,25,100' ");
    button->SetHotImage(L"res='" + id + L"' restype='0' source='25,0,50,100'");
    button->SetPushedImage(L"res='" + id + L"' restype='0' source='50,0,75,100'");
    button->SetDisabledImage(L"res='" + id + L"' restype='0' source='75,0,100,100'");
    button->Invalidate();
}

void CSkinDialog::SetButtonTextColors(CButtonUI* button, DWORD normal, DWORD hot, DWORD pushed,
                                      DWORD disabled) {
    button->SetTextColor(normal);
    button->SetHotTextColor(hot);
    button->SetPushedTextColor(pushed);
    button->SetDisabledTextColor(disabled);
}

// The text is at most 56 characters even with four 11-character numbers, so it fits the buffer.
void CSkinDialog::SetBackgroundCorners(int left, int top, int right, int bottom) {
    wchar_t modifier[64];
    swprintf(modifier, 64, L"corner='%d,%d,%d,%d'", left, top, right, bottom);
    rootContainer->SetBkImageModifier(modifier);
}

// A second call reuses the label. The first size, 92 x 32, remains only if the image cannot be
// loaded.
void CSkinDialog::CreateCaptionIcon() {
    if (!captionIcon)
        captionIcon = CreateLabel(0, RECT{8, 8, 100, 40}, L"");
    const std::wstring image = IntToString(IDB_CAPTION_LOGO);
    captionIcon->SetBkImage(image);
    if (const TImageInfo* info = paintManager->GetImageEx(image, L"PNG")) {
        captionIcon->SetFixedWidth(info->width);
        captionIcon->SetFixedHeight(info->height);
    }
}

std::wstring CSkinDialog::IntToString(int value) {
    return std::to_wstring(value);
}
