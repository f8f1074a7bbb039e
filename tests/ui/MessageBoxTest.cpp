// The skinned message box: its layout from the measured text, the buttons of every type
// clicked with the real mouse, the answers when it is closed without a button, the drag band.

#include <gtest/gtest.h>

#include <atomic>

#include "base/LanguageTable.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/DlgUpdate.h"
#include "ui/MessageBoxWnd.h"
#include "ui/toolkit/FormattedText.h"

using namespace WindowKit;

namespace {

// Fixture for the tests that need a real owner window. Each test starts from freshly stored
// metrics and an empty language table, so texts show as their keys unless the test parses a table
// itself. The typical path is to measure the text with Extent, pass that extent to
// LayoutMessageBox, and use the resulting rectangles as click targets or expected positions for
// the box that is really shown.
class MessageBoxTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may use the parent's
    // handle without checking it again.
    void SetUp() override {
        CDlgUpdate::StoreSkinMetrics();
        MouseAway();
        ASSERT_TRUE(parent.CreateAt(300, 300, 400, 200));
    }
    // The language table and the metrics are shared by the whole process. One test sets
    // captionIconImage to 0 and several load texts, so both are put back here, even when a test
    // stops early at an ASSERT.
    void TearDown() override {
        ClearLanguageTable();
        CDlgUpdate::StoreSkinMetrics();
    }

    // The extent the box measures for a text, with the same default font.
    SIZE Extent(const std::wstring& text) {
        // Left and top are zero, so the right and bottom that DT_CALCRECT leaves behind are the
        // width and height themselves. The width of 9999 keeps a long text from being broken to
        // fit. A text looked up in the language table must be parsed before this runs, or the key
        // is measured instead.
        RECT r{0, 0, 9999, 100};
        DrawFormattedText(parent.GetPaintManager().GetPaintDC(), parent.GetPaintManager(), r, text,
                          0, -1, DT_CALCRECT, true);
        return SIZE{r.right, r.bottom};
    }

    CTestSkinWindow parent;
};

} // namespace

