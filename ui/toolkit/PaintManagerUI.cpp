/*
 * Runs a tree of controls inside one window. MessageHandler receives the window's messages, finds
 * the control concerned and passes it a TEventUI, while painting goes down the tree from root_
 * through an off-screen bitmap. hot_, captured_ and timers_ hold plain pointers into that tree, so
 * ReapObjects has to clear them when a control goes away. Init must supply the window first:
 * without it messages are declined and timers are refused.
 */
#include "ui/toolkit/PaintManagerUI.h"

#include <windowsx.h>

#include <algorithm>

namespace WindowKit {

namespace {

// Shared by all managers. While it is null, GetResourceInstance falls back to the module of the
// running executable.
HINSTANCE g_resourceInstance = nullptr;
// Every manager with a window, for the pre-translation of queued messages.
std::vector<CPaintManagerUI*> g_managers;

UniqueFont MakeFont(const wchar_t* face, int size, bool bold, bool underline, bool italic,
                    bool strikeout) {
    LOGFONTW font{};
    // A negative height asks GDI for the character height without internal leading; a positive one
    // would mean the cell height and give smaller glyphs.
    font.lfHeight = -size;
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfUnderline = underline;
    font.lfItalic = italic;
    font.lfStrikeOut = strikeout;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    // The copy is cut to LF_FACESIZE - 1 characters and always terminated, so a long face name
    // cannot overrun the structure.
    lstrcpynW(font.lfFaceName, face ? face : L"", LF_FACESIZE);
    return UniqueFont(CreateFontIndirectW(&font));
}

UniqueFont SystemMessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
        return UniqueFont(CreateFontIndirectW(&metrics.lfMessageFont));
    return MakeFont(L"", 12, false, false, false, false);
}

} // namespace

CPaintManagerUI::CPaintManagerUI() : defaultFont_(SystemMessageFont()) {}

CPaintManagerUI::~CPaintManagerUI() {
    // The controls go first: they reach back into the manager as they leave.
    root_.reset();
    KillAllTimers();
    g_managers.erase(std::remove(g_managers.begin(), g_managers.end(), this), g_managers.end());
}

void CPaintManagerUI::SetResourceInstance(HINSTANCE instance) {
    g_resourceInstance = instance;
}

HINSTANCE CPaintManagerUI::GetResourceInstance() {
    return g_resourceInstance ? g_resourceInstance : GetModuleHandleW(nullptr);
}

void CPaintManagerUI::Init(HWND window) {
    window_ = window;
    WindowDC windowDC(window);
    measureDC_.reset(CreateCompatibleDC(windowDC.get()));
    // A repeated Init replaces the window and the measuring DC but must not list the manager
    // twice, or its filters would see each queued message twice.
    if (std::find(g_managers.begin(), g_managers.end(), this) == g_managers.end())
        g_managers.push_back(this);
}

bool CPaintManagerUI::AttachDialog(std::unique_ptr<CControlUI> root) {
    if (!root)
        return false;
    // Cleared before the assignment below destroys the old tree, so neither pointer can refer to a
    // control of the previous root.
    hot_ = captured_ = nullptr;
    root_ = std::move(root);
    // The manager is set before SetPos, so that controls already have it when they are laid out.
    // Without a window the layout waits for WM_SIZE.
    root_->SetManager(this, nullptr);
    if (window_) {
        RECT client{};
        GetClientRect(window_, &client);
        root_->SetPos(client);
        InvalidateRect(window_, nullptr, FALSE);
    }
    return true;
}

void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
    if (notifier && std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end())
        notifiers_.push_back(notifier);
}

void CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) {
    notifiers_.erase(std::remove(notifiers_.begin(), notifiers_.end(), notifier), notifiers_.end());
}

