/*
 * Passes layout, manager, painting, change notices and hit tests from a container down to the
 * children it owns. Painting walks the list forwards and the hit test walks it backwards, so the
 * child drawn on top is also the first one the mouse finds.
 */
#include "ui/toolkit/ContainerUI.h"

#include <cwchar>

namespace WindowKit {

void* CContainerUI::GetInterface(const wchar_t* name) {
    if (name && wcscmp(name, L"Container") == 0)
        return this;
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::Add(std::unique_ptr<CControlUI> child) {
    if (!child)
        return nullptr;
    CControlUI* added = child.get();
    children_.push_back(std::move(child));
    // Comes before placing, because the child's SetPos invalidates through its manager.
    added->SetManager(manager_, this);
    PlaceChild(added);
    added->Invalidate();
    return added;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
    return index >= 0 && index < GetCount() ? children_[index].get() : nullptr;
}

void CContainerUI::PlaceChild(CControlUI* child) {
    // With the container at (10, 20), a floating child at (5, 5) sized 100 x 30 gets the rectangle
    // (15, 25, 115, 55).
    RECT place = rect_;
    if (child->IsFloat()) {
        const POINT xy = child->GetFixedXY();
        place.left = rect_.left + xy.x;
        place.top = rect_.top + xy.y;
        place.right = place.left + child->GetFixedWidth();
        place.bottom = place.top + child->GetFixedHeight();
    }
    child->SetPos(place);
}

void CContainerUI::SetPos(const RECT& rect) {
    CControlUI::SetPos(rect);
    // Runs even when the container's own rectangle did not change.
    for (const auto& child : children_)
        PlaceChild(child.get());
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    for (const auto& child : children_)
        child->SetManager(manager, this);
}

void CContainerUI::DoPaint(HDC dc, const RECT& paint) {
    RECT visible;
    if (!IntersectRect(&visible, &paint, &rect_))
        return;
    CControlUI::DoPaint(dc, paint);
    // Children receive the area already cut to this container, so one lying wholly outside it
    // fails its own intersection test and paints nothing.
    for (const auto& child : children_) {
        if (child->IsVisible())
            child->DoPaint(dc, visible);
    }
}

void CContainerUI::OnChange(int what) {
    for (const auto& child : children_)
        child->OnChange(what);
}

CControlUI* CContainerUI::FindControlAt(POINT pt) {
    if (!IsVisible() || !PtInRect(&rect_, pt))
        return nullptr;
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (CControlUI* found = (*it)->FindControlAt(pt))
            return found;
    }
    // Mouse-enabling is tested only here, for the container itself; its children can be hit even
    // when it is switched off.
    return CControlUI::FindControlAt(pt);
}

} // namespace WindowKit
