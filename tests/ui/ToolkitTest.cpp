// The window toolkit: image strings and their geometry, formatted text, images from the
// executable's resources, drawing, and controls in a real window driven by real mouse input.

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "base/LanguageTable.h"
#include "tests/support/TempDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/toolkit/FormattedText.h"
#include "ui/toolkit/Handles.h"
#include "ui/toolkit/ImageAttributes.h"
#include "ui/toolkit/RenderEngine.h"
#include "ui/toolkit/WindowWnd.h"

using namespace WindowKit;

namespace {

// EqualRect compares the four edges and returns a Win32 BOOL, so the result is turned into a real
// bool for EXPECT_TRUE.
bool SameRect(const RECT& a, const RECT& b) {
    return EqualRect(&a, &b) != FALSE;
}

// Used in failure messages: gtest cannot print a RECT's edges by itself, and a bare "false" from
// SameRect would not tell which edge is off. The order is left, top, right, bottom, as in the
// source and corner attributes.
std::string Show(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

} // namespace

// Each row gives an image string and a modifier string, followed by the attributes expected from
// the pair. The parser is tolerant: it reports no error, and what it cannot read simply keeps its
// empty or zero value.
TEST(ImageAttributes, ParsesTheStringsTheWindowsPass) {
    struct Case {
        const wchar_t* image;
        const wchar_t* modifier;
        const wchar_t* name;
        const wchar_t* type;
        // Tells an absent source from one that was given. Without it a missing source and an
        // explicit 0,0,0,0 would look the same.
        bool hasSource;
        RECT source;
        // True when the source numbers are shares of the image size instead of pixels. The
        // attribute and the field are both spelt "sourcepersent", and image strings have to use
        // that spelling.
        bool percent;
        RECT corner;
    };
    // A string without attributes is the name itself, with outer blanks trimmed: "  102 " gives
    // "102". A rectangle counts only when it is quoted and has exactly four numbers, so three,
    // five or unquoted numbers leave hasSource false. A corner with a negative inset is dropped
    // whole, leaving four zeros. An unclosed quote, as in res='9, yields no name at all.
    const Case cases[] = {
        {L"102", L"", L"102", L"", false, {}, false, {}},
        {L"  102 ", L"", L"102", L"", false, {}, false, {}},
        {L"", L"", L"", L"", false, {}, false, {}},
        {L"res='101' restype='0' source='0,0,25,100' ",
         L"",
         L"101",
         L"0",
         true,
         {0, 0, 25, 100},
         false,
         {}},
        {L"res='107' restype='0' source='75,0,100,100'",
         L"",
         L"107",
         L"0",
         true,
         {75, 0, 100, 100},
         false,
         {}},
        {L"102", L"corner='10,40,10,10'", L"102", L"", false, {}, false, {10, 40, 10, 10}},
        {L"102", L"corner='5,35,5,5'", L"102", L"", false, {}, false, {5, 35, 5, 5}},
        // A modifier adjusts the drawing but never swaps the picture.
        {L"102", L"res='9' corner='1,2,3,4'", L"102", L"", false, {}, false, {1, 2, 3, 4}},
        {L"file=\"pic\" sourcepersent='true' source=' 1, 2 ,3,4'",
         L"",
         L"pic",
         L"",
         true,
         {1, 2, 3, 4},
         true,
         {}},
        // Malformed values are ignored, the rest still counts.
        {L"res='9' source='1,2,3' corner='-1,2,3,4'", L"", L"9", L"", false, {}, false, {}},
        {L"res='9' source='1,2,3,4,5'", L"", L"9", L"", false, {}, false, {}},
        {L"res='9' source=1,2,3,4", L"", L"9", L"", false, {}, false, {}},
        {L"res='9", L"", L"", L"", false, {}, false, {}},
    };
    for (const Case& c : cases) {
        // Names the input pair in the failure output, since the checks below share the same lines
        // for all rows.
        SCOPED_TRACE(Narrow(c.image) + " / " + Narrow(c.modifier));
        const ImageAttributes a = ParseImageAttributes(c.image, c.modifier);
        EXPECT_EQ(a.name, c.name);
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.hasSource, c.hasSource);
        // The rectangle is compared only where one is expected. For the other rows the test makes
        // no promise about what source holds.
        if (c.hasSource) {
            EXPECT_TRUE(SameRect(a.source, c.source)) << Show(a.source);
        }
        EXPECT_EQ(a.sourcePersent, c.percent);
        EXPECT_TRUE(SameRect(a.corner, c.corner)) << Show(a.corner);
    }
}

// ResolveSource turns parsed attributes into a pixel rectangle for an image of known size. Without
// a source it is the whole image; per cent values scale with the size, so 25 of 332 is 83 and 75
// of 332 is 249.
TEST(ImageAttributes, ResolvesSourcesInPixelsAndPerCent) {
    struct Case {
        const wchar_t* image;
        int width, height;
        RECT expected;
    };
    // The last two rows show the clamping. In a 40 x 10 image, 30,-5,400,40 is cut to 30,0,40,10.
    // A reversed 50..20 first has its left edge pulled back to 40, and the right edge then may not
    // lie before it, which gives the empty but valid span 40..40.
    const Case cases[] = {
        {L"102", 253, 253, {0, 0, 253, 253}},
        {L"res='107' source='0,0,25,100' sourcepersent='true'", 332, 30, {0, 0, 83, 30}},
        {L"res='107' source='25,0,50,100' sourcepersent='true'", 332, 30, {83, 0, 166, 30}},
        {L"res='107' source='75,0,100,100' sourcepersent='true'", 332, 30, {249, 0, 332, 30}},
        {L"res='101' source='30,0,40,10'", 40, 10, {30, 0, 40, 10}},
        // Held inside the image.
        {L"res='101' source='30,-5,400,40'", 40, 10, {30, 0, 40, 10}},
        {L"res='101' source='50,0,20,10'", 40, 10, {40, 0, 40, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.image));
        const RECT r = ResolveSource(ParseImageAttributes(c.image), c.width, c.height);
        EXPECT_TRUE(SameRect(r, c.expected)) << Show(r);
    }
}

