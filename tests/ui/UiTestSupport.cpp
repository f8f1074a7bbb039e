/*
 * Sets up the process the window tests run in, then gives them ways to drive windows and judge
 * what they show. Mouse helpers turn a client point into a screen point and inject it through
 * SendInput; the resulting messages wait until the thread that owns the window pumps, which
 * PumpUntil does. BoxDriver works from a second thread, for when the test thread is blocked inside
 * a message box. Pictures come from one memory-bitmap routine, fed either by the window's paint
 * manager or by the screen, so the two can be compared pixel by pixel.
 */
#include "tests/ui/UiTestSupport.h"

#include <gtest/gtest.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdlib>
#include <memory>

#include "base/LanguageTable.h"
#include "base/Log.h"
#include "tests/support/TempDir.h"
#include "ui/toolkit/FormattedText.h"
#include "ui/toolkit/Handles.h"
#include "ui/toolkit/RenderEngine.h"

namespace {

// googletest calls SetUp before the first test and TearDown after the last, so COM, GDI+ and the
// log folder span the whole run. TearDown releases GDI+ before COM, the reverse of the order they
// were started in.
class UiEnvironment : public testing::Environment {
public:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token_, &input, nullptr);
        logFolder_ = std::make_unique<TempDir>();
        logDir_ = logFolder_->path() + L"log\\";
        SetLogConfig(L"test_ui.exe", logDir_);
    }
    void TearDown() override {
        logFolder_.reset();
        Gdiplus::GdiplusShutdown(token_);
        CoUninitialize();
    }
    std::wstring logDir_;

private:
    ULONG_PTR token_ = 0;
    std::unique_ptr<TempDir> logFolder_;
};

// Registered during static initialisation, before the tests run. googletest owns and deletes the
// object, so this pointer must not be deleted. TestLogDir reads through it and gives an empty
// string until SetUp has run.
UiEnvironment* g_environment =
    static_cast<UiEnvironment*>(testing::AddGlobalTestEnvironment(new UiEnvironment));

void SendMouseAt(POINT screen, DWORD flags) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute mouse input uses 0 to 65535 across the primary screen, whatever its resolution.
    // Half a width is added for rounding, and dividing by width - 1 makes the last pixel reach the
    // end: at width 1920, x = 0 gives 0, x = 960 gives 32785 and x = 1919 gives 65535.
    input.mi.dx = (screen.x * 65535 + width / 2) / (width - 1);
    input.mi.dy = (screen.y * 65535 + height / 2) / (height - 1);
    // The move is part of the same event as the button change, so a press or release happens at
    // this point and not where the pointer was before.
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    SendInput(1, &input, sizeof(input));
}

void SendMouse(HWND window, POINT client, DWORD flags) {
    POINT screen = client;
    ClientToScreen(window, &screen);
    SendMouseAt(screen, flags);
}

} // namespace

const std::wstring& TestLogDir() {
    return g_environment->logDir_;
}

