#pragma once
// The program's skinned message box: a modal window over a parent with a caption icon, a
// title, a text and the buttons of a system message box type (MB_OK and its siblings; only
// the low four bits count). Title, text and button captions are language keys.

#include <windows.h>

#include <string>
#include <vector>

#include "ui/SkinDialog.h"

// Shows the box and returns the system's result value (IDOK, IDYES, ...) of the button that
// closed it; IDCANCEL when it was closed otherwise (close button, Alt+F4, system menu) or not
// shown at all (a disabled parent). A null parent means the thread's active window.
int ShowMessageBox(HWND parentWindow, const wchar_t* title, const wchar_t* text, UINT type);

// One button of a box: its id (also its tag and its result), caption key, name and strip.
struct MessageBoxButton {
    int id;
    const wchar_t* textKey;
    const wchar_t* name;
    int imageId;
    RECT rect;
};

// Where everything of a box goes, from the measured extent of its text.
struct MessageBoxLayout {
    int width;
    int height;
    RECT textRect;
    RECT closeButton;
    std::vector<MessageBoxButton> buttons;
};
MessageBoxLayout LayoutMessageBox(SIZE textExtent, UINT type, const SkinMetrics& metrics);

class CMessageBoxWnd : public CSkinDialog {
public:
    CMessageBoxWnd(HWND parentWindow, const wchar_t* title, const wchar_t* text, UINT type);

    const wchar_t* GetWindowClassName() const override { return L"MessageBoxWnd"; }
    void Notify(WindowKit::TNotifyUI& msg) override;

    // IDCANCEL until a button is clicked.
    int GetResult() const { return result_; }
    HWND GetParentWindow() const { return parentWindow; }

protected:
    LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnInitDialog() override;

private:
    void BuildLayout();

    HWND parentWindow;
    std::wstring title;
    std::wstring text;
    UINT type;
    int result_ = IDCANCEL;
};