// The expected numbers follow from the extent: height is cy + 120, button top is cy + 70, and
// width is cx + 60 but at least 260, or 380 with three buttons. Buttons are 100 by 30 with gaps of
// 10, and the row is centred.
TEST(MessageBoxLayout, SizesFromTheTextExtent) {
    CDlgUpdate::StoreSkinMetrics();
    const SkinMetrics& m = GetSkinMetrics();
    struct Case {
        SIZE extent;
        UINT type;
        int width, height;
        std::vector<LONG> buttonLefts;
        LONG buttonTop;
    };
    // Two buttons take 100 + 10 + 100 = 210, so in a 260 box they start at (260 - 210) / 2 = 25
    // and 135. Three take 320 and start at 30 in a 380 box. The extents 300 and 301 sit next to
    // each other to show that the width follows the text by single pixels and that the odd
    // remainder is dropped: (361 - 100) / 2 gives 130.
    const Case cases[] = {
        {{100, 14}, MB_YESNO, 260, 134, {25, 135}, 84},
        {{100, 14}, MB_YESNOCANCEL, 380, 134, {30, 140, 250}, 84},
        {{100, 14}, MB_OK, 260, 134, {80}, 84},
        {{100, 14}, MB_RETRYCANCEL | MB_ICONERROR, 260, 134, {25, 135}, 84},
        {{300, 28}, MB_OKCANCEL, 360, 148, {75, 185}, 98},
        {{301, 28}, MB_OK, 361, 148, {130}, 98},
        {{301, 28}, MB_YESNOCANCEL, 380, 148, {30, 140, 250}, 98},
        {{0, 0}, MB_ABORTRETRYIGNORE, 260, 120, {80}, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.extent.cx << "x" << c.extent.cy << " type " << c.type);
        const MessageBoxLayout layout = LayoutMessageBox(c.extent, c.type, m);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        // Fatal, because the loop below indexes buttonLefts by the layout's own button count.
        ASSERT_EQ(layout.buttons.size(), c.buttonLefts.size());
        for (size_t i = 0; i < layout.buttons.size(); ++i) {
            const RECT expected{c.buttonLefts[i], c.buttonTop, c.buttonLefts[i] + 100,
                                c.buttonTop + 30};
            EXPECT_TRUE(EqualRect(&layout.buttons[i].rect, &expected)) << i;
        }
        const RECT close{c.width - 18, 8, c.width - 8, 18};
        EXPECT_TRUE(EqualRect(&layout.closeButton, &close));
        // The margins of 40 on the left and 20 on the right make up the 60 added to the text
        // width. The rectangle is 2 taller than the text: for a height of 14 it runs from 55 to
        // 71.
        const RECT text{40, 55, c.width - 20, c.extent.cy + 57};
        EXPECT_TRUE(EqualRect(&layout.textRect, &text));

        // What the numbers do: everything lies inside the box, the text has its measured size
        // above the buttons, the buttons stand side by side without touching, and the close
        // button lies right of the drag band's end.
        const RECT box{0, 0, layout.width, layout.height};
        // A rectangle lies inside the box when cutting it to the box changes nothing. This works
        // for non-empty rectangles only, since IntersectRect returns all zeros for an empty one.
        // The text rectangle of the 0 by 0 case still passes because it is 200 wide and 2 high.
        const auto inside = [&](const RECT& r) {
            RECT both{};
            IntersectRect(&both, &r, &box);
            return EqualRect(&both, &r) != FALSE;
        };
        EXPECT_TRUE(inside(layout.textRect));
        EXPECT_GE(layout.textRect.right - layout.textRect.left, c.extent.cx);
        EXPECT_GE(layout.textRect.bottom - layout.textRect.top, c.extent.cy);
        EXPECT_TRUE(inside(layout.closeButton));
        // With the close button starting at width - 18, the right margin and the button's width
        // together must reach at least 18, or the drag band would run over the cross.
        EXPECT_GE(layout.closeButton.left,
                  layout.width - (m.closeButtonRight + m.closeButtonWidth));
        for (size_t i = 0; i < layout.buttons.size(); ++i) {
            const RECT& b = layout.buttons[i].rect;
            EXPECT_TRUE(inside(b)) << i;
            // The distance is the same for every extent: buttons start at cy + 70 and the text
            // ends at cy + 57, which leaves 13.
            EXPECT_GT(b.top, layout.textRect.bottom) << i;
            if (i > 0) {
                EXPECT_GT(b.left, layout.buttons[i - 1].rect.right) << i;
            }
        }
    }
}

TEST(MessageBoxLayout, PicturesFitTheButtonsThatDrawThem) {
    CDlgUpdate::StoreSkinMetrics();
    const SkinMetrics& m = GetSkinMetrics();
    CPaintManagerUI manager;
    // A button draws one of four cells of its strip: cells as tall as the button, and the close
    // cross at its own size.
    for (int image : {m.leftButtonImage, m.middleButtonImage, m.rightButtonImage}) {
        // Pictures are looked up by their number written as text, so the number in the trace is
        // also the resource name that failed.
        SCOPED_TRACE(image);
        const TImageInfo* strip = manager.GetImageEx(std::to_wstring(image), L"PNG");
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->height, m.buttonHeight);
        // Only an even split into four is required here; the width of a cell is not compared with
        // the width of a button.
        EXPECT_EQ(strip->width % 4, 0);
    }
    const TImageInfo* cross = manager.GetImageEx(std::to_wstring(m.closeButtonImage), L"PNG");
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(cross->width, 4 * m.closeButtonWidth);
    EXPECT_EQ(cross->height, m.closeButtonHeight);
    EXPECT_NE(manager.GetImageEx(std::to_wstring(m.backgroundImage), L"PNG"), nullptr);
    EXPECT_NE(manager.GetImageEx(std::to_wstring(m.captionIconImage), L"PNG"), nullptr);
}

