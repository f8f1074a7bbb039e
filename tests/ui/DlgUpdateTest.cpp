// The update window on a real display: how it is built, its drag area, the progress on the
// bar, the label and the taskbar, what it passes on to the update run it hosts, and a real
// download run hosted by it.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <tuple>

#include "base/LanguageTable.h"
#include "tests/support/HttpServer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/NoiseBytes.h"
#include "tests/support/TempDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/DlgUpdate.h"
#include "update/manifest/ManifestWriter.h"
#include "update/download/PartialCopy.h"
#include "update/UpdateSequence.h"
#include "update/download/UpdateThread.h"

using namespace WindowKit;

namespace {

// Records the taskbar progress it is given; lives on the test's stack, so the window's
// reference only counts up and down.
class FakeTaskbar : public ITaskbarList3 {
public:
    LONG refs = 1;
    std::vector<std::tuple<HWND, ULONGLONG, ULONGLONG>> progress;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done,
                                               ULONGLONG total) override {
        progress.emplace_back(window, done, total);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return S_OK; }
};

class RecordingEvents : public IUpdateEvents {
public:
    int ready = 0, timers = 0, stops = 0, closes = 0;
    std::vector<std::tuple<UINT, WPARAM, LPARAM>> messages;
    void OnWindowReady() override { ++ready; }
    void OnStartTimer() override { ++timers; }
    void OnStopClicked() override { ++stops; }
    void OnCloseRequest() override { ++closes; }
    void OnWorkerMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        messages.emplace_back(message, wParam, lParam);
    }
};

enum class Taskbar { Fake, None, System };

class TestDlgUpdate : public CDlgUpdate {
public:
    Taskbar taskbar = Taskbar::Fake;
    FakeTaskbar* fake = nullptr;
    // When set, program starts are recorded here ("path|arguments") instead: a test install
    // has no main program to start.
    std::vector<std::wstring>* starts = nullptr;

    void StartProgram(const std::wstring& path, const std::wstring& arguments) override {
        if (starts)
            starts->push_back(path + L"|" + arguments);
        else
            CDlgUpdate::StartProgram(path, arguments);
    }

protected:
    ITaskbarList3* CreateTaskbarList() override {
        switch (taskbar) {
        case Taskbar::Fake:
            fake->AddRef();
            return fake;
        case Taskbar::None:
            return nullptr;
        default:
            return CDlgUpdate::CreateTaskbarList();
        }
    }
};

class DlgUpdateTest : public testing::Test {
protected:
    void SetUp() override { MouseAway(); }
    void TearDown() override {
        window.reset();
        ClearLanguageTable();
        MouseAway();
        // A run that ended posted the quit message; a test that failed early leaves it behind,
        // and every later pump would stop at it.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    HWND Open(Taskbar taskbar = Taskbar::Fake) {
        window = std::make_unique<TestDlgUpdate>();
        window->moduleDir = folder.path();
        window->taskbar = taskbar;
        window->fake = &fake;
        window->SetUpdateEvents(&events);
        const HWND hwnd = window->CreateUpdateWindow();
        PumpMessages(30);
        return hwnd;
    }

    TempDir folder;
    FakeTaskbar fake;
    RecordingEvents events;
    std::unique_ptr<TestDlgUpdate> window;
};

