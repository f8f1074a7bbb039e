#pragma once
// A control that draws its text: the text is a language key, looked up when drawn. With
// show-HTML on, the text may carry the formatting tags of FormattedText.h.

#include "ui/toolkit/ControlUI.h"

namespace WindowKit {

class CLabelUI : public CControlUI {
public:
    void* GetInterface(const wchar_t* name) override;

    DWORD GetTextColor() const { return textColor_; }
    void SetTextColor(DWORD color);
    // DT_* flags; the default is DT_SINGLELINE | DT_VCENTER (left-aligned).
    UINT GetTextStyle() const { return textStyle_; }
    void SetTextStyle(UINT style);
    // An index of the paint manager's fonts; -1 is its default font.
    int GetFont() const { return font_; }
    void SetFont(int index);
    bool IsShowHtml() const { return showHtml_; }
    void SetShowHtml(bool show);

protected:
    void PaintText(HDC dc) override;
    // Draws the text in the colour given, inside the label's rectangle.
    void DrawLabelText(HDC dc, DWORD color);

private:
    DWORD textColor_ = 0xFF000000;
    UINT textStyle_ = DT_SINGLELINE | DT_VCENTER;
    int font_ = -1;
    bool showHtml_ = false;
};

} // namespace WindowKit