void CPaintManagerUI::SendNotify(CControlUI* sender, const wchar_t* type, WPARAM wParam,
                                 LPARAM lParam) {
    TNotifyUI msg;
    msg.sType = type ? type : L"";
    msg.pSender = sender;
    if (sender)
        msg.sVirtualWnd = sender->GetVirtualWnd();
    msg.dwTimestamp = GetTickCount();
    GetCursorPos(&msg.ptMouse);
    // ptMouse is in client coordinates once there is a window, and in screen coordinates before
    // that.
    if (window_)
        ScreenToClient(window_, &msg.ptMouse);
    msg.wParam = wParam;
    msg.lParam = lParam;
    // A listener may remove itself (or others) while it is notified.
    const std::vector<INotifyUI*> listeners = notifiers_;
    for (INotifyUI* listener : listeners) {
        // The loop runs over the copy, but a listener is called only if it is still registered, so
        // one removed by an earlier listener is skipped. One added during the round waits for the
        // next notification.
        if (std::find(notifiers_.begin(), notifiers_.end(), listener) != notifiers_.end())
            listener->Notify(msg);
    }
}

void CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
    if (filter && std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
        filters_.push_back(filter);
}

void CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
    filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

bool CPaintManagerUI::TranslateMessage(const MSG* msg) {
    if (!msg || !msg->hwnd)
        return false;
    // A queued message is addressed to the window with the focus or under the mouse, which may be
    // a native child. Walking up the parents offers it to the innermost manager first, then to
    // those of the enclosing windows, until a filter handles it.
    for (HWND window = msg->hwnd; window; window = GetParent(window)) {
        for (CPaintManagerUI* manager : std::vector<CPaintManagerUI*>(g_managers)) {
            if (manager->window_ != window)
                continue;
            for (IMessageFilterUI* filter : std::vector<IMessageFilterUI*>(manager->filters_)) {
                bool handled = false;
                filter->MessageHandler(msg->message, msg->wParam, msg->lParam, handled);
                if (handled)
                    return true;
            }
        }
    }
    return false;
}

// True means the message is finished and `result` is its answer. False lets the caller continue
// with its own handling, which is why mouse and size messages return false even after work was
// done here.
bool CPaintManagerUI::MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (!window_)
        return false;
    const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
    case WM_ERASEBKGND:
        // Everything is painted in WM_PAINT from one buffer: erasing first would flicker.
        result = 1;
        return true;
    case WM_PAINT:
        OnPaint();
        result = 0;
        return true;
    case WM_PRINTCLIENT: {
        RECT client{};
        GetClientRect(window_, &client);
        PaintTo(reinterpret_cast<HDC>(wParam), client);
        result = 0;
        return true;
    }
    case WM_SIZE:
        if (root_) {
            RECT client{};
            GetClientRect(window_, &client);
            root_->SetPos(client);
        }
        InvalidateRect(window_, nullptr, FALSE);
        return false;
    case WM_TIMER:
        for (const TimerInfo& timer : timers_) {
            if (timer.windowId == wParam) {
                TEventUI event;
                event.type = UIEVENT_TIMER;
                event.wParam = timer.id;
                timer.control->DoEvent(event);
                result = 0;
                // Returns straight after the event, because the control may set or kill timers in
                // it and so invalidate the iteration over timers_.
                return true;
            }
        }
        return false;
    case WM_MOUSEMOVE:
        OnMouseMove(pt);
        return false;
    case WM_MOUSELEAVE:
        // TME_LEAVE reports once and then expires. Clearing the flag makes the next mouse move ask
        // for it again.
        trackingMouse_ = false;
        if (!captured_)
            SetHot(nullptr, pt);
        return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        OnButtonDown(pt);
        return false;
    case WM_LBUTTONUP:
        OnButtonUp(pt);
        return false;
    case WM_CAPTURECHANGED:
        // A capture that passes to this same window is no loss. captured_ is emptied before the
        // event, so the control is told once and a nested message finds no capture.
        if (captured_ && reinterpret_cast<HWND>(lParam) != window_) {
            CControlUI* lost = std::exchange(captured_, nullptr);
            TEventUI event;
            event.type = UIEVENT_CAPTURELOST;
            lost->DoEvent(event);
        }
        return false;
    case WM_DESTROY:
        KillAllTimers();
        hot_ = captured_ = nullptr;
        return false;
    default:
        return false;
    }
}