bool Same(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

std::string ReadLogs() {
    std::string all;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((TestLogDir() + L"LogRecord*.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return all;
    do
        all += ReadFileBytes(TestLogDir() + found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return all;
}

// The worker's count of received bytes, read from another thread: the worker writes it.
std::uint32_t ReceivedBytes(const CUpdateThread& worker) {
    return *static_cast<const volatile std::uint32_t*>(&worker.progress.receivedBytes);
}

} // namespace

TEST_F(DlgUpdateTest, BuildsItselfCentredWithItsControls) {
    GetSkinMetrics() = SkinMetrics{};
    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    EXPECT_NE(ReadLogs().find("NORMALVERSION"), std::string::npos);
    EXPECT_EQ(events.ready, 1);

    RECT rect{};
    GetWindowRect(hwnd, &rect);
    EXPECT_EQ(rect.right - rect.left, 320);
    EXPECT_EQ(rect.bottom - rect.top, 120);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    EXPECT_LE(std::abs((rect.left + rect.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((rect.top + rect.bottom) - (work.top + work.bottom)), 1);

    wchar_t className[64] = L"", caption[64] = L"";
    GetClassNameW(hwnd, className, 64);
    GetWindowTextW(hwnd, caption, 64);
    EXPECT_STREQ(className, L"Updater");
    EXPECT_STREQ(caption, L"dlg_updater"); // the key itself without a language file
    EXPECT_EQ(GetClassLongW(hwnd, GCL_STYLE), 0x80Bu);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & ~WS_VISIBLE,
              kSkinWindowStyle & ~WS_VISIBLE);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);

    CContainerUI* root = window->GetRootContainer();
    EXPECT_EQ(root->GetBkImage(), L"102");
    EXPECT_EQ(root->GetBkImageModifier(), L"corner='10,40,10,10'");
    ASSERT_EQ(root->GetCount(), 6);
    CLabelUI* caption_ = window->GetCaptionLabel();
    EXPECT_EQ(root->GetItemAt(0), caption_);
    EXPECT_TRUE(Same(caption_->GetPos(), RECT{35, 1, 240, 35}));
    EXPECT_EQ(caption_->GetText(), L"Updater");
    EXPECT_EQ(caption_->GetTextStyle(), static_cast<UINT>(DT_SINGLELINE | DT_VCENTER));
    EXPECT_EQ(caption_->GetFont(), window->GetPaintManager().GetFontIndex(
                                       L"Microsoft Sans Serif", 14, true, false, false, false));
    EXPECT_GE(caption_->GetFont(), 0);
    EXPECT_EQ(root->GetItemAt(1)->GetName(), L"capturelabel");
    EXPECT_TRUE(Same(root->GetItemAt(1)->GetPos(), RECT{1, 1, 320, 35}));
    CButtonUI* stop = window->GetStopButton();
    EXPECT_EQ(root->GetItemAt(2), stop);
    EXPECT_EQ(stop->GetName(), L"Button:0");
    EXPECT_TRUE(Same(stop->GetPos(), RECT{302, 8, 312, 18}));
    EXPECT_FALSE(stop->IsEnabled());
    CProgressUI* bar = window->GetProgressBar();
    EXPECT_EQ(root->GetItemAt(3), bar);
    EXPECT_TRUE(Same(bar->GetPos(), RECT{30, 70, 290, 90}));
    EXPECT_EQ(bar->GetMinValue(), 0);
    EXPECT_EQ(bar->GetMaxValue(), 100);
    EXPECT_EQ(bar->GetValue(), 0);
    EXPECT_TRUE(bar->IsAnimated());
    CLabelUI* percent = window->GetPercentLabel();
    EXPECT_EQ(root->GetItemAt(4), percent);
    EXPECT_TRUE(Same(percent->GetPos(), RECT{30, 50, 290, 70}));
    EXPECT_EQ(percent->GetText(), L"");
    EXPECT_EQ(root->GetItemAt(5), window->GetCaptionIcon());
    EXPECT_TRUE(Same(window->GetCaptionIcon()->GetPos(), RECT{8, 8, 29, 27}));

    // What a person sees of it: the whole window, the caption and the widest percentage in
    // their places, the stop cross drawn at its own size.
    EXPECT_TRUE(ShownOnScreen(*window));
    EXPECT_TRUE(TextFits(*caption_));
    window->ShowProgress(100);
    EXPECT_TRUE(TextFits(*percent));
    const TImageInfo* cross = window->GetPaintManager().GetImageEx(L"101", L"PNG");
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(cross->width, 4 * (stop->GetPos().right - stop->GetPos().left)); // four cells
    EXPECT_EQ(cross->height, stop->GetPos().bottom - stop->GetPos().top);

    // The skin values for the message box, and the empty folder beside the program.
    const SkinMetrics& m = GetSkinMetrics();
    EXPECT_EQ(m.buttonWidth, 100);
    EXPECT_EQ(m.buttonHeight, 30);
    EXPECT_EQ(m.buttonTextColor, 0xFEFEFEu);
    EXPECT_EQ(m.buttonHotTextColor, 0xFEFEFEu);
    EXPECT_EQ(m.buttonPushedTextColor, 0xFEFEFEu);
    EXPECT_EQ(m.buttonDisabledTextColor, 0xFEFEFEu);
    EXPECT_EQ(m.textColor, 0xFF000000u);
    EXPECT_EQ(m.closeButtonRight, 8);
    EXPECT_EQ(m.closeButtonTop, 8);
    EXPECT_EQ(m.closeButtonWidth, 10);
    EXPECT_EQ(m.closeButtonHeight, 10);
    EXPECT_EQ(m.captionIconImage, 109);
    EXPECT_EQ(m.closeButtonImage, 101);
    EXPECT_EQ(m.leftButtonImage, 107);
    EXPECT_EQ(m.middleButtonImage, 107);
    EXPECT_EQ(m.rightButtonImage, 107);
    EXPECT_EQ(m.backgroundImage, 102);
    const DWORD attributes = GetFileAttributesW((folder.path() + L"TempUpdate").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(DlgUpdateTest, DragsOnlyByTheCaptionBandOutsideIconAndStopButton) {
    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    struct Probe {
        POINT client;
        LRESULT expected;
    };
    const Probe probes[] = {
        {{100, 20}, HTCAPTION}, {{1, 1}, HTCAPTION},   {{319, 34}, HTCAPTION}, {{20, 15}, HTCLIENT},
        {{305, 12}, HTCLIENT},  {{100, 35}, HTCLIENT}, {{100, 60}, HTCLIENT},  {{0, 0}, HTCLIENT},
    };
    for (bool stopEnabled : {false, true}) {
        window->EnableStopButton(stopEnabled);
        for (const Probe& p : probes) {
            POINT screen = p.client;
            ClientToScreen(hwnd, &screen);
            EXPECT_EQ(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)),
                      p.expected)
                << p.client.x << "," << p.client.y << " stop enabled " << stopEnabled;
        }
    }
    window->EnableStopButton(false);

    // A person's drag: by the band it moves the window, elsewhere it does not.
    struct Drag {
        POINT start;
        bool moves;
    };
    for (const Drag d : {Drag{{100, 20}, true}, Drag{{20, 15}, false}, Drag{{305, 12}, false},
                         Drag{{150, 100}, false}}) {
        SCOPED_TRACE(testing::Message() << d.start.x << "," << d.start.y);
        RECT before{}, after{};
        GetWindowRect(hwnd, &before);
        std::thread person([&] {
            DragOnScreen(POINT{before.left + d.start.x, before.top + d.start.y}, {30, 20});
        });
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 500)
            PumpMessages(20);
        person.join();
        PumpMessages(50);
        GetWindowRect(hwnd, &after);
        EXPECT_EQ(after.left - before.left, d.moves ? 30 : 0);
        EXPECT_EQ(after.top - before.top, d.moves ? 20 : 0);
    }
    EXPECT_EQ(events.stops, 0);
}

TEST_F(DlgUpdateTest, ShowsProgressOnTheBarTheLabelAndTheTaskbar) {
    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    const Picture empty = RenderWindow(*window);
    window->ShowProgress(37);
    EXPECT_EQ(window->GetPercentLabel()->GetText(), L"37%");
    EXPECT_EQ(window->GetProgressBar()->GetValue(), 37);
    ASSERT_EQ(fake.progress.size(), 1u);
    EXPECT_EQ(fake.progress[0], std::make_tuple(hwnd, ULONGLONG{37}, ULONGLONG{100}));
    window->GetProgressBar()->SetAnimated(false); // a still picture
    const Picture shown = RenderWindow(*window);
    // Bar: inner 256 pixels from x 32, 37 % is 94 of them.
    EXPECT_GT(Blue(shown.At(32 + 50, 80)), Red(shown.At(32 + 50, 80)) + 80);
    EXPECT_EQ(shown.At(32 + 94 + 3, 80), empty.At(32 + 94 + 3, 80));
    EXPECT_GT(shown.CountDifferences(empty, RECT{30, 50, 290, 70}), 20); // the text

    window->ShowProgress(5);
    EXPECT_EQ(window->GetPercentLabel()->GetText(), L"5%");
    window->ShowProgress(100);
    EXPECT_EQ(window->GetPercentLabel()->GetText(), L"100%");
    // Passed on unchanged above 100; the bar holds it when it draws.
    window->ShowProgress(120);
    EXPECT_EQ(window->GetPercentLabel()->GetText(), L"120%");
    EXPECT_EQ(window->GetProgressBar()->GetValue(), 120);
    EXPECT_EQ(window->GetProgressBar()->GetFillRect().right, 288);
    ASSERT_EQ(fake.progress.size(), 4u);
    EXPECT_EQ(std::get<1>(fake.progress[3]), 120u);

    // The run's end releases the taskbar and asks the message loop to stop.
    EXPECT_EQ(fake.refs, 2);
    window->EndRun();
    EXPECT_EQ(fake.refs, 1);
    window->ShowProgress(50);
    EXPECT_EQ(fake.progress.size(), 4u);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(DlgUpdateTest, ProgressShowsWithoutATaskbarAndWithTheSystemOne) {
    ASSERT_TRUE(Open(Taskbar::None));
    EXPECT_FALSE(window->HasTaskbarList());
    window->ShowProgress(37);
    EXPECT_EQ(window->GetPercentLabel()->GetText(), L"37%");
    EXPECT_EQ(window->GetProgressBar()->GetValue(), 37);

    ASSERT_TRUE(Open(Taskbar::System));
    EXPECT_TRUE(window->HasTaskbarList());
    window->ShowProgress(37);
    EXPECT_EQ(window->GetProgressBar()->GetValue(), 37);
}

TEST_F(DlgUpdateTest, CaptionComesFromTheLanguageFile) {
    ASSERT_TRUE(Open());
    window->GetProgressBar()->SetAnimated(false);
    const Picture keys = RenderWindow(*window);

    const std::wstring file = folder.path() + L"fr_fr.txt";
    ASSERT_TRUE(WriteFileBytes(file, "Updater=Mise \xC3\xA0 jour de QOVA\r\n"
                                     "dlg_updater=Programme de mise \xC3\xA0 jour\r\n"));
    ASSERT_TRUE(LoadLanguageFile(file));
    const Picture translatedOld = RenderWindow(*window);
    // Only the caption text changes, and the translation still fits the caption band.
    EXPECT_GT(keys.CountDifferences(translatedOld, RECT{35, 1, 240, 35}), 30);
    EXPECT_EQ(keys.CountDifferences(translatedOld, RECT{0, 36, 320, 120}), 0);
    EXPECT_TRUE(TextFits(*window->GetCaptionLabel()));

    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    wchar_t caption[64] = L"";
    GetWindowTextW(hwnd, caption, 64);
    EXPECT_STREQ(caption, L"Programme de mise \x00E0 jour");
}

TEST_F(DlgUpdateTest, StopButtonClicksOnlyWhileEnabled) {
    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    // Where a person aims: the middle of the button as it is laid out.
    const POINT stop = Centre(window->GetStopButton()->GetPos());
    MouseClick(hwnd, stop);
    PumpMessages(150);
    EXPECT_EQ(events.stops, 0);

    window->EnableStopButton(true);
    EXPECT_TRUE(window->GetStopButton()->IsEnabled());
    MouseClick(hwnd, stop);
    ASSERT_TRUE(PumpUntil([&] { return events.stops == 1; }));

    window->EnableStopButton(false);
    MouseClick(hwnd, stop);
    PumpMessages(150);
    EXPECT_EQ(events.stops, 1);
}

TEST_F(DlgUpdateTest, StartTimerFiresOnce) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(events.timers, 0);
    ASSERT_TRUE(PumpUntil([&] { return events.timers == 1; }, 3000));
    PumpMessages(700);
    EXPECT_EQ(events.timers, 1);
}

TEST_F(DlgUpdateTest, CloseRequestsAndWorkerMessagesGoToTheRun) {
    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    EXPECT_EQ(events.closes, 1);
    // Alt+F4 as the keyboard delivers it.
    PostMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, 1 | (0x3E << 16) | (1 << 29));
    ASSERT_TRUE(PumpUntil([&] { return events.closes == 2; }));
    // A plain close message, as taskkill without /F sends it.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return events.closes == 3; }));
    EXPECT_TRUE(IsWindow(hwnd)); // the run decides; the window stays

    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 100, 1, 2), 0);
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 1, 0, 0), 0);
    SendMessageW(hwnd, WM_UPDATER_RESTORE, 0, WM_LBUTTONDOWN);
    SendMessageW(hwnd, WM_USER, 0, 0); // not above WM_USER: no worker message
    ASSERT_EQ(events.messages.size(), 2u);
    EXPECT_EQ(events.messages[0], std::make_tuple(WM_USER + 100, WPARAM{1}, LPARAM{2}));
    EXPECT_EQ(std::get<0>(events.messages[1]), WM_USER + 1u);

    // Without a run attached, a close request closes the window.
    window->SetUpdateEvents(nullptr);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(events.closes, 3);
}

