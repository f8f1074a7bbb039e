#pragma once
// A control that owns child controls and places them: floating children at their fixed
// position relative to the container, the others over its whole rectangle. Children paint
// in the order they were added, so a later child lies above an earlier one.

#include "ui/toolkit/ControlUI.h"

#include <memory>
#include <vector>

namespace WindowKit {

class CContainerUI : public CControlUI {
public:
    void* GetInterface(const wchar_t* name) override;

    // Takes ownership; returns the child, or null when it was null.
    CControlUI* Add(std::unique_ptr<CControlUI> child);
    int GetCount() const { return static_cast<int>(children_.size()); }
    CControlUI* GetItemAt(int index) const;

    void SetPos(const RECT& rect) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;
    void DoPaint(HDC dc, const RECT& paint) override;
    void OnChange(int what) override;
    CControlUI* FindControlAt(POINT pt) override;

    // Places one child again (after its fixed position or size changed).
    void PlaceChild(CControlUI* child);

private:
    std::vector<std::unique_ptr<CControlUI>> children_;
};

} // namespace WindowKit
