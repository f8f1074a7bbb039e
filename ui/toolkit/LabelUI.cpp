/*
 * Keeps a label's text settings, repaints on every change of them, and draws the text either
 * plainly or through the tag parser.
 */
#include "ui/toolkit/LabelUI.h"

#include <cwchar>

#include "base/LanguageTable.h"
#include "ui/toolkit/FormattedText.h"
#include "ui/toolkit/PaintManagerUI.h"
#include "ui/toolkit/RenderEngine.h"

namespace WindowKit {

void* CLabelUI::GetInterface(const wchar_t* name) {
    // The result is a CLabelUI pointer passed as void*, so the caller must cast it back to exactly
    // that type.
    if (name && wcscmp(name, L"Label") == 0)
        return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextColor(DWORD color) {
    textColor_ = color;
    Invalidate();
}

void CLabelUI::SetTextStyle(UINT style) {
    textStyle_ = style;
    Invalidate();
}

void CLabelUI::SetFont(int index) {
    font_ = index;
    Invalidate();
}

void CLabelUI::SetShowHtml(bool show) {
    showHtml_ = show;
    Invalidate();
}

void CLabelUI::PaintText(HDC dc) {
    DrawLabelText(dc, textColor_);
}

void CLabelUI::DrawLabelText(HDC dc, DWORD color) {
    if (!manager_ || GetText().empty())
        return;
    RECT rect = rect_;
    // DT_CALCRECT would make the draw calls measure instead of paint, so it is masked out whatever
    // style was set.
    const UINT style = textStyle_ & ~DT_CALCRECT;
    if (showHtml_) {
        DrawFormattedText(dc, *manager_, rect, GetText(), color, font_, style, true);
    } else {
        DrawPlainText(dc, manager_->GetFont(font_), rect, GetLanguageText(GetText().c_str()), color,
                      style);
    }
}

} // namespace WindowKit