// Other programs send the message by its number.
static_assert(WM_UPDATER_RESTORE == 2036);

TEST_F(DlgUpdateTest, RestoreMessageRaisesTheWindow) {
    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    window->GetProgressBar()->SetAnimated(false); // a still picture to find on the screen
    ASSERT_TRUE(ShownOnScreen(*window));
    RECT place{};
    GetWindowRect(hwnd, &place);
    // Another program's window over the same place.
    CTestSkinWindow cover;
    cover.build = [](CTestSkinWindow& w) { w.GetRootContainer()->SetBkColor(0x2080C0); };
    ASSERT_TRUE(
        cover.CreateAt(place.left, place.top, place.right - place.left, place.bottom - place.top));
    struct Case {
        WPARAM wParam;
        LPARAM lParam;
        bool restores;
    };
    for (const bool minimised : {true, false}) {
        for (const Case c : {Case{0, WM_LBUTTONDOWN, true}, Case{0, WM_LBUTTONDBLCLK, true},
                             Case{0, WM_RBUTTONDOWN, false}, Case{1, WM_LBUTTONDOWN, false}}) {
            SCOPED_TRACE(testing::Message()
                         << (minimised ? "minimised " : "covered ") << c.wParam << " " << c.lParam);
            if (minimised)
                ShowWindow(hwnd, SW_MINIMIZE);
            SetForegroundWindow(cover.GetHWND());
            SetWindowPos(cover.GetHWND(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
            PumpMessages(50);
            ASSERT_EQ(IsIconic(hwnd) != FALSE, minimised);
            ASSERT_TRUE(ShownOnScreen(cover));
            SendMessageW(hwnd, WM_UPDATER_RESTORE, c.wParam, c.lParam);
            PumpMessages(50);
            if (c.restores) {
                EXPECT_TRUE(ShownOnScreen(*window));
            } else {
                EXPECT_EQ(IsIconic(hwnd) != FALSE, minimised);
                EXPECT_TRUE(ShownOnScreen(cover));
            }
            ShowWindow(hwnd, SW_RESTORE);
        }
    }
}

TEST_F(DlgUpdateTest, HostAsksQuestionsOverTheWindowAndStartsPrograms) {
    const HWND hwnd = Open();
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(window->HostWindow(), hwnd);
    CDlgUpdate::StoreSkinMetrics();
    {
        BoxDriver driver([](HWND box) {
            RECT client{};
            GetClientRect(box, &client);
            // The left one of two buttons: Yes.
            MouseClick(box, POINT{(client.right - 210) / 2 + 50, client.bottom - 35});
        });
        EXPECT_EQ(window->AskQuestion(L"title_tip", L"want_to_stop_update", MB_YESNO), IDYES);
        EXPECT_EQ(driver.owner(), hwnd);
        EXPECT_FALSE(driver.timedOut());
    }
    EXPECT_TRUE(IsWindowEnabled(hwnd));

    // A real program started through the shell by its full path, with arguments.
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring marker = folder.path() + L"started.txt";
    window->StartProgram(std::wstring(system) + L"\\cmd.exe",
                         L"/c echo started> \"" + marker + L"\"");
    ASSERT_TRUE(PumpUntil([&] { return ReadFileBytes(marker).find("started") == 0; }, 5000));
}

// A real update run hosted by the window: the check and the download of one file from the test
// server, its installation, the main program's start. The bar takes every value of the download
// once and in order, although the worker only reports when the value changes. The stop button,
// clicked in the middle, opens the stop question, which holds the worker until it is answered
// No; the run then goes on to its end.
TEST_F(DlgUpdateTest, HostedDownloadShowsEveryValueAndTheStopQuestionHoldsTheWorker) {
    InstallTree tree;
    HttpServer server;
    const std::string body = NoiseBytes(1536 * 1024, 19);
    const std::string route = MakeFileUrl("/files", "Data\\big.bin");
    HttpRoute file;
    file.body = body;
    file.pieceSize = 16384;
    file.pieceDelayMs = 30; // about 3 s in all: time to click in the middle
    server.SetRoute(route, file);
    ManifestItem item;
    item.path = "Data\\big.bin";
    item.url = Narrow(server.Url(route));
    item.checksum = Md5Of(body);
    item.size = static_cast<long long>(body.size());
    HttpRoute manifest;
    manifest.body = WriteManifest({item}, std::nullopt);
    server.SetRoute("/QOVA/Info.xml", manifest);

    std::vector<std::wstring> starts;
    window = std::make_unique<TestDlgUpdate>();
    window->moduleDir = tree.bin();
    window->fake = &fake;
    window->starts = &starts;
    CUpdateSequence sequence(*window, server.Url("/QOVA/Info.xml"));
    sequence.moduleDir = tree.bin();
    window->SetUpdateEvents(&sequence);
    // The window outlives the sequence: it must not call it once it is gone, even after a
    // failed assertion.
    struct Detach {
        TestDlgUpdate& window;
        ~Detach() { window.SetUpdateEvents(nullptr); }
    } detach{*window};
    const HWND hwnd = window->CreateUpdateWindow();
    ASSERT_TRUE(hwnd);

    // The start timer starts the check, then the download; a quarter of it is enough.
    const auto shown = [&] {
        return fake.progress.empty() ? -1 : static_cast<int>(std::get<1>(fake.progress.back()));
    };
    ASSERT_TRUE(PumpUntil([&] { return shown() >= 30; }, 30000)) << "the bar shows " << shown();
    CUpdateThread* worker = sequence.downloadWorker;
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(worker->filesToDownload.size(), 1u);
    ASSERT_TRUE(window->GetStopButton()->IsEnabled());
    const std::wstring copy = PartialPath(worker->filesToDownload[0]);

    struct Sample {
        std::uint32_t received = 0;
        unsigned long long onDisk = 0;
    };
    Sample first, second;
    {
        BoxDriver driver([&](HWND box) {
            // A worker in the middle of a piece when the hold began may still write it.
            Sleep(200);
            first = {ReceivedBytes(*worker), FileSizeOf(copy)};
            Sleep(300);
            second = {ReceivedBytes(*worker), FileSizeOf(copy)};
            RECT client{};
            GetClientRect(box, &client);
            // The right one of two buttons: No.
            MouseClick(box, POINT{(client.right - 210) / 2 + 160, client.bottom - 35});
        });
        MouseClick(hwnd, Centre(window->GetStopButton()->GetPos()));
        // The question's own loop runs inside this one until it is answered.
        ASSERT_TRUE(PumpUntil([&] { return sequence.finished(); }, 60000));
        EXPECT_TRUE(driver.sawBox()) << "no stop question";
        EXPECT_FALSE(driver.timedOut());
        EXPECT_EQ(driver.owner(), hwnd);
    }
    // Held in the middle of the file: counted and written bytes stood still.
    EXPECT_GT(first.received, 0u);
    EXPECT_LT(first.received, body.size());
    EXPECT_GT(first.onDisk, 0u);
    EXPECT_LT(first.onDisk, body.size());
    EXPECT_EQ(second.received, first.received) << "the worker counted while held";
    EXPECT_EQ(second.onDisk, first.onDisk) << "the worker wrote while held";

    // The check's 5, every value of the download from 6 to 100, the installation's 100.
    std::vector<ULONGLONG> expected;
    for (ULONGLONG percent = 5; percent <= 100; ++percent)
        expected.push_back(percent);
    expected.push_back(100);
    std::vector<ULONGLONG> values;
    for (const auto& [to, done, total] : fake.progress) {
        EXPECT_EQ(to, hwnd);
        EXPECT_EQ(total, 100u);
        values.push_back(done);
    }
    EXPECT_EQ(values, expected);
    EXPECT_EQ(window->GetProgressBar()->GetValue(), 100);
    EXPECT_EQ(window->GetPercentLabel()->GetText(), L"100%");

    EXPECT_TRUE(tree.Read(L"Data\\big.bin") == body) << "the file was not installed whole";
    EXPECT_EQ(starts, std::vector<std::wstring>{tree.bin() + L"QOVA.exe|"});
    // The run's end asked the message loop to stop; taken here so later tests can pump.
    MSG msg{};
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}