// SliceImage returns pairs of destination and source rectangles, row by row from the top left:
// index 0 is the top-left corner, 1 the top edge, 4 the middle and 8 the bottom-right corner.
// Pieces without any area are left out, so the list can be shorter than nine.
TEST(ImageAttributes, NineSliceKeepsCornersAndStretchesTheRest) {
    // The update window: the 253 x 253 background over 320 x 120 with (10, 40, 10, 10).
    const auto pieces = SliceImage({0, 0, 320, 120}, {0, 0, 253, 253}, {10, 40, 10, 10});
    // An ASSERT and not an EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(pieces.size(), 9u);
    EXPECT_TRUE(SameRect(pieces[0].dest, {0, 0, 10, 40}));
    EXPECT_TRUE(SameRect(pieces[0].source, {0, 0, 10, 40}));
    // Insets are taken from both rectangles separately: the top edge ends at 320 - 10 = 310 in the
    // destination and at 253 - 10 = 243 in the source. It is 40 high in both, so it stretches in
    // width alone.
    EXPECT_TRUE(SameRect(pieces[1].dest, {10, 0, 310, 40}));
    EXPECT_TRUE(SameRect(pieces[1].source, {10, 0, 243, 40}));
    EXPECT_TRUE(SameRect(pieces[4].dest, {10, 40, 310, 110}));
    EXPECT_TRUE(SameRect(pieces[4].source, {10, 40, 243, 243}));
    EXPECT_TRUE(SameRect(pieces[8].dest, {310, 110, 320, 120}));
    EXPECT_TRUE(SameRect(pieces[8].source, {243, 243, 253, 253}));

    // No corners: one stretched piece.
    const auto whole = SliceImage({5, 5, 105, 35}, {83, 0, 166, 30}, {0, 0, 0, 0});
    // With zero insets the eight outer pieces have no area and drop out, leaving the middle piece,
    // which covers both rectangles completely.
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_TRUE(SameRect(whole[0].dest, {5, 5, 105, 35}));
    EXPECT_TRUE(SameRect(whole[0].source, {83, 0, 166, 30}));

    // A destination narrower than both side insets shares its width between them.
    const auto narrow = SliceImage({0, 0, 10, 100}, {0, 0, 253, 253}, {10, 40, 10, 10});
    // The side insets need 10 + 10 pixels but only 10 exist, so each side gets 5 and the middle
    // column has no width. Three rows of two columns remain, which makes index 1 the top-right
    // corner here and not the top edge.
    ASSERT_EQ(narrow.size(), 6u); // no middle column
    EXPECT_TRUE(SameRect(narrow[0].dest, {0, 0, 5, 40}));
    // The source corner keeps its full 10 pixels, so the corner picture is squeezed into 5 pixels
    // and not cut off.
    EXPECT_TRUE(SameRect(narrow[0].source, {0, 0, 10, 40}));
    EXPECT_TRUE(SameRect(narrow[1].dest, {5, 0, 10, 40}));

    // Nothing to draw into.
    EXPECT_TRUE(SliceImage({0, 0, 0, 10}, {0, 0, 253, 253}, {10, 40, 10, 10}).empty());
}

// The parser flattens nested tags into runs that carry their complete style. A new run starts
// where a style or a line changes.
TEST(FormattedText, ParsesTheTagSet) {
    struct Expect {
        const wchar_t* text;
        // lineBreak belongs to the run that begins the new line, not to the one before it:
        // "one<n>two" marks "two". A lone <n> therefore still needs a run, with empty text, to
        // carry the flag.
        bool bold, italic, underline, lineBreak;
        // Colours are ARGB. Six digits get an opaque alpha, so #FF0000 becomes 0xFFFF0000, while
        // eight digits keep their own, as in 0x8000FF00.
        DWORD color; // 0: none
    };
    struct Case {
        const wchar_t* source;
        std::vector<Expect> runs;
    };
    // Closing an inner colour restores the outer one, so the "c" after </c> is red again. A CR LF
    // pair counts as one break. A tag with bad digits stays in the text, yet the </c> after it is
    // still consumed and ends the run, which is why "<c #GG0000>x" and "<p>" come out as two runs.
    const Case cases[] = {
        {L"plain text", {{L"plain text", false, false, false, false, 0}}},
        {L"a<b>b</b>c",
         {{L"a", false, false, false, false, 0},
          {L"b", true, false, false, false, 0},
          {L"c", false, false, false, false, 0}}},
        {L"<b><i>x</i></b><u>y</u>",
         {{L"x", true, true, false, false, 0}, {L"y", false, false, true, false, 0}}},
        {L"<c #FF0000>a<c #8000FF00>b</c>c</c>d",
         {{L"a", false, false, false, false, 0xFFFF0000},
          {L"b", false, false, false, false, 0x8000FF00},
          {L"c", false, false, false, false, 0xFFFF0000},
          {L"d", false, false, false, false, 0}}},
        {L"one<n>two\r\nthree",
         {{L"one", false, false, false, false, 0},
          {L"two", false, false, false, true, 0},
          {L"three", false, false, false, true, 0}}},
        {L"<n>", {{L"", false, false, false, true, 0}}},
        // What is no tag stays text.
        {L"1 < 2 and 3 > 2", {{L"1 < 2 and 3 > 2", false, false, false, false, 0}}},
        {L"<c #GG0000>x</c><p>",
         {{L"<c #GG0000>x", false, false, false, false, 0},
          {L"<p>", false, false, false, false, 0}}},
        {L"a<b", {{L"a<b", false, false, false, false, 0}}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.source));
        const std::vector<TextRun> runs = ParseFormattedText(c.source);
        // Must stop the test on a mismatch, since the loop indexes both lists with the same
        // counter.
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(runs[i].text, c.runs[i].text);
            EXPECT_EQ(runs[i].bold, c.runs[i].bold);
            EXPECT_EQ(runs[i].italic, c.runs[i].italic);
            EXPECT_EQ(runs[i].underline, c.runs[i].underline);
            EXPECT_EQ(runs[i].lineBreak, c.runs[i].lineBreak);
            // The table uses 0 for "no colour", so it cannot describe a run whose colour really is
            // 0. The value itself is compared only when one is expected.
            EXPECT_EQ(runs[i].hasColor, c.runs[i].color != 0);
            if (c.runs[i].color) {
                EXPECT_EQ(runs[i].color, c.runs[i].color);
            }
        }
    }
}