// Three things are fixed per button: the id it answers with, the key of its caption and the
// control name. The name does not follow the id: IDNO is named cancel, and in MB_CANCELTRYCONTINUE
// the button answering IDCANCEL is named retry. Code that finds a button by name must not take the
// name for the answer.
TEST(MessageBoxLayout, ButtonsOfEachType) {
    CDlgUpdate::StoreSkinMetrics();
    struct Button {
        int id;
        const wchar_t* key;
        const wchar_t* name;
    };
    struct Case {
        UINT type;
        std::vector<Button> buttons;
    };
    // The icon flags lie above the lowest four bits and must not influence the choice of buttons,
    // which is why some types carry one. The values 7 and 15 are not among the MB_ button types
    // and fall back to the single button, as MB_ABORTRETRYIGNORE does.
    const Case cases[] = {
        {MB_OK, {{IDOK, L"btn_ok", L"ok"}}},
        {MB_OKCANCEL, {{IDOK, L"btn_ok", L"ok"}, {IDCANCEL, L"btn_cancel", L"cancel"}}},
        {MB_YESNOCANCEL,
         {{IDYES, L"btn_yes", L"ok"},
          {IDNO, L"btn_no", L"cancel"},
          {IDCANCEL, L"btn_cancel", L"cancel"}}},
        {MB_YESNO, {{IDYES, L"btn_yes", L"ok"}, {IDNO, L"btn_no", L"cancel"}}},
        {MB_RETRYCANCEL | MB_ICONERROR,
         {{IDRETRY, L"btn_retry", L"retry"}, {IDCANCEL, L"btn_cancel", L"cancel"}}},
        {MB_CANCELTRYCONTINUE,
         {{IDCANCEL, L"btn_cancel", L"retry"}, {IDCONTINUE, L"btn_contiue", L"cancel"}}},
        {MB_ABORTRETRYIGNORE, {{IDOK, L"ok", L"ok"}}},
        {7, {{IDOK, L"ok", L"ok"}}},
        {15 | MB_ICONWARNING, {{IDOK, L"ok", L"ok"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const MessageBoxLayout layout = LayoutMessageBox(SIZE{100, 14}, c.type, GetSkinMetrics());
        ASSERT_EQ(layout.buttons.size(), c.buttons.size());
        for (size_t i = 0; i < c.buttons.size(); ++i) {
            EXPECT_EQ(layout.buttons[i].id, c.buttons[i].id);
            EXPECT_STREQ(layout.buttons[i].textKey, c.buttons[i].key);
            EXPECT_STREQ(layout.buttons[i].name, c.buttons[i].name);
            // Left, middle and right buttons have separate picture metrics, but with the stored
            // values each position resolves to the same number.
            EXPECT_EQ(layout.buttons[i].imageId, 107);
        }
    }
}

TEST_F(MessageBoxTest, BuiltBoxHasItsControlsWhereTheLayoutSays) {
    // Parsed before measuring, so that Extent and the box both work with the long sentence and not
    // with the short key.
    ParseLanguageText(L"long_text=This text is much longer than the key that names it\r\n");
    const SIZE extent = Extent(L"long_text");
    // The narrowest box leaves 260 - 60 = 200 for the text. Only a wider text makes the box grow,
    // and without that the check for extent.cx + 60 below would not hold.
    ASSERT_GT(extent.cx, 200);
    CMessageBoxWnd box(parent.GetHWND(), L"title_tip", L"long_text", MB_YESNO);
    // Create builds the box without entering the modal loop, so the test can look at the controls
    // directly. The zero size shows that the box takes its dimensions from its own layout.
    ASSERT_TRUE(box.Create(parent.GetHWND(), L"MessageBoxWnd", kSkinWindowStyle, 0, 0, 0, 0, 0));
    const MessageBoxLayout layout = LayoutMessageBox(extent, MB_YESNO, GetSkinMetrics());
    RECT client{};
    GetClientRect(box.GetHWND(), &client);
    EXPECT_EQ(client.right, layout.width);
    EXPECT_EQ(client.bottom, layout.height);
    EXPECT_EQ(client.right, extent.cx + 60);

    // Centred over its owner.
    RECT boxRect{}, ownerRect{};
    GetWindowRect(box.GetHWND(), &boxRect);
    GetWindowRect(parent.GetHWND(), &ownerRect);
    // The sum of two opposite edges is twice the centre, so a tolerance of 2 means one pixel. An
    // owner from 300 to 700 gives 1000, while a box 361 wide from 319 to 680 gives 999.
    EXPECT_LE(std::abs((boxRect.left + boxRect.right) - (ownerRect.left + ownerRect.right)), 2);
    EXPECT_LE(std::abs((boxRect.top + boxRect.bottom) - (ownerRect.top + ownerRect.bottom)), 2);

    CContainerUI* root = box.GetRootContainer();
    EXPECT_EQ(root->GetBkImage(), L"102");
    EXPECT_EQ(root->GetBkImageModifier(), L"corner='5,35,5,5'");
    // The checks below address the children by index, so the order of creation is part of what is
    // tested. The count is fatal because a missing child would make those accesses invalid.
    ASSERT_EQ(root->GetCount(), 6); // icon, title, close, text, two buttons
    const auto at = [&](int i) { return root->GetItemAt(i); };
    const RECT icon{5, 5, 26, 24}, title{31, 0, layout.width - 50, 36};
    EXPECT_TRUE(EqualRect(&at(0)->GetPos(), &icon));
    EXPECT_EQ(at(0)->GetBkImage(), L"109");
    EXPECT_TRUE(EqualRect(&at(1)->GetPos(), &title));
    EXPECT_EQ(at(1)->GetText(), L"title_tip");
    EXPECT_TRUE(EqualRect(&at(2)->GetPos(), &layout.closeButton));
    // The close button carries id 0 in its name, whereas the answer buttons are named by the
    // layout and carry their answer in the tag.
    EXPECT_EQ(at(2)->GetName(), L"Button:0");
    EXPECT_TRUE(EqualRect(&at(3)->GetPos(), &layout.textRect));
    EXPECT_EQ(at(3)->GetTag(), 3);
    EXPECT_TRUE(static_cast<CLabelUI*>(at(3))->IsShowHtml());
    EXPECT_EQ(at(4)->GetName(), L"ok");
    EXPECT_EQ(at(4)->GetTag(), IDYES);
    EXPECT_TRUE(EqualRect(&at(4)->GetPos(), &layout.buttons[0].rect));
    EXPECT_EQ(at(5)->GetName(), L"cancel");
    EXPECT_EQ(at(5)->GetText(), L"btn_no");

    // Without a caption picture there is no icon and no title.
    GetSkinMetrics().captionIconImage = 0;
    CMessageBoxWnd plain(parent.GetHWND(), L"title_tip", L"long_text", MB_OK);
    ASSERT_TRUE(plain.Create(parent.GetHWND(), L"MessageBoxWnd", kSkinWindowStyle, 0, 0, 0, 0, 0));
    // What remains is the close button, the text and one answer button, so the close button moves
    // from index 2 to index 0.
    ASSERT_EQ(plain.GetRootContainer()->GetCount(), 3);
    EXPECT_EQ(plain.GetRootContainer()->GetItemAt(0)->GetName(), L"Button:0");
}

TEST_F(MessageBoxTest, EveryTextFitsItsPlace) {
    // The texts a person reads, a long one among them.
    ParseLanguageText(L"title_tip=Tip\r\n"
                      L"tip_error=Error\r\n"
                      L"want_to_stop_update=Do you want to stop the update?\r\n"
                      L"file_download_error=Some files could not be downloaded.<n>"
                      L"Do you want to try again?\r\n"
                      L"btn_ok=OK\r\nbtn_cancel=Cancel\r\nbtn_yes=Yes\r\nbtn_no=No\r\n"
                      L"btn_retry=Retry\r\nbtn_contiue=Continue\r\nok=OK\r\n");
    struct Case {
        UINT type;
        const wchar_t* title;
        const wchar_t* text;
    };
    for (const Case c : {Case{MB_YESNO, L"title_tip", L"want_to_stop_update"},
                         Case{MB_RETRYCANCEL | MB_ICONERROR, L"tip_error", L"file_download_error"},
                         Case{MB_YESNOCANCEL, L"title_tip", L"want_to_stop_update"},
                         Case{MB_OKCANCEL, L"title_tip", L"want_to_stop_update"},
                         Case{MB_CANCELTRYCONTINUE, L"tip_error", L"file_download_error"},
                         Case{MB_OK, L"tip_error", L"ok"}}) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        CMessageBoxWnd box(parent.GetHWND(), c.title, c.text, c.type);
        ASSERT_TRUE(
            box.Create(parent.GetHWND(), L"MessageBoxWnd", kSkinWindowStyle, 0, 0, 0, 0, 0));
        CContainerUI* root = box.GetRootContainer();
        int texts = 0;
        for (int i = 0; i < root->GetCount(); ++i) {
            // Buttons answer to the Label interface too, so one cast covers captions and plain
            // texts. The icon and the close button have no text to measure and are skipped by the
            // empty check.
            auto* label = static_cast<CLabelUI*>(root->GetItemAt(i)->GetInterface(L"Label"));
            if (!label || label->GetText().empty())
                continue;
            ++texts;
            EXPECT_TRUE(TextFits(*label)) << i;
        }
        // The title, the text and every button's caption.
        const size_t buttons = LayoutMessageBox(SIZE{}, c.type, GetSkinMetrics()).buttons.size();
        // Guards against a loop that skips everything and so passes without checking a text. For
        // MB_YESNO the count must be 2 + 2 = 4.
        EXPECT_EQ(texts, 2 + static_cast<int>(buttons));
    }
}

TEST_F(MessageBoxTest, EveryButtonAnswersWhenClicked) {
    struct Case {
        UINT type;
        std::vector<int> results; // left to right
    };
    const Case cases[] = {
        {MB_OK, {IDOK}},
        {MB_OKCANCEL, {IDOK, IDCANCEL}},
        {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}},
        {MB_YESNO, {IDYES, IDNO}},
        {MB_RETRYCANCEL | MB_ICONERROR, {IDRETRY, IDCANCEL}},
        {MB_CANCELTRYCONTINUE, {IDCANCEL, IDCONTINUE}},
        // Types without buttons of their own get one that answers IDOK.
        {MB_ABORTRETRYIGNORE, {IDOK}},
        {7, {IDOK}},
        {15 | MB_ICONWARNING, {IDOK}},
    };
    // Must be the extent of the very text shown below, because the click positions come from a
    // layout computed here and not from the box itself.
    const SIZE extent = Extent(L"want_to_stop_update");
    for (const Case& c : cases) {
        const MessageBoxLayout layout = LayoutMessageBox(extent, c.type, GetSkinMetrics());
        ASSERT_EQ(layout.buttons.size(), c.results.size());
        for (size_t i = 0; i < c.results.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " button " << i);
            const POINT place = Centre(layout.buttons[i].rect);
            int result = 0;
            {
                // ShowMessageBox does not return until the box is closed, so the driver has to
                // exist before the call. Its callback clicks while the call is still waiting.
                BoxDriver driver([&](HWND box) { MouseClick(box, place); });
                result =
                    ShowMessageBox(parent.GetHWND(), L"title_tip", L"want_to_stop_update", c.type);
                EXPECT_TRUE(driver.sawBox());
                EXPECT_FALSE(driver.timedOut());
                // If the real box had another size than the computed layout, the click could land
                // beside the button; this check tells such a failure from a wrong answer.
                EXPECT_EQ(driver.size().cx, layout.width);
                EXPECT_EQ(driver.size().cy, layout.height);
            }
            EXPECT_EQ(result, c.results[i]);
            EXPECT_TRUE(IsWindowEnabled(parent.GetHWND()));
        }
    }
    MouseAway();
}