void CPaintManagerUI::OnPaint() {
    // Constructed before the early return below, because BeginPaint validates the update region;
    // without it Windows would keep sending WM_PAINT.
    PaintScope paint(window_);
    RECT client{};
    GetClientRect(window_, &client);
    RECT area;
    if (!IntersectRect(&area, &paint.rect(), &client))
        return;
    // One off-screen picture of the whole client area, copied in one step.
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    UniqueMemoryDC memory(CreateCompatibleDC(paint.dc()));
    // Made compatible with the window's DC, not with the memory DC: a new memory DC holds a
    // monochrome bitmap, and a bitmap matched to it would lose the colours.
    UniqueBitmap bitmap(CreateCompatibleBitmap(paint.dc(), width, height));
    if (!memory || !bitmap) {
        PaintTo(paint.dc(), area);
        return;
    }
    // Declared after the bitmap and the DC, so it ends first and the bitmap is deselected before
    // its owner releases it.
    SelectScope select(memory.get(), bitmap.get());
    PaintTo(memory.get(), area);
    BitBlt(paint.dc(), area.left, area.top, area.right - area.left, area.bottom - area.top,
           memory.get(), area.left, area.top, SRCCOPY);
}

void CPaintManagerUI::PaintTo(HDC dc, const RECT& rect) {
    // Brings back the caller's clip region and DC settings afterwards, whatever the controls
    // change while they paint.
    SavedDCState state(dc);
    IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
    if (root_)
        root_->DoPaint(dc, rect);
}

void CPaintManagerUI::SetHot(CControlUI* control, POINT pt) {
    if (control == hot_)
        return;
    TEventUI event;
    event.ptMouse = pt;
    // hot_ already names the new control when the old one hears of the leave. It is read again
    // below because that event may have cleared or changed it.
    if (CControlUI* old = std::exchange(hot_, control)) {
        event.type = UIEVENT_MOUSELEAVE;
        old->DoEvent(event);
    }
    if (hot_) {
        event.type = UIEVENT_MOUSEENTER;
        hot_->DoEvent(event);
    }
}

void CPaintManagerUI::OnMouseMove(POINT pt) {
    if (!trackingMouse_) {
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof(track);
        track.dwFlags = TME_LEAVE;
        track.hwndTrack = window_;
        trackingMouse_ = TrackMouseEvent(&track) != FALSE;
    }
    CControlUI* under = FindControl(pt);
    // While a control holds the mouse, only it can be hot.
    SetHot(captured_ ? (under == captured_ ? captured_ : nullptr) : under, pt);
    if (captured_) {
        TEventUI event;
        event.type = UIEVENT_MOUSEMOVE;
        event.ptMouse = pt;
        captured_->DoEvent(event);
    }
}

void CPaintManagerUI::OnButtonDown(POINT pt) {
    CControlUI* under = FindControl(pt);
    if (!under || !under->IsEnabled())
        return;
    SetHot(under, pt);
    captured_ = under;
    SetCapture(window_);
    TEventUI event;
    event.type = UIEVENT_BUTTONDOWN;
    event.ptMouse = pt;
    under->DoEvent(event);
}

void CPaintManagerUI::OnButtonUp(POINT pt) {
    if (!captured_)
        return;
    // Released before the control hears of it: a click may open a modal window.
    CControlUI* pressed = std::exchange(captured_, nullptr);
    ReleaseCapture();
    SetHot(FindControl(pt), pt);
    TEventUI event;
    event.type = UIEVENT_BUTTONUP;
    event.ptMouse = pt;
    // The control that was pressed gets the event even when the pointer has left it, so it has to
    // compare ptMouse with its own area to tell a click from a cancelled press.
    pressed->DoEvent(event);
}

int CPaintManagerUI::AddFont(const wchar_t* face, int size, bool bold, bool underline, bool italic,
                             bool strikeout) {
    UniqueFont font = MakeFont(face, size, bold, underline, italic, strikeout);
    if (!font)
        return -1;
    // Fonts are only appended, so an index stays valid for the manager's life. The face is stored
    // as requested, not as cut in MakeFont, so that GetFontIndex can match the same request.
    fonts_.push_back(
        FontInfo{std::move(font), face ? face : L"", size, bold, underline, italic, strikeout});
    return static_cast<int>(fonts_.size()) - 1;
}