namespace {

// Returns the size the text needs. DT_CALCRECT makes DrawFormattedText move the right and bottom
// edges of the rectangle instead of drawing. The odd origin 7,9 would expose a measurement that
// forgets the offset or moves the top-left corner.
SIZE Measure(CPaintManagerUI& manager, const std::wstring& text, bool translate, int font = -1) {
    RECT r{7, 9, 9999, 100};
    DrawFormattedText(manager.GetPaintDC(), manager, r, text, 0, font, DT_CALCRECT, translate);
    EXPECT_EQ(r.left, 7);
    EXPECT_EQ(r.top, 9);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

} // namespace

// Compares sizes with one another instead of with fixed pixel counts, because exact text metrics
// depend on the fonts and settings of the machine.
TEST(FormattedText, MeasuresLinesStylesAndTranslations) {
    CTestSkinWindow window;
    // The paint DC and the font metrics come from a live window, so it has to exist before the
    // first measurement.
    ASSERT_TRUE(window.CreateAt());
    CPaintManagerUI& manager = window.GetPaintManager();

    const SIZE one = Measure(manager, L"Retry the download", false);
    EXPECT_GT(one.cx, 50);
    EXPECT_GT(one.cy, 8);
    const SIZE two = Measure(manager, L"Retry the download<n>again", false);
    // The width of several lines is that of the widest. "again" is shorter than the first line, so
    // only the height changes, to exactly two lines.
    EXPECT_EQ(two.cx, one.cx);
    EXPECT_EQ(two.cy, 2 * one.cy);
    // A break at the very start still costs a line, so the empty first line has the same height as
    // a filled one.
    EXPECT_EQ(Measure(manager, L"<n>Retry the download", false).cy, 2 * one.cy);
    EXPECT_GT(Measure(manager, L"<b>Retry the download</b>", false).cx, one.cx);
    EXPECT_EQ(Measure(manager, L"", false).cx, 0);
    EXPECT_EQ(Measure(manager, L"", false).cy, 0);

    // A face the machine lacks still measures (and draws, below) with a fallback.
    const int missing = manager.AddFont(L"Microsoft YaHei", 16, false, false, false, false);
    // AddFont returns the index that is later passed as the font argument, and a negative value
    // would mean it failed. Asking for a face that is not installed must still give a usable
    // index.
    ASSERT_GE(missing, 0);
    EXPECT_GT(Measure(manager, L"Retry", false, missing).cx, 10);

    // The language table is shared state outside the window, filled from "key=text" lines. It is
    // looked up only when translate is true, so the same string gives two different widths here.
    ParseLanguageText(L"short_key=A much longer text than the key\r\n");
    const SIZE key = Measure(manager, L"short_key", false);
    const SIZE translated = Measure(manager, L"short_key", true);
    // Cleared before the checks, so that the entry cannot leak into later tests. The last check
    // also relies on the table being empty.
    ClearLanguageTable();
    EXPECT_GT(translated.cx, key.cx);
    EXPECT_EQ(Measure(manager, L"short_key", true).cx, key.cx); // a key without entry: itself
}

// Renders one label with a red and an uncoloured word and counts pixels close to each colour. The
// counts are low limits, because antialiased edges match neither range and the amount of ink
// depends on the fallback font.
TEST(FormattedText, DrawsInTheRunsColoursWithAFallbackFont) {
    CTestSkinWindow window;
    // The callback has to be set before CreateAt, which is when the window's controls are built.
    window.build = [](CTestSkinWindow& w) {
        w.GetRootContainer()->SetBkColor(0xFFFFFF);
        const int font =
            w.GetPaintManager().AddFont(L"Microsoft YaHei", 20, true, false, false, false);
        CLabelUI* label = w.CreateLabel(0, RECT{10, 10, 310, 110}, L"<c #FF0000>WWW</c> WWW");
        // Without this the tags would not be treated as markup, and the label would have no red
        // run.
        label->SetShowHtml(true);
        label->SetFont(font);
        label->SetTextStyle(0);
    };
    ASSERT_TRUE(window.CreateAt());
    const Picture picture = RenderWindow(window);
    int red = 0, black = 0;
    for (DWORD p : picture.pixels) {
        // Drops the alpha byte so that only the colour takes part in the comparison.
        p &= 0xFFFFFF;
        if (Red(p) > 200 && Green(p) < 60 && Blue(p) < 60)
            ++red;
        if (Red(p) < 60 && Green(p) < 60 && Blue(p) < 60)
            ++black;
    }
    EXPECT_GT(red, 20);
    EXPECT_GT(black, 20);
}

// Checks what was linked into the running executable: pictures by size and sample pixels, the icon
// in five sizes, and the manifest. A resource missing from the build shows up here and not first
// as an empty window.
TEST(Resources, PicturesIconAndManifestAreInTheExecutable) {
    CPaintManagerUI manager;
    struct Case {
        const wchar_t* name;
        int width, height;
    };
    const Case cases[] = {{L"101", 40, 10},  {L"102", 253, 253}, {L"105", 168, 6},
                          {L"106", 150, 26}, {L"107", 332, 30},  {L"109", 21, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        // The first lookup names the type and loads the picture. The second, without a type, has
        // to return the same pointer, which proves that it came from the manager's cache.
        const TImageInfo* image = manager.GetImageEx(c.name, L"PNG");
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        // Loaded once.
        EXPECT_EQ(manager.GetImageEx(c.name), image);
    }
    EXPECT_EQ(manager.GetImageEx(L"999"), nullptr);
    // A fresh manager is needed because the first one already has 101 cached, and a cached entry
    // could hide that the type was wrong.
    CPaintManagerUI other; // a type given is the only type tried
    EXPECT_EQ(other.GetImageEx(L"101", L"GIF"), nullptr);
    EXPECT_NE(other.GetImageEx(L"101", L"PNG"), nullptr);

    // The strips: four cells each, telling the states apart.
    const DWORD normal = ResourcePixel(L"107", 41, 15), hot = ResourcePixel(L"107", 83 + 41, 15),
                pushed = ResourcePixel(L"107", 166 + 41, 15),
                disabled = ResourcePixel(L"107", 249 + 41, 15);
    // The top byte is alpha: 0xFF is opaque and 0 fully transparent.
    EXPECT_EQ(normal >> 24, 0xFFu);
    EXPECT_GT(Red(normal), Blue(normal) + 100); // orange
    EXPECT_GT(Green(hot), Green(normal));       // lighter
    EXPECT_LT(Green(pushed), Green(normal));
    EXPECT_LT(std::abs(Red(disabled) - Blue(disabled)), 30); // grey
    EXPECT_EQ(ResourcePixel(L"107", 0, 0) >> 24, 0u);        // rounded corner
    EXPECT_EQ(ResourcePixel(L"101", 0, 0) >> 24, 0u);        // the cross on nothing
    EXPECT_EQ(ResourcePixel(L"101", 5, 5) >> 24, 0xFFu);
    EXPECT_EQ(ResourcePixel(L"102", 120, 120) & 0xFFFFFF, 0xFFFFFFu); // white panel

    for (int size : {16, 24, 32, 48, 64}) {
        SCOPED_TRACE(size);
        // Loaded without LR_SHARED, so the icon belongs to the caller and must be destroyed, which
        // the owner object does.
        UniqueIcon icon(
            static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1000),
                                          IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
        ASSERT_TRUE(icon);
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon.get(), &info));
        // GetIconInfo creates new copies of both bitmaps and hands them to the caller. Both are
        // wrapped at once, or each pass would leak two GDI objects.
        UniqueBitmap color(info.hbmColor), mask(info.hbmMask);
        BITMAP bitmap{};
        GetObjectW(color.get(), sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
    }

    // Id 1 is the standard id of the manifest that Windows reads when it starts an executable.
    const HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, manifest)));
    // Resource data has no terminating zero, so the length has to come from SizeofResource. The
    // pointer refers to the loaded module and is not freed.
    const std::string text(bytes, SizeofResource(nullptr, manifest));
    EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos);
}

