/*
 * Holds the state common to controls and turns changes to it into repaints or a new layout.
 * Appearance setters invalidate the control's rectangle through the manager. Placement setters go
 * through NeedParentUpdate to the parent container, whose PlaceChild computes the rectangle and
 * calls back SetPos, the one place here that stores rect_. Painting runs in fixed layers that
 * derived classes override one by one.
 */
#include "ui/toolkit/ControlUI.h"

#include <cwchar>

#include "ui/toolkit/ContainerUI.h"
#include "ui/toolkit/PaintManagerUI.h"
#include "ui/toolkit/RenderEngine.h"

namespace WindowKit {

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
    // Derived parts are already destroyed here, so the manager gets a plain CControlUI. A control
    // that never joined a tree has no manager to tell.
    if (manager_)
        manager_->ReapObjects(this);
}

void* CControlUI::GetInterface(const wchar_t* name) {
    return name && wcscmp(name, L"Control") == 0 ? this : nullptr;
}

void CControlUI::SetText(const std::wstring& text) {
    if (text_ == text)
        return;
    text_ = text;
    Invalidate();
}

void CControlUI::SetFloat(bool floating) {
    float_ = floating;
    NeedParentUpdate();
}

void CControlUI::SetFixedXY(POINT position) {
    fixedXY_ = position;
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int width) {
    // Clamped so that a floating control's right edge cannot end up left of its left edge.
    fixedWidth_ = width < 0 ? 0 : width;
    NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int height) {
    fixedHeight_ = height < 0 ? 0 : height;
    NeedParentUpdate();
}

void CControlUI::SetPos(const RECT& rect) {
    if (EqualRect(&rect, &rect_))
        return;
    // Invalidate reads rect_, so it is called on both sides of the assignment: first for the area
    // being left, then for the one being taken.
    Invalidate();
    rect_ = rect;
    Invalidate();
}

void CControlUI::SetVisible(bool visible) {
    if (visible_ == visible)
        return;
    visible_ = visible;
    Invalidate();
}

void CControlUI::SetEnabled(bool enabled) {
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& image) {
    bkImage_ = image;
    Invalidate();
}

void CControlUI::SetBkImageModifier(const std::wstring& modifier) {
    bkImageModifier_ = modifier;
    Invalidate();
}

void CControlUI::SetBkColor(DWORD color) {
    bkColor_ = color;
    // A separate flag is needed because 0 is itself a drawable colour.
    hasBkColor_ = true;
    Invalidate();
}

void CControlUI::SetBorderColor(DWORD color) {
    borderColor_ = color;
    hasBorderColor_ = true;
    Invalidate();
}

void CControlUI::SetBorderSize(int size) {
    borderSize_ = size < 0 ? 0 : size;
    Invalidate();
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    manager_ = manager;
    parent_ = parent;
}

void CControlUI::DoEvent(TEventUI&) {}

void CControlUI::DoPaint(HDC dc, const RECT& paint) {
    RECT visible;
    if (!IntersectRect(&visible, &paint, &rect_))
        return;
    // Each layer covers the ones before it: colour, image, state image, text, then the border on
    // top.
    PaintBkColor(dc);
    PaintBkImage(dc, visible);
    PaintStatusImage(dc, visible);
    PaintText(dc);
    PaintBorder(dc);
}

void CControlUI::OnChange(int) {}

CControlUI* CControlUI::FindControlAt(POINT pt) {
    // The enabled state is left out on purpose of the test: a disabled control still takes the hit
    // and shields whatever lies beneath it from the mouse.
    return visible_ && mouseEnabled_ && PtInRect(&rect_, pt) ? this : nullptr;
}

void CControlUI::Invalidate() {
    if (manager_ && visible_)
        manager_->Invalidate(rect_);
}

void CControlUI::PaintBkColor(HDC dc) {
    if (hasBkColor_)
        FillColor(dc, rect_, bkColor_);
}

void CControlUI::PaintBkImage(HDC dc, const RECT& paint) {
    if (!bkImage_.empty())
        DrawImage(dc, rect_, paint, bkImage_, bkImageModifier_);
}

void CControlUI::PaintStatusImage(HDC, const RECT&) {}

void CControlUI::PaintText(HDC) {}

void CControlUI::PaintBorder(HDC dc) {
    if (hasBorderColor_)
        WindowKit::DrawBorder(dc, rect_, borderColor_, borderSize_);
}

void CControlUI::NeedParentUpdate() {
    // Without a parent the values are just kept; the container's Add places the control later. The
    // lookup by name yields null for a parent that is no container, which makes the cast harmless.
    if (parent_) {
        if (auto* container = static_cast<CContainerUI*>(parent_->GetInterface(L"Container")))
            container->PlaceChild(this);
    }
}

bool CControlUI::DrawImage(HDC dc, const RECT& dest, const RECT& paint, const std::wstring& image,
                           const std::wstring& modifier, bool sourcePersent) {
    if (!manager_ || image.empty())
        return false;
    ImageAttributes attributes = ParseImageAttributes(image, modifier);
    // The argument can only switch percentages on; an image string that asks for them itself keeps
    // them when it is false.
    if (sourcePersent)
        attributes.sourcePersent = true;
    const TImageInfo* info = manager_->GetImageEx(attributes.name, attributes.type);
    // The false result lets a caller choose another image, as the button does with its normal one.
    if (!info)
        return false;
    WindowKit::DrawImage(dc, *info, dest, paint, attributes);
    return true;
}

} // namespace WindowKit