int CPaintManagerUI::GetFontIndex(const wchar_t* face, int size, bool bold, bool underline,
                                  bool italic, bool strikeout) const {
    for (size_t i = 0; i < fonts_.size(); ++i) {
        const FontInfo& f = fonts_[i];
        if (f.face == (face ? face : L"") && f.size == size && f.bold == bold &&
            f.underline == underline && f.italic == italic && f.strikeout == strikeout)
            return static_cast<int>(i);
    }
    return -1;
}

HFONT CPaintManagerUI::GetFont(int index) const {
    if (index >= 0 && index < static_cast<int>(fonts_.size()))
        return fonts_[index].font.get();
    // Any index out of range lands here, which is how -1 comes to mean the default font.
    return defaultFont_.get();
}

void CPaintManagerUI::SetDefaultFont(const wchar_t* face, int size, bool bold, bool underline,
                                     bool italic, bool strikeout) {
    // The old default is replaced only when the new font could be created, so a failure leaves the
    // text drawable.
    if (UniqueFont font = MakeFont(face, size, bold, underline, italic, strikeout)) {
        defaultFont_ = std::move(font);
        if (window_)
            InvalidateRect(window_, nullptr, FALSE);
    }
}

const TImageInfo* CPaintManagerUI::GetImageEx(const std::wstring& name, const std::wstring& type) {
    if (name.empty())
        return nullptr;
    const auto it = images_.find(name);
    if (it != images_.end())
        return it->second.get();
    // A failure is remembered for the type asked for only: another type may still be there.
    const std::wstring failureKey = name + L'|' + (type == L"0" ? std::wstring() : type);
    if (missingImages_.count(failureKey))
        return nullptr;
    std::unique_ptr<TImageInfo> loaded = LoadImageResource(GetResourceInstance(), name, type);
    if (!loaded) {
        missingImages_.insert(failureKey);
        return nullptr;
    }
    // The map holds pointers to the images, so the address returned stays valid when later entries
    // are added.
    return images_.emplace(name, std::move(loaded)).first->second.get();
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapseMs) {
    if (!window_ || !control)
        return false;
    for (const TimerInfo& timer : timers_) {
        // Setting a timer the control already has restarts it under the same window timer with the
        // new interval, and adds no second entry.
        if (timer.control == control && timer.id == id)
            return ::SetTimer(window_, timer.windowId, elapseMs, nullptr) != 0;
    }
    // Control ids are unique only within their control. Two controls that both use id 1 get
    // different window ids, and WM_TIMER maps these back to the control and its own id.
    const UINT_PTR windowId = nextTimerId_++;
    if (!::SetTimer(window_, windowId, elapseMs, nullptr))
        return false;
    timers_.push_back(TimerInfo{control, id, windowId});
    return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->control == control && it->id == id) {
            if (window_)
                ::KillTimer(window_, it->windowId);
            timers_.erase(it);
            return true;
        }
    }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->control == control) {
            if (window_)
                ::KillTimer(window_, it->windowId);
            // erase returns the element after the removed one, so the loop advances by itself only
            // when nothing was erased.
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

void CPaintManagerUI::KillAllTimers() {
    for (const TimerInfo& timer : timers_) {
        if (window_)
            ::KillTimer(window_, timer.windowId);
    }
    timers_.clear();
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    return root_ ? root_->FindControlAt(pt) : nullptr;
}

void CPaintManagerUI::Invalidate(const RECT& rect) {
    if (window_)
        InvalidateRect(window_, &rect, FALSE);
}

// Has to run while the control's pointer is still held here, before another message can arrive. No
// leave or capture-lost event is sent, as the control is on its way out.
void CPaintManagerUI::ReapObjects(CControlUI* control) {
    if (hot_ == control)
        hot_ = nullptr;
    if (captured_ == control)
        captured_ = nullptr;
    KillTimer(control);
}

} // namespace WindowKit