// Draws image 102 with insets 10, 40, 10, 10 over the 320 x 120 window and compares the result
// with the picture's own pixels. Corners must match exactly, edges along the axis that is not
// stretched.
TEST(Render, NineSliceBackgroundKeepsItsCornerPixels) {
    CPaintManagerUI manager;
    // Taken from a separate manager, so the reference pixels do not depend on the window under
    // test. The pointer stays usable while that manager lives, which is until the end of the test.
    const TImageInfo* image = manager.GetImageEx(L"102");
    ASSERT_NE(image, nullptr);
    CTestSkinWindow window;
    window.build = [](CTestSkinWindow& w) {
        w.GetRootContainer()->SetBkImage(L"102");
        w.SetBackgroundCorners(10, 40, 10, 10);
    };
    ASSERT_TRUE(window.CreateAt());
    const Picture picture = RenderWindow(window);
    // Pixels are stored row by row, 253 to a row. The alpha byte is masked off, because the
    // rendered picture is compared by colour alone.
    const auto source = [&](int x, int y) { return image->pixels[y * 253 + x] & 0xFFFFFF; };
    // Corners and the top band are drawn at their own size: exact pixels.
    for (POINT p : {POINT{0, 0}, POINT{5, 20}, POINT{9, 39}, POINT{0, 34}}) {
        // The points all lie in the 10 x 40 top-left corner. The line below mirrors them to the
        // right one, counting back from the last columns: 319 in the window and 252 in the image.
        EXPECT_EQ(picture.At(p.x, p.y), source(p.x, p.y)) << p.x << "," << p.y;
        EXPECT_EQ(picture.At(319 - p.x, p.y), source(252 - p.x, p.y)) << p.x << "," << p.y;
    }
    EXPECT_EQ(picture.At(319, 119), source(252, 252));
    // Row 115 is 5 pixels above the window's lower end of 120, so it matches image row 253 - 5 =
    // 248.
    EXPECT_EQ(picture.At(5, 115), source(5, 248));
    // Edges stretch along one axis only, the middle in both.
    EXPECT_EQ(picture.At(160, 20), source(120, 20));   // band
    EXPECT_EQ(picture.At(160, 34), source(120, 34));   // band's lower line
    EXPECT_EQ(picture.At(160, 0), source(120, 0));     // top border
    EXPECT_EQ(picture.At(0, 80), source(0, 120));      // left border
    EXPECT_EQ(picture.At(160, 80), 0xFFFFFFu);         // panel
    EXPECT_EQ(picture.At(160, 119), source(120, 252)); // bottom border
    // No seam anywhere: whole rows of the band and of the panel are even, borders included.
    for (int y : {20, 80}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(picture.At(0, y), source(0, 120));
        EXPECT_EQ(picture.At(319, y), source(252, 120));
        int uneven = 0;
        for (int x = 1; x < 319; ++x)
            uneven += picture.At(x, y) != source(120, y == 20 ? 20 : 120);
        EXPECT_EQ(uneven, 0);
    }
    // The columns sit on both sides of the vertical joins at x = 10 and x = 310, with one in the
    // middle. Rows 36..118 cross the horizontal joins at y = 40 and y = 110 and stop before the
    // bottom border in row 119.
    for (int x : {9, 10, 11, 160, 309, 310}) {
        SCOPED_TRACE(x);
        int uneven = 0;
        for (int y = 36; y < 119; ++y)
            uneven += picture.At(x, y) != 0xFFFFFFu;
        EXPECT_EQ(uneven, 0);
    }
}

