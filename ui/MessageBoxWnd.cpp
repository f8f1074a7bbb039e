/*
 * Turns a system message box type into a skinned modal box and its answer. LayoutMessageBox
 * computes all places from the measured text and the shared skin values, without touching a
 * window; BuildLayout measures the text, sizes the window and creates the controls from that
 * layout. A button's id travels as its control tag: Notify maps the clicked tag to a result,
 * stores it and closes the window, and ShowMessageBox reads it once the modal loop has ended.
 */
#include "ui/MessageBoxWnd.h"

#include <windowsx.h>

#include <algorithm>

#include "ui/toolkit/FormattedText.h"

using namespace WindowKit;

namespace {

enum class Strip { Left, Middle, Right };

// The strings are literals, so the bare pointers stay valid when copied into a MessageBoxButton.
// The name does not identify the result: IDNO is named cancel.
struct ButtonKind {
    int id;
    const wchar_t* textKey;
    const wchar_t* name;
    Strip strip;
};

// The mask drops icon and default button flags: MB_YESNO | MB_ICONQUESTION is 0x24 and counts as
// 4, MB_YESNO. The order is the order on screen from left to right, and the list has one to three
// entries, which LayoutMessageBox relies on.
std::vector<ButtonKind> ButtonsOfType(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OK:
        return {{IDOK, L"btn_ok", L"ok", Strip::Middle}};
    case MB_OKCANCEL:
        return {{IDOK, L"btn_ok", L"ok", Strip::Left},
                {IDCANCEL, L"btn_cancel", L"cancel", Strip::Right}};
    case MB_YESNOCANCEL:
        return {{IDYES, L"btn_yes", L"ok", Strip::Left},
                {IDNO, L"btn_no", L"cancel", Strip::Middle},
                {IDCANCEL, L"btn_cancel", L"cancel", Strip::Right}};
    case MB_YESNO:
        return {{IDYES, L"btn_yes", L"ok", Strip::Left},
                {IDNO, L"btn_no", L"cancel", Strip::Right}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, L"btn_retry", L"retry", Strip::Left},
                {IDCANCEL, L"btn_cancel", L"cancel", Strip::Right}};
    case MB_CANCELTRYCONTINUE:
        return {{IDCANCEL, L"btn_cancel", L"retry", Strip::Left},
                {IDCONTINUE, L"btn_contiue", L"cancel", Strip::Right}};
    default:
        return {{IDOK, L"ok", L"ok", Strip::Middle}};
    }
}

int StripImage(Strip strip, const SkinMetrics& metrics) {
    switch (strip) {
    case Strip::Left:
        return metrics.leftButtonImage;
    case Strip::Right:
        return metrics.rightButtonImage;
    default:
        return metrics.middleButtonImage;
    }
}

// The result a click of a control with this tag gives; 0 for a tag that is no button.
int MessageBoxResultOfTag(int tag) {
    // The text label has tag 3, which is not listed and gives 0. Any control with tag 0 that sent
    // a click would act as the close button.
    switch (tag) {
    case 0: // the close button
        return IDCANCEL;
    case IDOK:
    case IDCANCEL:
    case IDCONTINUE:
    case IDYES:
    case IDNO:
    case IDRETRY:
        return tag;
    default:
        return 0;
    }
}

} // namespace

// With 100 x 30 buttons, a text of 200 x 16 and MB_OKCANCEL, the width is max(260, 260) = 260 and
// the height 16 + 30 + 90 = 136. The buttons start at y = 136 - 30 - 20 = 86 and at x = (260 -
// 210) / 2 = 25 and 135. The text gets the width less 60, so it fits exactly when it sets the
// width itself.
MessageBoxLayout LayoutMessageBox(SIZE textExtent, UINT type, const SkinMetrics& metrics) {
    const int bw = metrics.buttonWidth;
    const int bh = metrics.buttonHeight;
    const std::vector<ButtonKind> kinds = ButtonsOfType(type);

    MessageBoxLayout layout{};
    // The explicit int is needed because cx is a LONG, and std::max does not deduce one type from
    // two.
    layout.width = std::max<int>(textExtent.cx + 60, 2 * bw + 60);
    if ((type & MB_TYPEMASK) == MB_YESNOCANCEL)
        layout.width = std::max(layout.width, 3 * bw + 80);
    layout.height = textExtent.cy + bh + 90;
    const int w = layout.width;
    layout.textRect = RECT{40, 55, w - 20, textExtent.cy + 57};
    layout.closeButton =
        RECT{w - metrics.closeButtonRight - metrics.closeButtonWidth, metrics.closeButtonTop,
             w - metrics.closeButtonRight, metrics.closeButtonTop + metrics.closeButtonHeight};

    const int top = layout.height - bh - 20;
    int x = 0;
    int step = bw + 10;
    switch (kinds.size()) {
    case 1:
        x = (w - bw) / 2;
        break;
    case 2:
        x = (w - (2 * bw + 10)) / 2;
        break;
    default:
        x = (w - 3 * bw - 20) / 2;
        break;
    }
    for (const ButtonKind& kind : kinds) {
        layout.buttons.push_back(MessageBoxButton{kind.id, kind.textKey, kind.name,
                                                  StripImage(kind.strip, metrics),
                                                  RECT{x, top, x + bw, top + bh}});
        x += step;
    }
    return layout;
}

