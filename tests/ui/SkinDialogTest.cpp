// The skin dialog base on real windows: message routing, the non-client handling, the modal
// loop and the builders.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/ui/UiTestSupport.h"

using namespace WindowKit;

namespace {

// Records which of the two handlers saw each message. The vectors belong to the object and not to
// the window, so they can still be read after the window is destroyed.
class RoutingWindow : public CTestSkinWindow {
public:
    std::vector<UINT> user, other;

protected:
    // The return value counts only together with handled. For WM_USER + 7 both are set and the
    // sender gets 42; other messages are noted and left to go on.
    LRESULT OnUserMessage(UINT message, WPARAM, LPARAM, bool& handled) override {
        user.push_back(message);
        if (message == WM_USER + 7) {
            handled = true;
            return 42;
        }
        return 0;
    }
    // Leaves handled untouched, so recording a message here does not keep it from the paint
    // manager or the default processing.
    LRESULT OnOtherMessage(UINT message, WPARAM, LPARAM, bool&) override {
        other.push_back(message);
        return 0;
    }
};

bool Contains(const std::vector<UINT>& list, UINT value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

TEST(SkinDialog, RoutesMessagesToTheirHandlers) {
    RoutingWindow window;
    const HWND hwnd = window.CreateAt();
    ASSERT_TRUE(hwnd);
    SendMessageW(hwnd, WM_USER + 1, 0, 0);
    EXPECT_TRUE(Contains(window.user, WM_USER + 1));
    EXPECT_FALSE(Contains(window.other, WM_USER + 1));
    // WM_USER itself is the boundary: it goes to OnOtherMessage, and messages above it, such as
    // WM_USER + 1, go to OnUserMessage.
    SendMessageW(hwnd, WM_USER, 0, 0);
    EXPECT_TRUE(Contains(window.other, WM_USER));
    EXPECT_FALSE(Contains(window.user, WM_USER));
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 7, 0, 0), 42);
    // A message whose own handler leaves it goes on to OnOtherMessage, then further.
    SetWindowPos(hwnd, nullptr, 0, 0, 300, 100, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(Contains(window.other, WM_SIZE));
    EXPECT_EQ(window.GetRootContainer()->GetPos().right, 300); // the paint manager saw it
    EXPECT_EQ(SendMessageW(hwnd, WM_ERASEBKGND, 0, 0), 1);     // answered by the manager
    // WM_CLOSE passes OnOtherMessage and ends in the default processing, which destroys.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(Contains(window.other, WM_CLOSE));
    EXPECT_FALSE(IsWindow(hwnd));
    // The object outlives its window, and the handle is cleared on destruction so that it cannot
    // refer to a dead window.
    EXPECT_EQ(window.GetHWND(), nullptr);
}

TEST(SkinDialog, NonClientAreaIsSuppressed) {
    CTestSkinWindow window;
    const HWND hwnd = window.CreateAt(100, 100, 320, 120);
    ASSERT_TRUE(hwnd);
    // The answer is the reverse of wParam. Deactivation needs TRUE, as FALSE would hold back the
    // change of the active window.
    EXPECT_EQ(SendMessageW(hwnd, WM_NCACTIVATE, FALSE, 0), TRUE);
    EXPECT_EQ(SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0), FALSE);

    RECT windowRect{}, client{};
    GetWindowRect(hwnd, &windowRect);
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(client.right, windowRect.right - windowRect.left);
    EXPECT_EQ(client.bottom, windowRect.bottom - windowRect.top);
    // Equal sizes alone would not rule out a client area that is shifted, so the origin is
    // compared as well.
    EXPECT_EQ(origin.x, windowRect.left);
    EXPECT_EQ(origin.y, windowRect.top);

    // After every resize the region is exactly the window's rectangle.
    const auto regionBox = [&]() {
        // GetWindowRgn copies into a region that must already exist, hence the empty one. It
        // reports an error when the window has no region, so SIMPLEREGION also proves that one was
        // set.
        UniqueRegion region(CreateRectRgn(0, 0, 0, 0));
        RECT box{};
        EXPECT_EQ(GetWindowRgn(hwnd, region.get()), SIMPLEREGION);
        GetRgnBox(region.get(), &box);
        return box;
    };
    // The first size equals the current one, the second grows and the third shrinks. A region kept
    // from an earlier size would be too small or too large in the later rounds.
    for (SIZE size : {SIZE{320, 120}, SIZE{400, 250}, SIZE{150, 60}}) {
        SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
        const RECT box = regionBox();
        EXPECT_EQ(box.left, 0);
        EXPECT_EQ(box.top, 0);
        EXPECT_EQ(box.right, size.cx);
        EXPECT_EQ(box.bottom, size.cy);
    }