// A colour with a zero alpha byte, such as 0x141414, is drawn opaque, while a non-zero alpha
// blends with what lies below.
TEST(Render, ColoursWithoutAlphaAreOpaque) {
    CTestSkinWindow window;
    CControlUI* translucent = nullptr;
    window.build = [&](CTestSkinWindow& w) {
        w.GetRootContainer()->SetBkColor(0x141414);
        translucent = w.CreateLabel(0, RECT{0, 0, 50, 50}, L"");
        static_cast<CLabelUI*>(translucent)->SetBkColor(0x80FFFFFF);
        w.CreateLabel(0, RECT{60, 0, 110, 50}, L"")->SetBkColor(0xFEFEFE);
    };
    ASSERT_TRUE(window.CreateAt());
    const Picture picture = RenderWindow(window);
    EXPECT_EQ(picture.At(200, 100), 0x141414u);
    EXPECT_EQ(picture.At(80, 20), 0xFEFEFEu);
    // White at alpha 0x80 over 0x14 gives (128 * 255 + 127 * 20) / 255, about 138 or 0x8A. The
    // tolerance of 3 allows for different rounding in the blending.
    EXPECT_TRUE(Near(picture.At(20, 20), 0x8A8A8A, 3)) << std::hex << picture.At(20, 20);
}

namespace {

// A window with one button built as the message box builds its buttons.
struct ButtonWindow {
    CTestSkinWindow window;
    // Set by the build callback during CreateAt, and null if the window was never built. The
    // window's control tree holds the control.
    CButtonUI* button = nullptr;
    // The middle of the button rectangle 20,20,120,50, in client coordinates.
    POINT centre{70, 35};

    ButtonWindow() {
        window.build = [this](CTestSkinWindow& w) {
            w.GetRootContainer()->SetBkColor(0xFFFFFF);
            button = w.CreateButton(4, RECT{20, 20, 120, 50}, L"btn_ok");
            w.SetButtonStateImages(button, 107);
            w.SetButtonTextColors(button, 0xFEFEFE, 0xFEFEFE, 0xFEFEFE, 0xFEFEFE);
        };
        // The real pointer is moved off first. If it happened to rest where the window appears,
        // the button could start out hot.
        MouseAway();
        window.CreateAt();
        PumpMessages(50);
    }
    // The colour the button shows at a point beside its text.
    DWORD Shown() { return RenderWindow(window).At(24, 35); }
};

} // namespace

// Walks one button through its states with real input. Input arrives through the message queue, so
// every step has to pump messages before its effect can be checked. The click count adds up over
// the whole test: 0, then 1, then 2, and still 2 after disabling.
TEST(Button, FollowsTheMouseAndClicksOnlyWhenReleasedOverIt) {
    ButtonWindow w;
    ASSERT_TRUE(w.window.GetHWND());
    const HWND hwnd = w.window.GetHWND();
    const DWORD normal = ResourcePixel(L"107", 5, 15) & 0xFFFFFF;
    const DWORD hot = ResourcePixel(L"107", 83 + 5, 15) & 0xFFFFFF;
    const DWORD pushed = ResourcePixel(L"107", 166 + 5, 15) & 0xFFFFFF;
    const DWORD disabled = ResourcePixel(L"107", 249 + 5, 15) & 0xFFFFFF;
    EXPECT_TRUE(Near(w.Shown(), normal)) << std::hex << w.Shown();

    MouseMoveTo(hwnd, w.centre);
    // Waiting for the state instead of for a fixed time keeps the step independent of how quickly
    // the system delivers the input.
    ASSERT_TRUE(PumpUntil([&] { return w.button->IsHot(); }));
    EXPECT_TRUE(Near(w.Shown(), hot)) << std::hex << w.Shown();

    MouseDown(hwnd, w.centre);
    ASSERT_TRUE(PumpUntil([&] { return w.button->IsPushed(); }));
    EXPECT_TRUE(Near(w.Shown(), pushed)) << std::hex << w.Shown();
    // The window holds the capture while the button is pressed, so it keeps receiving mouse
    // messages even when the pointer leaves it.
    EXPECT_EQ(GetCapture(), hwnd);

    // Dragged off while pressed: no longer pushed, and releasing there is no click.
    MouseMoveTo(hwnd, POINT{200, 90});
    ASSERT_TRUE(PumpUntil([&] { return !w.button->IsPushed(); }));
    MouseUp(hwnd, POINT{200, 90});
    // The result is not checked here, as this only waits until the release has been processed. The
    // extra pumping then gives an unwanted click time to arrive before the count is taken.
    PumpUntil([&] { return GetCapture() == nullptr; });
    PumpMessages(50);
    EXPECT_EQ(w.window.CountNotifications(L"click"), 0);
    EXPECT_FALSE(w.button->IsHot());

    MouseClick(hwnd, w.centre);
    ASSERT_TRUE(PumpUntil([&] { return w.window.CountNotifications(L"click") == 1; }));
    // Filtering by sender shows that the one click came from this button and not from another
    // control.
    EXPECT_EQ(w.window.CountNotifications(L"click", w.button), 1);

    // Pressed on the button, released elsewhere in the window after coming back: a click
    // needs the release over the button.
    MouseDown(hwnd, w.centre);
    PumpMessages(30);
    MouseMoveTo(hwnd, POINT{200, 90});
    PumpMessages(30);
    MouseMoveTo(hwnd, w.centre);
    PumpMessages(30);
    MouseUp(hwnd, w.centre);
    ASSERT_TRUE(PumpUntil([&] { return w.window.CountNotifications(L"click") == 2; }));

    // Disabling takes effect in the next rendering without any mouse movement. The click that
    // follows must neither be reported nor make the button hot.
    w.button->SetEnabled(false);
    EXPECT_TRUE(Near(w.Shown(), disabled)) << std::hex << w.Shown();
    MouseClick(hwnd, w.centre);
    PumpMessages(100);
    EXPECT_EQ(w.window.CountNotifications(L"click"), 2);
    EXPECT_FALSE(w.button->IsHot());
    // Leaves the real pointer off the button, as it is shared with whatever test runs next.
    MouseAway();
}

