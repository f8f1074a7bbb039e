/*
 * Keeps three flags from the routed mouse events and derives the look and the click from them. A
 * press sets captured_, moves update pointerInside_ while it is set, and a release inside the
 * rectangle goes through Activate to the paint manager as a notification. Both paint methods test
 * the states in the same order, disabled, pushed, hot, normal, so image and text colour agree.
 */
#include "ui/toolkit/ButtonUI.h"

#include <cwchar>

#include "ui/toolkit/PaintManagerUI.h"

namespace WindowKit {

CButtonUI::CButtonUI() {
    SetTextStyle(DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

void* CButtonUI::GetInterface(const wchar_t* name) {
    if (name && wcscmp(name, L"Button") == 0)
        return this;
    return CLabelUI::GetInterface(name);
}

void CButtonUI::SetEnabled(bool enabled) {
    // DoEvent drops events while the button is disabled, so a later leave or release could not
    // clear these flags; left set, they would make the button look hot or pushed once it is
    // enabled again.
    if (!enabled) {
        hot_ = false;
        captured_ = false;
        pointerInside_ = false;
    }
    CLabelUI::SetEnabled(enabled);
}

void CButtonUI::DoEvent(TEventUI& event) {
    if (!IsEnabled())
        return;
    switch (event.type) {
    case UIEVENT_MOUSEENTER:
        hot_ = true;
        Invalidate();
        break;
    case UIEVENT_MOUSELEAVE:
        hot_ = false;
        Invalidate();
        break;
    case UIEVENT_BUTTONDOWN:
        captured_ = true;
        pointerInside_ = true;
        Invalidate();
        break;
    case UIEVENT_MOUSEMOVE:
        if (captured_) {
            const bool inside = PtInRect(&rect_, event.ptMouse) != FALSE;
            // Repaints only when the pointer crosses the edge during a press, not on each move.
            if (inside != pointerInside_) {
                pointerInside_ = inside;
                Invalidate();
            }
        }
        break;
    case UIEVENT_BUTTONUP:
        if (captured_) {
            const bool inside = PtInRect(&rect_, event.ptMouse) != FALSE;
            captured_ = false;
            pointerInside_ = false;
            Invalidate();
            // Last: a click may open a modal window or close this one.
            if (inside)
                Activate();
        }
        break;
    case UIEVENT_CAPTURELOST:
        captured_ = false;
        pointerInside_ = false;
        Invalidate();
        break;
    default:
        break;
    }
}

bool CButtonUI::Activate() {
    if (!IsEnabled() || !manager_)
        return false;
    manager_->SendNotify(this, L"click");
    return true;
}

void CButtonUI::PaintStatusImage(HDC dc, const RECT& paint) {
    const std::wstring* image = &normalImage_;
    if (!IsEnabled())
        image = &disabledImage_;
    else if (IsPushed())
        image = &pushedImage_;
    else if (hot_)
        image = &hotImage_;
    if (!image->empty() && DrawImage(dc, rect_, paint, *image, std::wstring(), true))
        return;
    // A state with no image, or whose image could not be drawn, falls back to the normal one. The
    // pointer comparison avoids trying the normal image twice.
    if (image != &normalImage_ && !normalImage_.empty())
        DrawImage(dc, rect_, paint, normalImage_, std::wstring(), true);
}

void CButtonUI::PaintText(HDC dc) {
    DWORD color = GetTextColor();
    if (!IsEnabled()) {
        // The optional tells an unset colour from a colour whose value is 0.
        if (disabledTextColor_)
            color = *disabledTextColor_;
    } else if (IsPushed()) {
        if (pushedTextColor_)
            color = *pushedTextColor_;
    } else if (hot_) {
        if (hotTextColor_)
            color = *hotTextColor_;
    }
    DrawLabelText(dc, color);
}

} // namespace WindowKit