    // Maximised: the frame hangs over the monitor's edges and stays out of the client area.
    ShowWindow(hwnd, SW_MAXIMIZE);
    ASSERT_TRUE(IsZoomed(hwnd));
    GetWindowRect(hwnd, &windowRect);
    GetClientRect(hwnd, &client);
    // The same frame width is taken off on all four sides. With a frame of 8, a maximised window
    // 1936 wide has a client area of 1920.
    const int frame = GetSystemMetrics(SM_CXFRAME);
    EXPECT_EQ(client.right, windowRect.right - windowRect.left - 2 * frame);
    EXPECT_EQ(client.bottom, windowRect.bottom - windowRect.top - 2 * frame);
    // The region still spans the whole window, overhanging frame included, although the client
    // area is now smaller.
    const RECT box = regionBox();
    EXPECT_EQ(box.right, windowRect.right - windowRect.left);
    EXPECT_EQ(box.bottom, windowRect.bottom - windowRect.top);

    // Minimised, the caption message takes the default processing (which answers TRUE).
    ShowWindow(hwnd, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(hwnd));
    // The same message was answered with FALSE above while the window was not minimised, so this
    // shows that the other branch is taken.
    EXPECT_EQ(SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0), TRUE);
}

namespace {

// A modal window that reports what it saw and closes itself (or posts a quit message).
class ModalWindow : public CTestSkinWindow {
public:
    // Filled in by OnInitDialog, so it stays null when the window was never created; tests use
    // that as the sign of a refusal.
    HWND owner = nullptr;
    // This flag and the next two start with the opposite of what the tests expect. A step that
    // never runs therefore fails the test and cannot pass unnoticed.
    bool ownerIconicAtInit = true;
    bool ownerEnabledInLoop = true;
    bool ownerEnabledAtClose = false;
    // Negative means none, since 0 is a valid quit code. It takes precedence over closeWhen.
    int quitCode = -1; // >= 0: post this quit code instead of closing
    bool failCreate = false;
    std::function<bool()> closeWhen; // polled by a timer; null: close at once

protected:
    // Answering WM_CREATE with -1 makes the system destroy the window and return a null handle.
    // handled must be set for that answer to reach the system.
    LRESULT OnCreate(WPARAM wParam, LPARAM lParam, bool& handled) override {
        if (failCreate) {
            handled = true;
            return -1;
        }
        return CTestSkinWindow::OnCreate(wParam, lParam, handled);
    }
    LRESULT OnInitDialog() override {
        owner = GetWindow(hwnd_, GW_OWNER);
        ownerIconicAtInit = owner && IsIconic(owner);
        SetWindowPos(hwnd_, nullptr, 0, 0, 200, 100, SWP_NOMOVE | SWP_NOZORDER);
        // Posted and not sent, so it is handled only once messages are being pumped. The owner's
        // state can then be sampled inside the modal loop and not during creation.
        PostMessage(WM_USER + 1);
        return 0;
    }
    LRESULT OnUserMessage(UINT message, WPARAM, LPARAM, bool&) override {
        // The three endings exclude each other: post a quit message, poll closeWhen every 10 ms,
        // or close at once.
        if (message == WM_USER + 1) {
            ownerEnabledInLoop = owner && IsWindowEnabled(owner);
            if (quitCode >= 0)
                PostQuitMessage(quitCode);
            else if (closeWhen)
                ::SetTimer(hwnd_, 1, 10, nullptr);
            else
                Close();
        }
        return 0;
    }
    LRESULT OnOtherMessage(UINT message, WPARAM wParam, LPARAM, bool&) override {
        // Sampled while the window still exists. handled stays untouched, so WM_CLOSE goes on to
        // the default processing that destroys the window.
        if (message == WM_CLOSE)
            ownerEnabledAtClose = owner && IsWindowEnabled(owner);
        // closeWhen is tested for null before it is called. The timer is stopped before Close, so
        // no later tick can ask for closing a second time.
        if (message == WM_TIMER && wParam == 1 && closeWhen && closeWhen()) {
            ::KillTimer(hwnd_, 1);
            Close();
        }
        return 0;
    }
};

} // namespace