void PumpMessages(DWORD ms) {
    // The condition never holds, so the call runs until the time is up.
    PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
    // Unsigned subtraction from this start stays right when the tick count wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ms.
    const DWORD start = GetTickCount();
    for (;;) {
        // One message at a time: the progress animation keeps the queue from ever running dry.
        MSG msg;
        const bool got = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE;
        if (got && msg.message == WM_QUIT) {
            // Not ours to swallow: put it back for whoever waits for it.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return done();
        }
        if (got) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Checked after each message, so dispatching stops as soon as the condition holds and
        // later messages stay queued. With a timeout of 0, at most one message is dispatched.
        if (done())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return done();
        // Sleeps only when the queue was empty, and wakes early for new input. The 5 ms cap lets a
        // condition that changes without a message, such as a flag set by another thread, still be
        // noticed.
        if (!got)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

void MouseMoveTo(HWND window, POINT client) {
    SendMouse(window, client, 0);
}
void MouseDown(HWND window, POINT client) {
    SendMouse(window, client, MOUSEEVENTF_LEFTDOWN);
}
void MouseUp(HWND window, POINT client) {
    SendMouse(window, client, MOUSEEVENTF_LEFTUP);
}

// The pauses do not pump. If the calling thread owns the window, the move, press and release wait
// in its queue until it pumps.
void MouseClick(HWND window, POINT client) {
    MouseMoveTo(window, client);
    Sleep(30);
    MouseDown(window, client);
    Sleep(30);
    MouseUp(window, client);
}

void DragOnScreen(POINT start, POINT offset) {
    SendMouseAt(start, 0);
    Sleep(30);
    SendMouseAt(start, MOUSEEVENTF_LEFTDOWN);
    Sleep(30);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the steps even and makes the last one exact: an offset
        // of 100 gives 12, 25, 37, 50, 62, 75, 87, 100. Nothing is pumped during the roughly 370
        // ms of the drag.
        SendMouseAt(POINT{start.x + offset.x * i / steps, start.y + offset.y * i / steps}, 0);
        Sleep(20);
    }
    SendMouseAt(POINT{start.x + offset.x, start.y + offset.y}, MOUSEEVENTF_LEFTUP);
    Sleep(150);
}

void MouseAway() {
    INPUT input{};
    input.type = INPUT_MOUSE;
    // The ends of both absolute axes, hence the bottom right corner of the primary screen at any
    // resolution.
    input.mi.dx = 65535;
    input.mi.dy = 65535;
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    SendInput(1, &input, sizeof(input));
}

BoxDriver::BoxDriver(std::function<void(HWND)> act) : act_(std::move(act)) {
    // Started in the body, not in the initialiser list: the flags, size_ and owner_ are declared
    // after thread_, and Run must not touch them before they are initialised.
    thread_ = std::thread([this] { Run(); });
}

BoxDriver::~BoxDriver() {
    // Blocks until Run ends. Without a box that takes about 5 s; otherwise it depends on the
    // action and on how soon the box closes.
    thread_.join();
}

void BoxDriver::Run() {
    HWND box = nullptr;
    // Up to 500 tries, 10 ms apart. A window can be found before it is shown or sized, so it
    // counts only once visible and wider than zero. If none appears, the action is not run and
    // sawBox_ stays false.
    for (int i = 0; i < 500 && !box; ++i) {
        HWND found = FindWindowW(L"MessageBoxWnd", nullptr);
        RECT r{};
        if (found && IsWindowVisible(found) && GetWindowRect(found, &r) && r.right > r.left)
            box = found;
        else
            Sleep(10);
    }
    if (!box)
        return;
    sawBox_ = true;
    RECT r{};
    GetClientRect(box, &r);
    // A client rectangle starts at (0, 0), so right and bottom are the size. Size and owner are
    // taken before the action, which may destroy the box.
    size_ = SIZE{r.right, r.bottom};
    owner_ = GetWindow(box, GW_OWNER);
    Sleep(60); // shown and painted
    act_(box);
    for (int i = 0; i < 500 && IsWindow(box); ++i)
        Sleep(10);
    if (IsWindow(box)) {
        timedOut_ = true;
        // Posted, because a thread cannot destroy another thread's window, and because posting
        // returns at once even if that thread is stuck.
        PostMessageW(box, WM_CLOSE, 0, 0);
    }
}

// The comparison is exact but ignores the top byte, which At masks off. Right and bottom are
// exclusive, and the area must lie inside both pictures, since nothing checks the bounds.
int Picture::CountDifferences(const Picture& other, const RECT& area) const {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (At(x, y) != other.At(x, y))
                ++count;
    return count;
}

namespace {

Picture FromDC(int width, int height, const std::function<void(HDC)>& draw) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    DWORD* bits = nullptr;
    WindowKit::UniqueBitmap bitmap = WindowKit::CreateDib(width, height, bits);
    WindowKit::UniqueMemoryDC dc(CreateCompatibleDC(nullptr));
    // The picture then has its dimensions but no pixels, so At must not be called on it.
    if (!bitmap || !dc)
        return picture;
    {
        WindowKit::SelectScope select(dc.get(), bitmap.get());
        draw(dc.get());
        // GDI may batch drawing calls. The flush completes them before the bitmap's memory is read
        // directly.
        GdiFlush();
    }
    picture.pixels.assign(bits, bits + static_cast<size_t>(width) * height);
    return picture;
}

} // namespace

Picture RenderWindow(CSkinDialog& window) {
    RECT client{};
    GetClientRect(window.GetHWND(), &client);
    return FromDC(client.right, client.bottom,
                  [&](HDC dc) { window.GetPaintManager().PaintTo(dc, client); });
}

// Copies the whole window rectangle, frame included, with whatever covers it. It lines up with
// RenderWindow only when the client area fills the window.
Picture CaptureScreen(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return FromDC(rect.right - rect.left, rect.bottom - rect.top, [&](HDC dc) {
        WindowKit::WindowDC screen(nullptr);
        BitBlt(dc, 0, 0, rect.right - rect.left, rect.bottom - rect.top, screen.get(), rect.left,
               rect.top, SRCCOPY);
    });
}

