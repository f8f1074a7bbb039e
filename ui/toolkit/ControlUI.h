#pragma once
// The base of every control: a rectangle inside its window, placed by its parent, with a
// background colour, a background image and a text. Controls live in a tree owned by the
// paint manager through its root container; a control knows its manager and its parent.

#include <windows.h>

#include <string>

namespace WindowKit {

class CPaintManagerUI;
class CContainerUI;

// What the paint manager tells a control: mouse input routed to it and its timers.
enum UIEventType {
    UIEVENT_MOUSEENTER,
    UIEVENT_MOUSELEAVE,
    UIEVENT_MOUSEMOVE,
    UIEVENT_BUTTONDOWN,
    UIEVENT_BUTTONUP,
    // The pressed control lost the mouse capture: no click follows.
    UIEVENT_CAPTURELOST,
    UIEVENT_TIMER,
};

struct TEventUI {
    int type = 0;
    POINT ptMouse{};
    WPARAM wParam = 0; // the control's own timer id for UIEVENT_TIMER
};

// Reasons passed to OnChange; a container passes every call on to its children.
enum UIChange {
    UICHANGE_LANGUAGE = 10, // the language table changed: texts look different
};

class CControlUI {
public:
    CControlUI();
    virtual ~CControlUI();
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    // The interface of this control named by `name`, or null. Each class answers its own names
    // ("Control", "Container", "Label", "Button", "Progress") and then those of its base.
    virtual void* GetInterface(const wchar_t* name);

    const std::wstring& GetName() const { return name_; }
    void SetName(const std::wstring& name) { name_ = name; }
    // The text key; drawn through the language table.
    const std::wstring& GetText() const { return text_; }
    virtual void SetText(const std::wstring& text);
    int GetTag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }
    // The name of the virtual window the control belongs to; empty for most controls.
    const std::wstring& GetVirtualWnd() const { return virtualWnd_; }
    void SetVirtualWnd(const std::wstring& name) { virtualWnd_ = name; }

    // Placement: a floating control sits at its fixed position relative to its parent's
    // top-left corner, with its fixed width and height; any other control fills its parent.
    bool IsFloat() const { return float_; }
    void SetFloat(bool floating);
    POINT GetFixedXY() const { return fixedXY_; }
    void SetFixedXY(POINT position);
    int GetFixedWidth() const { return fixedWidth_; }
    void SetFixedWidth(int width);
    int GetFixedHeight() const { return fixedHeight_; }
    void SetFixedHeight(int height);
    // The rectangle in client coordinates of the window, set by the parent's layout.
    const RECT& GetPos() const { return rect_; }
    virtual void SetPos(const RECT& rect);

    bool IsVisible() const { return visible_; }
    void SetVisible(bool visible);
    bool IsEnabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    // Whether the hit test sees the control; a disabled control is still seen.
    bool IsMouseEnabled() const { return mouseEnabled_; }
    void SetMouseEnabled(bool enabled) { mouseEnabled_ = enabled; }

    // Image strings: a resource number ("102") or attributes ("res='101' source='0,0,25,100'");
    // the modifier is applied on top of the image each time it is drawn ("corner='5,35,5,5'").
    const std::wstring& GetBkImage() const { return bkImage_; }
    void SetBkImage(const std::wstring& image);
    const std::wstring& GetBkImageModifier() const { return bkImageModifier_; }
    void SetBkImageModifier(const std::wstring& modifier);
    // Colours are 0xAARRGGBB; an alpha of 0 draws opaque. The background colour is drawn when
    // it was set.
    void SetBkColor(DWORD color);
    void SetBorderColor(DWORD color);
    void SetBorderSize(int size);

    CPaintManagerUI* GetManager() const { return manager_; }
    CControlUI* GetParent() const { return parent_; }
    // Called by the parent when the control joins a tree (manager may be null).
    virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);

    virtual void DoEvent(TEventUI& event);
    virtual void DoPaint(HDC dc, const RECT& paint);
    // Per-control change hook, see UIChange; controls without a use for it ignore it.
    virtual void OnChange(int what);

    // The top-most visible, mouse-enabled control under the point (this one or a child).
    virtual CControlUI* FindControlAt(POINT pt);

    void Invalidate();

protected:
    virtual void PaintBkColor(HDC dc);
    virtual void PaintBkImage(HDC dc, const RECT& paint);
    virtual void PaintStatusImage(HDC dc, const RECT& paint);
    virtual void PaintText(HDC dc);
    virtual void PaintBorder(HDC dc);
    // Asks the parent to place this control again after its placement values changed.
    void NeedParentUpdate();
    // Draws an image string over `dest`, touching only `paint`; false when nothing was drawn.
    bool DrawImage(HDC dc, const RECT& dest, const RECT& paint, const std::wstring& image,
                   const std::wstring& modifier = std::wstring(), bool sourcePersent = false);

    CPaintManagerUI* manager_ = nullptr;
    CControlUI* parent_ = nullptr;
    RECT rect_{};

private:
    std::wstring name_;
    std::wstring text_;
    std::wstring virtualWnd_;
    int tag_ = 0;
    bool float_ = false;
    POINT fixedXY_{};
    int fixedWidth_ = 0;
    int fixedHeight_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    bool mouseEnabled_ = true;
    std::wstring bkImage_;
    std::wstring bkImageModifier_;
    DWORD bkColor_ = 0;
    bool hasBkColor_ = false;
    DWORD borderColor_ = 0;
    bool hasBorderColor_ = false;
    int borderSize_ = 1;
};

} // namespace WindowKit
