#pragma once
// A label that can be clicked: it follows the mouse (hot while the pointer is over it, pushed
// while pressed with the pointer over it), draws the image and text colour of its state and
// sends the notification "click" when the left button is released over it. A disabled button
// draws its disabled state and ignores the mouse.

#include "ui/toolkit/LabelUI.h"

#include <optional>

namespace WindowKit {

class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    void* GetInterface(const wchar_t* name) override;

    // Image strings of the four states. Their `source` is read in per cent of the image, so a
    // strip of four equal cells takes the sources 0-25, 25-50, 50-75 and 75-100.
    void SetNormalImage(const std::wstring& image) { normalImage_ = image; }
    void SetHotImage(const std::wstring& image) { hotImage_ = image; }
    void SetPushedImage(const std::wstring& image) { pushedImage_ = image; }
    void SetDisabledImage(const std::wstring& image) { disabledImage_ = image; }
    // Text colours of the states; a state without its own colour uses the label's colour.
    void SetHotTextColor(DWORD color) { hotTextColor_ = color; }
    void SetPushedTextColor(DWORD color) { pushedTextColor_ = color; }
    void SetDisabledTextColor(DWORD color) { disabledTextColor_ = color; }

    bool IsHot() const { return hot_; }
    bool IsPushed() const { return captured_ && pointerInside_; }

    void SetEnabled(bool enabled) override;
    void DoEvent(TEventUI& event) override;
    // Sends "click" when enabled; what a click of the mouse does.
    virtual bool Activate();

protected:
    void PaintStatusImage(HDC dc, const RECT& paint) override;
    void PaintText(HDC dc) override;

private:
    std::wstring normalImage_, hotImage_, pushedImage_, disabledImage_;
    std::optional<DWORD> hotTextColor_, pushedTextColor_, disabledTextColor_;
    bool hot_ = false;
    bool captured_ = false;
    bool pointerInside_ = false;
};

} // namespace WindowKit