TEST_F(MessageBoxTest, ClickOnTheTextClosesNothing) {
    const MessageBoxLayout layout =
        LayoutMessageBox(Extent(L"want_to_stop_update"), MB_YESNO, GetSkinMetrics());
    bool stillOpen = false;
    BoxDriver driver([&](HWND box) {
        MouseClick(box, Centre(layout.textRect));
        // Gives the box time to act on the click. Checking at once could find it open merely
        // because the click had not been handled yet.
        Sleep(200);
        // Written before the click that ends the box and read after ShowMessageBox has returned.
        stillOpen = IsWindow(box) && IsWindowVisible(box);
        // The second button is used because its answer, IDNO, differs both from the first button's
        // IDYES and from the IDCANCEL of a box closed in some other way.
        MouseClick(box, Centre(layout.buttons[1].rect));
    });
    EXPECT_EQ(ShowMessageBox(parent.GetHWND(), L"title_tip", L"want_to_stop_update", MB_YESNO),
              IDNO);
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(driver.timedOut());
    MouseAway();
}

// The answer is IDCANCEL even for types without a cancel button, such as MB_OK and MB_YESNO, so
// callers must be ready for it with every type.
TEST_F(MessageBoxTest, CloseButtonAnswersCancelForEveryType) {
    for (UINT type : {MB_OK, MB_OKCANCEL, MB_YESNOCANCEL, MB_YESNO, MB_RETRYCANCEL | MB_ICONERROR,
                      MB_CANCELTRYCONTINUE, MB_ABORTRETRYIGNORE}) {
        SCOPED_TRACE(type);
        // Computed anew for each type, since the close button hangs on the right edge: at a width
        // of 260 it starts at 242, at 380 it starts at 362.
        const MessageBoxLayout layout =
            LayoutMessageBox(Extent(L"file_download_error"), type, GetSkinMetrics());
        BoxDriver driver([&](HWND box) { MouseClick(box, Centre(layout.closeButton)); });
        EXPECT_EQ(ShowMessageBox(parent.GetHWND(), L"tip_error", L"file_download_error", type),
                  IDCANCEL);
        EXPECT_FALSE(driver.timedOut());
    }
    MouseAway();
}