// When the capture goes away in mid-press, the press is dropped for good: the later release is
// over the button and would otherwise count as a click.
TEST(Button, LosingTheCaptureCancelsThePress) {
    ButtonWindow w;
    const HWND hwnd = w.window.GetHWND();
    ASSERT_TRUE(hwnd);
    MouseMoveTo(hwnd, w.centre);
    PumpMessages(30);
    MouseDown(hwnd, w.centre);
    ASSERT_TRUE(PumpUntil([&] { return w.button->IsPushed(); }));
    // Works because the test and the window share a thread. Windows then tells the window that it
    // has lost the capture.
    ReleaseCapture();
    PumpMessages(30);
    EXPECT_FALSE(w.button->IsPushed());
    MouseUp(hwnd, w.centre);
    PumpMessages(80);
    EXPECT_EQ(w.window.CountNotifications(L"click"), 0);
    MouseAway();
}

// The button stores the key and looks the text up when it paints: the table changes between the
// two renderings while the button is left alone, yet its text changes.
TEST(Button, TextTakesTheLanguageAndTheStateColour) {
    ButtonWindow w;
    ASSERT_TRUE(w.window.GetHWND());
    const RECT area{20, 20, 120, 50};
    const Picture key = RenderWindow(w.window);
    ParseLanguageText(L"btn_ok=Continue\r\n");
    const Picture translated = RenderWindow(w.window);
    // Both pictures are already taken, so the shared table can be emptied before any check.
    ClearLanguageTable();
    EXPECT_GT(key.CountDifferences(translated, area), 20);
    // The strip above the button has to be identical, which shows that the differences come from
    // the button's text and not from the rendering as a whole.
    EXPECT_EQ(key.CountDifferences(translated, RECT{0, 0, 320, 20}), 0);
    // The text colour 0xFEFEFE differs by one step from the window's 0xFFFFFF, so exact comparison
    // tells glyph pixels from background showing through at the rounded corners.
    int white = 0; // the text colour 0xFEFEFE on orange
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            if (translated.At(x, y) == 0xFEFEFE)
                ++white;
    EXPECT_GT(white, 10);
}

// The bar at 30,70,290,90 with an inset of 2 has the inner area 32,72,288,88. The fill grows from
// its left edge by value / maximum of the 256 pixels.
TEST(Progress, FillsItsShareInsideTheBorder) {
    CTestSkinWindow window;
    CProgressUI* bar = nullptr;
    window.build = [&](CTestSkinWindow& w) {
        w.GetRootContainer()->SetBkColor(0xFFFFFF);
        bar = w.CreateProgress(RECT{30, 70, 290, 90});
        bar->SetBorderColor(0x9B9B9B);
        bar->SetForeImage(L"105");
        bar->SetFillInset(2);
    };
    ASSERT_TRUE(window.CreateAt());
    struct Case {
        int value;
        LONG right;
    };
    // Inner area 32..288 (256 pixels); the share is cut, never rounded up.
    for (const Case c : {Case{0, 32}, Case{37, 32 + 94}, Case{50, 160}, Case{100, 288},
                         Case{150, 288}, Case{-5, 32}}) {
        SCOPED_TRACE(c.value);
        bar->SetValue(c.value);
        EXPECT_EQ(bar->GetValue(), c.value);
        const RECT fill = bar->GetFillRect();
        EXPECT_TRUE(SameRect(fill, RECT{32, 72, c.right, 88})) << Show(fill);
    }
    bar->SetValue(50);
    const Picture picture = RenderWindow(window);
    EXPECT_EQ(picture.At(30, 80), 0x9B9B9Bu);
    EXPECT_EQ(picture.At(150, 70), 0x9B9B9Bu);
    EXPECT_EQ(picture.At(289, 89), 0x9B9B9Bu);
    EXPECT_EQ(picture.At(31, 80), 0xFFFFFFu); // the inset stays clear
    const DWORD fill = picture.At(96, 80);
    EXPECT_GT(Blue(fill), Red(fill) + 80) << std::hex << fill;
    // The right edge of a RECT is exclusive: at 50 the fill ends at 160, so pixel 159 is still
    // filled and 160 already shows the background.
    EXPECT_EQ(picture.At(159, 80), fill);
    EXPECT_EQ(picture.At(160, 80), 0xFFFFFFu);
    // The value is still 50 here, so without a special case the share would be a division by zero.
    bar->SetMaxValue(0); // an empty range fills nothing
    EXPECT_EQ(bar->GetFillRect().right, 32);
}

