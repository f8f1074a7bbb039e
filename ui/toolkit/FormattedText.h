#pragma once
// Formatted text: a text with a small set of inline tags, measured and drawn with GDI.
//   <b> ... </b>          bold
//   <i> ... </i>          italic
//   <u> ... </u>          underlined
//   <c #RRGGBB> ... </c>  colour (also #AARRGGBB; closing returns to the colour before)
//   <n>                   line break (so does a line feed in the text)
// Anything else in angle brackets is ordinary text. Lines break only where the text says so.

#include <windows.h>

#include <string>
#include <vector>

namespace WindowKit {

class CPaintManagerUI;

struct TextRun {
    std::wstring text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool hasColor = false;
    DWORD color = 0;
    bool lineBreak = false; // a break before this run's text
};

std::vector<TextRun> ParseFormattedText(const std::wstring& text);

// Draws the text in `rect` with DT_LEFT/DT_CENTER/DT_RIGHT, DT_TOP/DT_VCENTER/DT_BOTTOM and
// DT_SINGLELINE (breaks become spaces). With DT_CALCRECT nothing is drawn: `rect` keeps its
// top-left corner and gets the text's width and height. With `translate` the text is first
// looked up in the language table; its translation may carry tags too.
void DrawFormattedText(HDC dc, CPaintManagerUI& manager, RECT& rect, const std::wstring& text,
                       DWORD color, int font, UINT style, bool translate);

} // namespace WindowKit