TEST_F(MessageBoxTest, ClosedWithoutAButtonAnswersCancelNotAnEarlierClick) {
    const MessageBoxLayout layout =
        LayoutMessageBox(Extent(L"want_to_stop_update"), MB_YESNO, GetSkinMetrics());
    {
        BoxDriver yes([&](HWND box) { MouseClick(box, Centre(layout.buttons[0].rect)); });
        // Fatal, because the checks below mean something only if the previous answer really was
        // IDYES and could have been left behind.
        ASSERT_EQ(ShowMessageBox(parent.GetHWND(), L"title_tip", L"want_to_stop_update", MB_YESNO),
                  IDYES);
    }
    MouseAway();
    {
        // Alt+F4 as the keyboard delivers it: the system turns it into SC_CLOSE.
        BoxDriver altF4([](HWND box) {
            // The last argument imitates a real key press: repeat count 1, scan code 0x3E for F4
            // in bits 16 to 23, and bit 29 set for the Alt key held down.
            PostMessageW(box, WM_SYSKEYDOWN, VK_F4, 1 | (0x3E << 16) | (1 << 29));
        });
        EXPECT_EQ(ShowMessageBox(parent.GetHWND(), L"title_tip", L"want_to_stop_update", MB_YESNO),
                  IDCANCEL);
        EXPECT_FALSE(altF4.timedOut());
    }
    {
        BoxDriver systemMenu([](HWND box) { PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0); });
        EXPECT_EQ(ShowMessageBox(parent.GetHWND(), L"title_tip", L"want_to_stop_update", MB_YESNO),
                  IDCANCEL);
        EXPECT_FALSE(systemMenu.timedOut());
    }
    EXPECT_TRUE(IsWindowEnabled(parent.GetHWND()));
    // Refused over a disabled parent: nothing shown, and still no earlier answer.
    EnableWindow(parent.GetHWND(), FALSE);
    // No driver is set up, as no box is expected. The refusal reports IDCANCEL, so a caller cannot
    // tell it from a box the user closed.
    EXPECT_EQ(ShowMessageBox(parent.GetHWND(), L"title_tip", L"want_to_stop_update", MB_YESNO),
              IDCANCEL);
    EXPECT_EQ(FindWindowW(L"MessageBoxWnd", nullptr), nullptr);
    EnableWindow(parent.GetHWND(), TRUE);
}