// The highlight position is its right end, measured from the inner left edge. The test first lets
// the real timer move it, then sends timer events by hand to reach known positions without
// waiting.
TEST(Progress, HighlightSlidesOverTheFilledPart) {
    CTestSkinWindow window;
    CProgressUI* bar = nullptr;
    window.build = [&](CTestSkinWindow& w) {
        w.GetRootContainer()->SetBkColor(0xFFFFFF);
        bar = w.CreateProgress(RECT{30, 70, 290, 90});
        bar->SetForeImage(L"105");
        bar->SetHighlightImage(L"106");
        bar->SetHighlightWidth(150);
        bar->SetFillInset(2);
        bar->SetValue(100);
        bar->SetAnimated(true);
    };
    ASSERT_TRUE(window.CreateAt());
    // The control timer moves it 3 pixels at a time.
    ASSERT_TRUE(PumpUntil([&] { return bar->GetHighlightPos() >= 30; }));
    EXPECT_EQ(bar->GetHighlightPos() % 3, 0);

    bar->SetAnimated(false);
    // Rendered with the animation off as the reference for the same full bar without the
    // highlight.
    const Picture plain = RenderWindow(window);
    // Switching the animation off and on again has to start from 0. If the earlier 30 or more were
    // kept, 60 steps of 3 would end at 210 or beyond and miss the range checked below.
    bar->SetAnimated(true);
    for (int i = 0; i < 60; ++i) { // to 180: the highlight spans 30..180 of the inner area
        TEventUI tick;
        tick.type = UIEVENT_TIMER;
        tick.wParam = CProgressUI::kAnimationTimer;
        bar->DoEvent(tick);
    }
    const int pos = bar->GetHighlightPos();
    ASSERT_GE(pos, 180);
    // The upper limit leaves room for up to three additional ticks of 3 pixels from the real
    // timer.
    ASSERT_LT(pos, 190);
    const Picture lit = RenderWindow(window);
    // Half the highlight width of 150 behind its right end. For a position of 180 that is x = 32 +
    // 180 - 75 = 137, the middle of the lit part.
    const int middle = 32 + pos - 75;
    EXPECT_GT(Red(lit.At(middle, 80)), Red(plain.At(middle, 80)) + 20);
    EXPECT_EQ(lit.At(32 + pos + 5, 80), plain.At(32 + pos + 5, 80)); // ahead of it

    // Past the inner width plus its own width it starts again at the left edge.
    int last = pos;
    bool wrapped = false;
    // From 180 it takes 75 ticks to reach 405 and one more to wrap. The limit of 200 keeps the
    // test from hanging if the wrap never comes.
    for (int i = 0; i < 200 && !wrapped; ++i) {
        TEventUI tick;
        tick.type = UIEVENT_TIMER;
        tick.wParam = CProgressUI::kAnimationTimer;
        bar->DoEvent(tick);
        wrapped = bar->GetHighlightPos() < last;
        if (!wrapped)
            last = bar->GetHighlightPos();
    }
    EXPECT_TRUE(wrapped);
    // The positions are multiples of 3 and the limit is 256 + 150 = 406, so the last one before
    // the wrap is 405. The next step would be 408, past the limit, and gives 0 instead.
    EXPECT_GT(last, 256 + 150 - 3);
    EXPECT_LE(last, 256 + 150);
    EXPECT_EQ(bar->GetHighlightPos(), 0);
}

namespace {

// Records the timer ids it receives, in order. Other events are swallowed, as the base class is
// not called.
class TimerControl : public CControlUI {
public:
    std::vector<WPARAM> ticks;
    void DoEvent(TEventUI& event) override {
        if (event.type == UIEVENT_TIMER)
            ticks.push_back(event.wParam);
    }
};

// Claims key presses and nothing else. It writes handled on both paths, so the outcome does not
// depend on what the caller left in it.
class KeyFilter : public IMessageFilterUI {
public:
    LRESULT MessageHandler(UINT message, WPARAM, LPARAM, bool& handled) override {
        handled = message == WM_KEYDOWN;
        return 0;
    }
};

} // namespace

// Timer ids are local to a control: both controls use 7 and must still get their own ticks. After
// KillTimer no further tick may reach a control.
TEST(PaintManager, ControlTimersEndWithKillTimer) {
    CTestSkinWindow window;
    ASSERT_TRUE(window.CreateAt());
    // The container takes ownership and returns the base pointer. The cast back is valid because
    // the object just added is a TimerControl.
    auto* first = static_cast<TimerControl*>(
        window.GetRootContainer()->Add(std::make_unique<TimerControl>()));
    auto* second = static_cast<TimerControl*>(
        window.GetRootContainer()->Add(std::make_unique<TimerControl>()));
    CPaintManagerUI& manager = window.GetPaintManager();
    ASSERT_TRUE(manager.SetTimer(first, 7, 10));
    ASSERT_TRUE(manager.SetTimer(second, 7, 10));
    ASSERT_TRUE(manager.SetTimer(second, 8, 10));
    ASSERT_TRUE(PumpUntil([&] { return first->ticks.size() >= 2 && second->ticks.size() >= 4; }));
    // The first control registered 7 alone, so an 8 in its list would mean that the second
    // control's ticks went astray.
    for (WPARAM id : first->ticks)
        EXPECT_EQ(id, 7u);
    // The window's own timer ids are not the manager's.
    SetTimer(window.GetHWND(), 1000, 10, nullptr);
    PumpMessages(30);
    KillTimer(window.GetHWND(), 1000);

    EXPECT_TRUE(manager.KillTimer(first, 7));
    // The return value tells whether there was a timer to end, so repeating the call reports
    // false.
    EXPECT_FALSE(manager.KillTimer(first, 7));
    // Without an id all timers of the control end, here both 7 and 8.
    manager.KillTimer(second);
    // KillTimer does not remove timer messages already posted to the queue. They are drained
    // before the counts are taken, and the 60 ms that follow would hold several 10 ms periods if a
    // timer were still running.
    PumpMessages(30);
    const size_t firstCount = first->ticks.size(), secondCount = second->ticks.size();
    PumpMessages(60);
    EXPECT_EQ(first->ticks.size(), firstCount);
    EXPECT_EQ(second->ticks.size(), secondCount);
}