testing::AssertionResult ShownOnScreen(CSkinDialog& window) {
    const HWND hwnd = window.GetHWND();
    if (!hwnd || !IsWindowVisible(hwnd))
        return testing::AssertionFailure() << "not shown";
    if (IsIconic(hwnd))
        return testing::AssertionFailure() << "minimised";
    RECT rect{}, client{};
    GetWindowRect(hwnd, &rect);
    GetClientRect(hwnd, &client);
    // Client area and window must be the same size, or the two pictures compared below would not
    // match pixel for pixel.
    if (IsRectEmpty(&client) || client.right != rect.right - rect.left ||
        client.bottom != rect.bottom - rect.top)
        return testing::AssertionFailure()
               << "window " << rect.right - rect.left << " x " << rect.bottom - rect.top
               << ", client area " << client.right << " x " << client.bottom;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT inside{};
    // The intersection equals the window's rectangle only if no part sticks out: a bottom edge at
    // 1050 over a work area ending at 1040 is cut to 1040 and differs.
    IntersectRect(&inside, &rect, &monitor.rcWork);
    if (!EqualRect(&inside, &rect))
        return testing::AssertionFailure()
               << "at (" << rect.left << ", " << rect.top << ", " << rect.right << ", "
               << rect.bottom << "), outside the work area";
    // Corners and centre: no other window lies over any of them.
    const LONG w = rect.right - rect.left, h = rect.bottom - rect.top;
    // One pixel in from each edge. At 320 x 120 the points are (1, 1), (318, 1), (160, 60), (1,
    // 118) and (318, 118).
    for (const POINT p : {POINT{1, 1}, POINT{w - 2, 1}, POINT{w / 2, h / 2}, POINT{1, h - 2},
                          POINT{w - 2, h - 2}}) {
        const HWND top = WindowFromPoint(POINT{rect.left + p.x, rect.top + p.y});
        if (top != hwnd)
            return testing::AssertionFailure()
                   << "another window (" << top << ") lies over (" << p.x << ", " << p.y << ")";
    }
    PumpMessages(50); // painted
    const Picture drawn = RenderWindow(window);
    const Picture screen = CaptureScreen(hwnd);
    const int differences = drawn.CountDifferences(screen, client);
    if (differences != 0)
        return testing::AssertionFailure()
               << differences << " of " << w * h << " screen pixels differ from the drawing";
    return testing::AssertionSuccess();
}

SIZE TextExtent(WindowKit::CLabelUI& label) {
    WindowKit::CPaintManagerUI* manager = label.GetManager();
    if (!manager)
        return SIZE{};
    RECT r{0, 0, 9999, 9999};
    // DT_CALCRECT measures without drawing and shrinks r to the text. Of the label's own style
    // only the single-line flag is kept, so alignment plays no part, and the 9999 wide rectangle
    // keeps the label's width from wrapping the text.
    const UINT style = (label.GetTextStyle() & DT_SINGLELINE) | DT_CALCRECT;
    if (label.IsShowHtml()) {
        WindowKit::DrawFormattedText(manager->GetPaintDC(), *manager, r, label.GetText(), 0,
                                     label.GetFont(), style, true);
    } else {
        const std::wstring text = GetLanguageText(label.GetText().c_str());
        const HDC dc = manager->GetPaintDC();
        const HGDIOBJ before = SelectObject(dc, manager->GetFont(label.GetFont()));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, style | DT_NOPREFIX);
        // The DC belongs to the paint manager, so its former font is put back.
        SelectObject(dc, before);
    }
    return SIZE{r.right - r.left, r.bottom - r.top};
}

testing::AssertionResult TextFits(WindowKit::CLabelUI& label) {
    const SIZE text = TextExtent(label);
    const RECT& place = label.GetPos();
    const std::string name = Narrow(GetLanguageText(label.GetText().c_str()));
    // An empty text, or a label without a manager, measures 0 and would otherwise pass as fitting
    // anywhere.
    if (text.cx <= 0 || text.cy <= 0)
        return testing::AssertionFailure() << "\"" << name << "\" measures nothing";
    if (text.cx > place.right - place.left || text.cy > place.bottom - place.top)
        return testing::AssertionFailure()
               << "\"" << name << "\" is " << text.cx << " x " << text.cy << ", its place "
               << place.right - place.left << " x " << place.bottom - place.top;
    return testing::AssertionSuccess() << "\"" << name << "\" " << text.cx << " x " << text.cy;
}

// Each channel is compared by itself and the limit is inclusive: with 12, 0x80 and 0x8C are near,
// 0x80 and 0x8D are not.
bool Near(DWORD a, DWORD b, int tolerance) {
    return std::abs(Red(a) - Red(b)) <= tolerance && std::abs(Green(a) - Green(b)) <= tolerance &&
           std::abs(Blue(a) - Blue(b)) <= tolerance;
}

DWORD ResourcePixel(const wchar_t* name, int x, int y) {
    const auto image = WindowKit::LoadImageResource(GetModuleHandleW(nullptr), name, L"PNG");
    // 0 also stands for a fully transparent black pixel, so it does not prove the image is
    // missing. Negative coordinates are not checked.
    if (!image || x >= image->width || y >= image->height)
        return 0;
    return image->pixels[static_cast<size_t>(y) * image->width + x];
}

HWND CTestSkinWindow::CreateAt(int x, int y, int width, int height) {
    return Create(nullptr, L"test window", kSkinWindowStyle, 0, x, y, width, height);
}

int CTestSkinWindow::CountNotifications(const wchar_t* type, WindowKit::CControlUI* sender) const {
    int count = 0;
    // The type is compared as text. A null sender counts notifications from every control.
    for (const Notification& n : notifications)
        if (n.type == type && (!sender || n.sender == sender))
            ++count;
    return count;
}

void CTestSkinWindow::Notify(WindowKit::TNotifyUI& msg) {
    // The type is copied but the sender is kept as a bare pointer, good for comparing and not for
    // use after the control is gone.
    notifications.push_back(Notification{msg.sType, msg.pSender});
}

LRESULT CTestSkinWindow::OnInitDialog() {
    // Set build before CreateAt: this runs while the window is being initialised.
    if (build)
        build(*this);
    return 0;
}
