/*
 * Turns a value and its limits into a filled rectangle and moves a highlight over it on a timer.
 * The setters here store what they are given and invalidate the control, while GetFillRect works
 * the geometry out afresh for each paint and each animation tick. The animation needs both the
 * animated flag and a manager, which may arrive in either order, so SetAnimated and SetManager can
 * each start the timer.
 */
#include "ui/toolkit/ProgressUI.h"

#include <algorithm>
#include <cwchar>

#include "ui/toolkit/PaintManagerUI.h"

namespace WindowKit {

CProgressUI::CProgressUI() = default;

CProgressUI::~CProgressUI() {
    if (manager_)
        manager_->KillTimer(this);
}

void* CProgressUI::GetInterface(const wchar_t* name) {
    if (name && wcscmp(name, L"Progress") == 0)
        return this;
    return CLabelUI::GetInterface(name);
}

void CProgressUI::SetMinValue(int value) {
    min_ = value;
    Invalidate();
}

void CProgressUI::SetMaxValue(int value) {
    max_ = value;
    Invalidate();
}

void CProgressUI::SetValue(int value) {
    if (value_ == value)
        return;
    value_ = value;
    Invalidate();
}

void CProgressUI::SetForeImage(const std::wstring& image) {
    foreImage_ = image;
    Invalidate();
}

void CProgressUI::SetHighlightImage(const std::wstring& image) {
    highlightImage_ = image;
    Invalidate();
}

void CProgressUI::SetFillInset(int inset) {
    inset_ = std::max(0, inset);
    Invalidate();
}

void CProgressUI::SetAnimated(bool animated) {
    if (animated_ == animated)
        return;
    animated_ = animated;
    highlightPos_ = 0;
    if (animated_)
        StartTimer();
    else if (manager_)
        manager_->KillTimer(this, kAnimationTimer);
    Invalidate();
}

void CProgressUI::StartTimer() {
    if (manager_)
        manager_->SetTimer(this, kAnimationTimer, kAnimationPeriodMs);
}

// StartTimer does nothing without a manager, so an animation switched on earlier gets its timer
// here, once the base class has taken the manager.
void CProgressUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CLabelUI::SetManager(manager, parent);
    if (animated_)
        StartTimer();
}

RECT CProgressUI::GetFillRect() const {
    RECT inner{rect_.left + inset_, rect_.top + inset_, rect_.right - inset_,
               rect_.bottom - inset_};
    if (inner.right < inner.left)
        inner.right = inner.left;
    if (inner.bottom < inner.top)
        inner.bottom = inner.top;
    RECT fill = inner;
    const int range = max_ - min_;
    // Equal or reversed limits give an empty fill. This also keeps a zero range out of the
    // division and reversed bounds out of std::clamp, which does not allow them.
    if (range <= 0) {
        fill.right = fill.left;
        return fill;
    }
    const int held = std::clamp(value_, min_, max_);
    // With limits 0 and 100, value 25 and an inner width of 200, the fill ends 50 pixels from the
    // left. The product is formed in 64 bits because width times value can exceed an int.
    fill.right = inner.left + static_cast<LONG>(static_cast<long long>(inner.right - inner.left) *
                                                (held - min_) / range);
    return fill;
}

void CProgressUI::DoEvent(TEventUI& event) {
    if (event.type == UIEVENT_TIMER && event.wParam == kAnimationTimer) {
        const int innerWidth = std::max<int>(0, rect_.right - rect_.left - 2 * inset_);
        highlightPos_ += kAnimationStep;
        // The highlight must travel its own width beyond the inner area to leave it: with 100
        // inner pixels and a width of 30 it reaches 129, and the next step, 132, restarts it at 0.
        if (highlightPos_ > innerWidth + highlightWidth_)
            highlightPos_ = 0;
        const RECT fill = GetFillRect();
        if (fill.right > fill.left && manager_)
            manager_->Invalidate(fill);
        return;
    }
    CLabelUI::DoEvent(event);
}

void CProgressUI::PaintStatusImage(HDC dc, const RECT& paint) {
    const RECT fill = GetFillRect();
    if (fill.right <= fill.left)
        return;
    RECT fillPaint;
    if (!IntersectRect(&fillPaint, &fill, &paint))
        return;
    if (!foreImage_.empty())
        DrawImage(dc, fill, fillPaint, foreImage_);
    if (animated_ && !highlightImage_.empty() && highlightWidth_ > 0) {
        // Clipped to the filled part: the highlight slides in from the left and out past it.
        const int right = rect_.left + inset_ + highlightPos_;
        DrawImage(dc, RECT{right - highlightWidth_, fill.top, right, fill.bottom}, fillPaint,
                  highlightImage_);
    }
}

} // namespace WindowKit
