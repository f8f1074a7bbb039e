#pragma once
// What the window tests share: GDI+ and COM for the whole process (as the program's entry
// point provides them), a private log folder, message pumping, real mouse input through
// SendInput, pictures of a window's client area and of the screen, and checks of what a person
// sees: the window itself, and texts that fit their places.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/SkinDialog.h"

// The log folder of this test process (records of every window test go here).
const std::wstring& TestLogDir();

// Dispatches the thread's messages for `ms` milliseconds.
void PumpMessages(DWORD ms);
// Dispatches messages until `done` holds or `timeoutMs` passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 3000);

// Real mouse input at a point of a window's client area, as a person's mouse makes it (the
// system's hit testing included). Returns at once; the window's thread must pump afterwards.
void MouseMoveTo(HWND window, POINT client);
void MouseDown(HWND window, POINT client);
void MouseUp(HWND window, POINT client);
// Move, press and release at one point, with pauses the input queue needs.
void MouseClick(HWND window, POINT client);
// Presses at a screen point, moves by `offset` in steps and releases; returns when done.
void DragOnScreen(POINT start, POINT offset);
// Moves the pointer to a screen corner far from the test windows.
void MouseAway();

// Acts on the message box from a thread of its own once the box is up, while the test thread
// waits inside ShowMessageBox. A box still open 5 s after the action is closed, and the test
// fails, so no test leaves a window behind.
class BoxDriver {
public:
    explicit BoxDriver(std::function<void(HWND)> act);
    ~BoxDriver();
    BoxDriver(const BoxDriver&) = delete;
    BoxDriver& operator=(const BoxDriver&) = delete;

    bool sawBox() const { return sawBox_; }
    bool timedOut() const { return timedOut_; }
    SIZE size() const { return size_; }
    HWND owner() const { return owner_; }

private:
    void Run();

    std::function<void(HWND)> act_;
    std::thread thread_;
    std::atomic<bool> sawBox_{false}, timedOut_{false};
    SIZE size_{};
    HWND owner_ = nullptr;
};

// A picture of what the window's paint manager draws: 32-bit 0x00RRGGBB pixels.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<DWORD> pixels;
    DWORD At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
    // Pixels of a rectangle that differ from another picture's.
    int CountDifferences(const Picture& other, const RECT& area) const;
};
Picture RenderWindow(CSkinDialog& window);
// What is on the screen over the window's rectangle.
Picture CaptureScreen(HWND window);

// Whether a person sees the window: shown and not minimised, not empty, inside the work
// area of its monitor, on top of every other window at its place, and the screen there shows
// the window's own drawing. Its drawing must hold still (no animation running).
testing::AssertionResult ShownOnScreen(CSkinDialog& window);

// The size of a label's (or a button's) text as the control draws it: its language text, in
// its own font and text style, formatted when it shows formatting tags.
SIZE TextExtent(WindowKit::CLabelUI& label);
// Whether that text fits inside the control's rectangle.
testing::AssertionResult TextFits(WindowKit::CLabelUI& label);
// The centre of a rectangle, where a person clicks a button.
inline POINT Centre(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Colour helpers: the channels of 0xRRGGBB and a loose comparison.
inline int Red(DWORD c) {
    return (c >> 16) & 0xFF;
}
inline int Green(DWORD c) {
    return (c >> 8) & 0xFF;
}
inline int Blue(DWORD c) {
    return c & 0xFF;
}
bool Near(DWORD a, DWORD b, int tolerance = 12);

// The pixel of an image resource of this executable (0xAARRGGBB).
DWORD ResourcePixel(const wchar_t* name, int x, int y);

// A skinned test window at (100, 100), 320 x 120, built by `build` during its initialisation;
// it records the notifications it gets. Destroyed with the object.
class CTestSkinWindow : public CSkinDialog {
public:
    struct Notification {
        std::wstring type;
        WindowKit::CControlUI* sender;
    };

    std::function<void(CTestSkinWindow&)> build;
    std::vector<Notification> notifications;

    HWND CreateAt(int x = 100, int y = 100, int width = 320, int height = 120);
    int CountNotifications(const wchar_t* type, WindowKit::CControlUI* sender = nullptr) const;

    const wchar_t* GetWindowClassName() const override { return L"TestSkinWnd"; }
    void Notify(WindowKit::TNotifyUI& msg) override;

    using CSkinDialog::CreateButton;
    using CSkinDialog::CreateCaptionIcon;
    using CSkinDialog::CreateLabel;
    using CSkinDialog::CreateProgress;
    using CSkinDialog::IntToString;
    using CSkinDialog::SetBackgroundCorners;
    using CSkinDialog::SetButtonStateImages;
    using CSkinDialog::SetButtonTextColors;

protected:
    LRESULT OnInitDialog() override;
};