TEST(SkinDialog, ShowModalDisablesTheOwnerUntilTheWindowCloses) {
    CTestSkinWindow parent;
    ASSERT_TRUE(parent.CreateAt());
    ShowWindow(parent.GetHWND(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(parent.GetHWND()));

    ModalWindow modal;
    // The result tells whether the call was accepted, not how the window ended: 1 here and also
    // after a failed creation, 0 for a disabled parent.
    EXPECT_EQ(modal.ShowModal(parent.GetHWND()), 1u);
    EXPECT_EQ(modal.owner, parent.GetHWND());
    EXPECT_FALSE(modal.ownerIconicAtInit); // restored first
    EXPECT_FALSE(modal.ownerEnabledInLoop);
    EXPECT_TRUE(modal.ownerEnabledAtClose); // at once, before the window goes
    EXPECT_EQ(modal.GetHWND(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(parent.GetHWND()));
}

TEST(SkinDialog, ShowModalRefusesADisabledParent) {
    CTestSkinWindow parent;
    ASSERT_TRUE(parent.CreateAt());
    EnableWindow(parent.GetHWND(), FALSE);
    ModalWindow modal;
    EXPECT_EQ(modal.ShowModal(parent.GetHWND()), 0u);
    EXPECT_EQ(modal.GetHWND(), nullptr);
    EXPECT_EQ(modal.owner, nullptr); // never created
    // The refusal must leave the parent as it was found; enabling it would undo what whoever
    // disabled it relies on.
    EXPECT_FALSE(IsWindowEnabled(parent.GetHWND()));
}

TEST(SkinDialog, ShowModalWithoutAWindowDisablesNothing) {
    CTestSkinWindow parent;
    ASSERT_TRUE(parent.CreateAt());
    ModalWindow modal;
    modal.failCreate = true;
    EXPECT_EQ(modal.ShowModal(parent.GetHWND()), 1u);
    EXPECT_EQ(modal.GetHWND(), nullptr);
    // A failed creation leaves no window whose closing could enable the owner again, so the owner
    // must not stay disabled.
    EXPECT_TRUE(IsWindowEnabled(parent.GetHWND()));
}

TEST(SkinDialog, QuitInsideTheModalLoopIsPostedAgain) {
    CTestSkinWindow parent;
    ASSERT_TRUE(parent.CreateAt());
    ModalWindow modal;
    modal.quitCode = 7;
    // On this path the window never calls Close, so the return itself shows that the quit message
    // ended the loop.
    EXPECT_EQ(modal.ShowModal(parent.GetHWND()), 1u);
    EXPECT_TRUE(IsWindowEnabled(parent.GetHWND()));
    MSG msg{};
    // The loop used up the quit message in order to end, so it has to post it again with the same
    // code for the loop outside. Removing it here also keeps it away from later tests.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    // A second quit message would mean that it was posted more than once.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST(SkinDialog, OtherWindowsKeepGettingMessagesDuringTheModalLoop) {
    RoutingWindow parent;
    ASSERT_TRUE(parent.CreateAt());
    const HWND target = parent.GetHWND();
    ModalWindow modal;
    // Needs no lock: a message sent from another thread is handled on the thread that owns the
    // window, and this condition runs there too, from the modal window's timer.
    modal.closeWhen = [&] { return Contains(parent.user, WM_USER + 3); };
    // A worker's synchronous send to the disabled owner, while the modal window is up.
    std::thread worker([target] {
        // Lets the modal window come up and disable its owner before the message is sent.
        Sleep(50);
        SendMessageW(target, WM_USER + 3, 0, 0);
    });
    const DWORD start = GetTickCount();
    modal.ShowModal(target);
    // Joined before the checks, so the worker has finished with the window by the time parent is
    // destroyed.
    worker.join();
    EXPECT_TRUE(Contains(parent.user, WM_USER + 3));
    // The unsigned subtraction stays correct even if the tick counter wraps around in between.
    EXPECT_LT(GetTickCount() - start, 3000u);
}

namespace {

class VirtualChild : public CContainerUI, public IVirtualChildWindowInterface {
public:
    std::vector<std::wstring> got;
    bool answers = true;
    void* GetInterface(const wchar_t* name) override {
        // The cast is needed because the pointer travels as void*. With two base classes the
        // interface part lies at another address than the object, and a bare this would be read
        // wrongly by the receiver.
        if (answers && name && wcscmp(name, kVirtualChildWindowInterface) == 0)
            return static_cast<IVirtualChildWindowInterface*>(this);
        return CContainerUI::GetInterface(name);
    }
    void OnVirtualChildNotify(TNotifyUI& msg) override { got.push_back(msg.sType); }
};

// Keeps every change code in order, so a test can see both which change arrived and how often.
class ChangeRecorder : public CControlUI {
public:
    std::vector<int> changes;
    void OnChange(int what) override { changes.push_back(what); }
};

} // namespace

TEST(SkinDialog, BuildersPlaceNameAndTagControls) {
    CTestSkinWindow window;
    CButtonUI* button = nullptr;
    CLabelUI* label = nullptr;
    CProgressUI* progress = nullptr;
    // The pointers are filled while CreateAt builds the window and are valid only after it has
    // succeeded, hence the fatal check below. The controls belong to the root container, not to
    // this test.
    window.build = [&](CTestSkinWindow& w) {
        button = w.CreateButton(7, RECT{10, 20, 110, 50}, L"btn_yes");
        label = w.CreateLabel(3, RECT{40, 55, 240, 69}, L"some_text");
        progress = w.CreateProgress(RECT{30, 70, 290, 90});
        w.SetBackgroundCorners(10, 40, 10, 10);
    };
    ASSERT_TRUE(window.CreateAt(200, 150));
    // A button gets its id both in the name and as the tag. Labels and progress bars keep an empty
    // name, and a label's id is found in the tag alone.
    EXPECT_EQ(button->GetName(), L"Button:7");
    EXPECT_EQ(button->GetTag(), 7);
    EXPECT_EQ(button->GetText(), L"btn_yes");
    EXPECT_TRUE(button->IsFloat());
    const RECT buttonRect{10, 20, 110, 50};
    EXPECT_TRUE(EqualRect(&button->GetPos(), &buttonRect));
    EXPECT_EQ(label->GetName(), L"");
    EXPECT_EQ(label->GetTag(), 3);
    EXPECT_EQ(label->GetText(), L"some_text");
    EXPECT_EQ(label->GetPos().bottom, 69);
    EXPECT_EQ(progress->GetName(), L"");
    EXPECT_EQ(progress->GetTag(), 0);
    EXPECT_EQ(progress->GetPos().left, 30);
    EXPECT_EQ(progress->GetPos().right, 290);
    EXPECT_EQ(button->GetParent(), window.GetRootContainer());
    EXPECT_EQ(window.GetRootContainer()->GetBkImageModifier(), L"corner='10,40,10,10'");
    EXPECT_EQ(CTestSkinWindow::IntToString(102), L"102");

    const int before = window.GetRootContainer()->GetCount();
    window.CreateCaptionIcon();
    window.CreateCaptionIcon();
    // Asking twice must not add a second icon, so the count grows by one and not by two.
    EXPECT_EQ(window.GetRootContainer()->GetCount(), before + 1);
    CLabelUI* icon = window.GetCaptionIcon();
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetBkImage(), L"109");
    const RECT expected{8, 8, 8 + 21, 8 + 19};
    EXPECT_TRUE(EqualRect(&icon->GetPos(), &expected));
}

TEST(SkinDialog, VirtualChildrenAndLanguageChanges) {
    CTestSkinWindow window;
    VirtualChild* child = nullptr;
    CButtonUI* inner = nullptr;
    CButtonUI* outside = nullptr;
    ChangeRecorder* recorder = nullptr;
    window.build = [&](CTestSkinWindow& w) {
        // Add takes ownership and hands back a plain pointer, which stays valid as long as the
        // container keeps the child.
        child =
            static_cast<VirtualChild*>(w.GetRootContainer()->Add(std::make_unique<VirtualChild>()));
        child->SetVirtualWnd(L"child");
        // inner sits below the virtual child while outside hangs directly on the root. Routing
        // depends on this difference, since it goes by where the sender sits in the tree.
        inner = static_cast<CButtonUI*>(child->Add(std::make_unique<CButtonUI>()));
        recorder = static_cast<ChangeRecorder*>(child->Add(std::make_unique<ChangeRecorder>()));
        outside = w.CreateButton(1, RECT{0, 0, 10, 10}, L"");
    };
    ASSERT_TRUE(window.CreateAt());

    TNotifyUI msg;
    msg.sType = L"click";
    msg.pSender = inner;
    EXPECT_TRUE(window.RouteToVirtualChild(msg));
    ASSERT_EQ(child->got.size(), 1u);
    EXPECT_EQ(child->got[0], L"click");
    msg.pSender = outside;
    EXPECT_FALSE(window.RouteToVirtualChild(msg));
    msg.pSender = nullptr;
    EXPECT_FALSE(window.RouteToVirtualChild(msg));
    // The container is still marked as a virtual child but no longer offers the interface. Routing
    // must then report false, and the unchanged count below shows that nothing was delivered.
    child->answers = false;
    msg.pSender = inner;
    EXPECT_FALSE(window.RouteToVirtualChild(msg));
    EXPECT_EQ(child->got.size(), 1u);

    window.OnLanguageChanged();
    ASSERT_EQ(window.CountNotifications(L"language_changed"), 1);
    EXPECT_EQ(window.notifications.back().sender, nullptr);
    // The recorder is nested inside the virtual child, so the change has to travel down the tree.
    // The one-element list also shows that it arrives exactly once.
    EXPECT_EQ(recorder->changes, std::vector<int>{UICHANGE_LANGUAGE});
}