// Controls created later lie on top of earlier ones. The search skips hidden and mouse-disabled
// controls and goes on to what lies below them.
TEST(PaintManager, FindsTheTopMostVisibleMouseEnabledControl) {
    CTestSkinWindow window;
    CLabelUI *below = nullptr, *above = nullptr, *hidden = nullptr, *ghost = nullptr;
    CButtonUI* disabled = nullptr;
    window.build = [&](CTestSkinWindow& w) {
        below = w.CreateLabel(0, RECT{0, 0, 200, 50}, L"");
        above = w.CreateLabel(0, RECT{100, 0, 150, 50}, L"");
        hidden = w.CreateLabel(0, RECT{0, 0, 50, 50}, L"");
        hidden->SetVisible(false);
        ghost = w.CreateLabel(0, RECT{50, 0, 100, 50}, L"");
        ghost->SetMouseEnabled(false);
        disabled = w.CreateButton(1, RECT{150, 0, 200, 50}, L"");
        disabled->SetEnabled(false);
    };
    ASSERT_TRUE(window.CreateAt());
    const CPaintManagerUI& manager = window.GetPaintManager();
    EXPECT_EQ(manager.FindControl({120, 10}), above);
    EXPECT_EQ(manager.FindControl({10, 10}), below);
    EXPECT_EQ(manager.FindControl({60, 10}), below);
    // A disabled button is still found. It hides the label below it from the mouse, so a click on
    // it does not fall through.
    EXPECT_EQ(manager.FindControl({160, 10}), disabled);
    // The rectangles end at 200, exclusive. Inside the window the root container is the fallback,
    // and outside the 320 pixel width there is no control at all.
    EXPECT_EQ(manager.FindControl({200, 10}), window.GetRootContainer()); // right edge is out
    EXPECT_EQ(manager.FindControl({10, 100}), window.GetRootContainer());
    EXPECT_EQ(manager.FindControl({400, 10}), nullptr);
}

// TranslateMessage is static and works out from the message's window handle whose filters to ask.
// True means that a filter has handled the message.
TEST(PaintManager, PreTranslationOffersQueuedMessagesToFilters) {
    CTestSkinWindow window;
    ASSERT_TRUE(window.CreateAt());
    MSG key{window.GetHWND(), WM_KEYDOWN, VK_SPACE, 0, 0, {}};
    MSG other{window.GetHWND(), WM_CHAR, L' ', 0, 0, {}};
    // The skin dialog is no filter of its own window.
    EXPECT_FALSE(CPaintManagerUI::TranslateMessage(&key));
    KeyFilter filter;
    window.GetPaintManager().AddMessageFilter(&filter);
    EXPECT_TRUE(CPaintManagerUI::TranslateMessage(&key));
    EXPECT_FALSE(CPaintManagerUI::TranslateMessage(&other));
    // The desktop window belongs to no paint manager, so the filter is not asked although it would
    // accept the key.
    MSG elsewhere{GetDesktopWindow(), WM_KEYDOWN, VK_SPACE, 0, 0, {}};
    EXPECT_FALSE(CPaintManagerUI::TranslateMessage(&elsewhere));
    // The manager was given the address of a local object. It is removed before filter goes out of
    // scope, which happens before the window is destroyed.
    window.GetPaintManager().RemoveMessageFilter(&filter);
    EXPECT_FALSE(CPaintManagerUI::TranslateMessage(&key));
}

// CenteredRect centres the window's size on the second rectangle and then moves the result into
// the work area. Its size never changes in these cases.
TEST(WindowBase, CentringStaysInsideTheWorkArea) {
    struct Case {
        RECT window, center, work, expected;
    };
    // Second row: the owner's centre is 260,160, so a 260 x 134 box starts at 130,93. Third row:
    // centring gives -230,933, which is moved to 0,866 so that it ends at 1000. In the last row a
    // width of 2000 cannot fit, and the left edge wins over the right one.
    const Case cases[] = {
        {{0, 0, 320, 120}, {0, 0, 1280, 1000}, {0, 0, 1280, 1000}, {480, 440, 800, 560}},
        {{0, 0, 260, 134}, {100, 100, 420, 220}, {0, 0, 1280, 1000}, {130, 93, 390, 227}},
        // An owner at the edge: the box is pushed back inside.
        {{0, 0, 260, 134}, {-200, 950, 0, 1050}, {0, 0, 1280, 1000}, {0, 866, 260, 1000}},
        {{0, 0, 260, 134}, {1200, -50, 1400, 20}, {0, 0, 1280, 1000}, {1020, 0, 1280, 134}},
        // Larger than the work area: its top-left corner stays visible.
        {{0, 0, 2000, 134}, {0, 0, 1280, 1000}, {0, 0, 1280, 1000}, {0, 433, 2000, 567}},
    };
    for (const Case& c : cases) {
        const RECT r = CenteredRect(c.window, c.center, c.work);
        EXPECT_TRUE(SameRect(r, c.expected)) << Show(r);
    }
}

// The object owns its window. The handle is copied out first, because after reset there is no
// object left to ask.
TEST(WindowBase, DestroyingTheObjectDestroysItsWindow) {
    auto window = std::make_unique<CTestSkinWindow>();
    const HWND hwnd = window->CreateAt();
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(window->Create(nullptr, L"again", 0, 0, 0, 0, 10, 10), nullptr); // one window
    window.reset();
    EXPECT_FALSE(IsWindow(hwnd));
}

// Uses the handle values themselves to show who owns what: GetObjectType returns 0 once a GDI
// object has been deleted.
TEST(Handles, OwnersAreMoveOnlyAndCloseOnce) {
    static_assert(!std::is_copy_constructible_v<UniqueBrush>);
    static_assert(!std::is_copy_assignable_v<UniqueBrush>);
    const HBRUSH raw = CreateSolidBrush(RGB(1, 2, 3));
    UniqueBrush first(raw);
    UniqueBrush second(std::move(first));
    // The source of a move must end up empty, or both owners would delete the same brush.
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), raw);
    EXPECT_EQ(GetObjectType(raw), static_cast<DWORD>(OBJ_BRUSH));
    // Assigning an empty owner releases the brush held so far, which the check on the raw handle
    // below confirms.
    second = UniqueBrush();
    EXPECT_EQ(GetObjectType(raw), 0u);

    UniqueMemoryDC dc(CreateCompatibleDC(nullptr));
    UniqueFont font(CreateFontW(-14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                                L"Microsoft Sans Serif"));
    const HGDIOBJ before = GetCurrentObject(dc.get(), OBJ_FONT);
    {
        // The scope selects the font and puts the previous one back at its end. That has to happen
        // before the font is deleted, as GDI objects must not be deleted while selected into a DC,
        // and font is destroyed before dc here.
        SelectScope select(dc.get(), font.get());
        EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), font.get());
    }
    EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_FONT), before);
}