// A null title or text becomes an empty string, since a std::wstring must not be built from null.
CMessageBoxWnd::CMessageBoxWnd(HWND parentWindow_, const wchar_t* title_, const wchar_t* text_,
                               UINT type_)
    : parentWindow(parentWindow_ ? parentWindow_ : GetActiveWindow()), title(title_ ? title_ : L""),
      text(text_ ? text_ : L""), type(type_) {}

void CMessageBoxWnd::Notify(TNotifyUI& msg) {
    if (msg.sType != L"click" || !msg.pSender)
        return;
    const int result = MessageBoxResultOfTag(msg.pSender->GetTag());
    if (result == 0)
        return;
    result_ = result;
    Close(1);
}

// In a box 260 wide whose close button is 10 wide and 8 from the edge, the band ends at x = 242.
// PtInRect leaves out the right edge, so 242 already belongs to the button. Points outside the
// band stay unhandled and go on to the toolkit.
LRESULT CMessageBoxWnd::OnNcHitTest(WPARAM, LPARAM lParam, bool& handled) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(hwnd_, &pt);
    RECT client{};
    GetClientRect(hwnd_, &client);
    const SkinMetrics& metrics = GetSkinMetrics();
    // The band stops short of the close button's column.
    const RECT band{0, 0, client.right - (metrics.closeButtonRight + metrics.closeButtonWidth), 30};
    if (PtInRect(&band, pt)) {
        handled = true;
        return HTCAPTION;
    }
    return 0;
}

LRESULT CMessageBoxWnd::OnInitDialog() {
    rootContainer->SetBkColor(0x141414);
    BuildLayout();
    return 0;
}

void CMessageBoxWnd::BuildLayout() {
    const SkinMetrics& metrics = GetSkinMetrics();
    const int titleFont = paintManager->AddFont(L"Microsoft YaHei", 16, false, false, false, false);

    // The rectangle is very wide so that long lines are measured at their full length; the box
    // then grows to fit them.
    RECT measured{0, 0, 9999, 100};
    DrawFormattedText(paintManager->GetPaintDC(), *paintManager, measured, text, 0, -1, DT_CALCRECT,
                      true);
    const SIZE extent{measured.right - measured.left, measured.bottom - measured.top};
    const MessageBoxLayout layout = LayoutMessageBox(extent, type, metrics);
    const int w = layout.width;
    // The window is created without a size, so it must be sized before CenterWindow can place it.
    SetWindowPos(hwnd_, nullptr, 0, 0, w, layout.height, SWP_NOMOVE | SWP_NOZORDER);

    rootContainer->SetBkImage(IntToString(metrics.backgroundImage));
    SetBackgroundCorners(5, 35, 5, 5);
    CenterWindow();

    // The title depends on the icon: with image 0 neither is created. If the image cannot be
    // loaded, iconWidth stays 0 and the title starts at x = 10.
    if (metrics.captionIconImage != 0) {
        const std::wstring iconImage = IntToString(metrics.captionIconImage);
        CLabelUI* icon = CreateLabel(0, RECT{5, 5, 100, 40}, L"");
        icon->SetBkImage(iconImage);
        int iconWidth = 0;
        if (const TImageInfo* info = paintManager->GetImageEx(iconImage, L"PNG")) {
            iconWidth = info->width;
            icon->SetFixedWidth(info->width);
            icon->SetFixedHeight(info->height);
        }
        CLabelUI* titleLabel = CreateLabel(0, RECT{iconWidth + 10, 0, w - 50, 36}, L"");
        titleLabel->SetText(title);
        titleLabel->SetTextColor(metrics.textColor);
        titleLabel->SetTextStyle(DT_VCENTER | DT_SINGLELINE);
        titleLabel->SetFont(titleFont);
    }

    CButtonUI* close = CreateButton(0, layout.closeButton, L"");
    SetButtonStateImages(close, metrics.closeButtonImage);

    // The text was measured as formatted text, so the label has to draw it that way to fit its
    // rectangle.
    CLabelUI* textLabel = CreateLabel(3, layout.textRect, text);
    textLabel->SetTextColor(metrics.textColor);
    textLabel->SetTextStyle(0);
    textLabel->SetShowHtml(true);

    for (const MessageBoxButton& place : layout.buttons) {
        CButtonUI* button = CreateButton(place.id, place.rect, place.textKey);
        // Replaces the name CreateButton gave; the tag, which decides the result, stays the id.
        button->SetName(place.name);
        SetButtonStateImages(button, place.imageId);
        SetButtonTextColors(button, metrics.buttonTextColor, metrics.buttonHotTextColor,
                            metrics.buttonPushedTextColor, metrics.buttonDisabledTextColor);
    }
}

// Uses the box's own parent, because the constructor may have replaced a null one. The result
// outlives the window, as it is kept in the box object, and is still IDCANCEL if a quit message
// ended the loop.
int ShowMessageBox(HWND parentWindow, const wchar_t* title, const wchar_t* text, UINT type) {
    CMessageBoxWnd box(parentWindow, title, text, type);
    if (const HWND parent = box.GetParentWindow())
        SendMessageW(parent, WM_NCACTIVATE, TRUE, 0);
    box.ShowModal(box.GetParentWindow());
    return box.GetResult();
}