TEST_F(MessageBoxTest, DragBandIsTheTopBandShortOfTheCloseButton) {
    const MessageBoxLayout layout =
        LayoutMessageBox(Extent(L"want_to_stop_update"), MB_YESNO, GetSkinMetrics());
    const int w = layout.width;
    struct Probe {
        POINT client;
        LRESULT expected;
    };
    // The points lie on both sides of the band's edges, which end before x = w - 18 and y = 30.
    // For w = 260, (241, 29) is still caption while (242, 0) and (0, 30) are client area.
    const Probe probes[] = {
        {{0, 0}, HTCAPTION},      {{w - 19, 29}, HTCAPTION}, {{100, 15}, HTCAPTION},
        {{w - 18, 0}, HTCLIENT},  {{w - 13, 13}, HTCLIENT},  {{0, 30}, HTCLIENT},
        {{w / 2, 100}, HTCLIENT},
    };
    std::vector<LRESULT> answers;
    POINT movedBy{};
    {
        BoxDriver driver([&](HWND box) {
            for (const Probe& p : probes) {
                POINT screen = p.client;
                // WM_NCHITTEST carries screen coordinates, while the probes are written relative
                // to the box.
                ClientToScreen(box, &screen);
                answers.push_back(
                    SendMessageW(box, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)));
            }
            // A real drag by the band moves the box.
            RECT before{}, after{};
            GetWindowRect(box, &before);
            // The grip at (60, 15) lies inside the band. The distances differ in x and y, so
            // swapped axes would show up.
            DragOnScreen(POINT{before.left + 60, before.top + 15}, POINT{40, 24});
            GetWindowRect(box, &after);
            movedBy = POINT{after.left - before.left, after.top - before.top};
            // Ends the modal call below. The answer is not checked there, since this test is about
            // the hit areas and the movement.
            PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
        });
        ShowMessageBox(parent.GetHWND(), L"title_tip", L"want_to_stop_update", MB_YESNO);
        EXPECT_FALSE(driver.timedOut());
    }
    // The answers are collected in the callback, so the list stays short if the box never
    // appeared. Being fatal, this check keeps the loop from passing on an empty list.
    ASSERT_EQ(answers.size(), std::size(probes));
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], probes[i].expected)
            << probes[i].client.x << "," << probes[i].client.y;
    EXPECT_EQ(movedBy.x, 40);
    EXPECT_EQ(movedBy.y, 24);
    MouseAway();
}

TEST_F(MessageBoxTest, NullParentMeansTheActiveWindowAndItsMessagesKeepFlowing) {
    SetForegroundWindow(parent.GetHWND());
    SetActiveWindow(parent.GetHWND());
    // Windows may refuse to bring a window to the foreground. Without this check a null parent
    // could resolve to another window and the test would fail for the wrong reason.
    ASSERT_EQ(GetActiveWindow(), parent.GetHWND());
    const HWND target = parent.GetHWND();
    // Atomic because the callback writes it from the driver's side while the test's own thread is
    // inside ShowMessageBox.
    std::atomic<bool> delivered{false};
    BoxDriver driver([&](HWND box) {
        // A worker's synchronous send to the owner, which the box has disabled.
        delivered =
            IsWindowEnabled(target) == FALSE && SendMessageW(target, WM_ERASEBKGND, 0, 0) == 1;
        PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(ShowMessageBox(nullptr, L"title_tip", L"want_to_stop_update", MB_OK), IDCANCEL);
    EXPECT_EQ(driver.owner(), target);
    EXPECT_TRUE(delivered);
}
