#pragma once
// What the update sequence needs from the window that hosts it. The update window implements
// it; tests drive the sequence with a host of their own.

#include <windows.h>

#include <string>

class IUpdateHost {
public:
    // The window that receives the worker messages and owns the questions.
    virtual HWND HostWindow() = 0;
    // Percentage on the progress bar, the percentage label and the taskbar button.
    virtual void ShowProgress(int percent) = 0;
    virtual void EnableStopButton(bool enabled) = 0;
    // A modal question (message box type flags such as MB_RETRYCANCEL); returns the button's id.
    virtual int AskQuestion(const wchar_t* titleKey, const wchar_t* textKey, UINT type) = 0;
    // Starts a program by its full path; arguments may be empty.
    virtual void StartProgram(const std::wstring& path, const std::wstring& arguments) = 0;
    // Releases the taskbar progress and posts the quit message: the run is over.
    virtual void EndRun() = 0;

protected:
    ~IUpdateHost() = default;
};

// What the update window passes on to the update run it hosts. All calls come on the main
// thread, from the window's message handlers.
class IUpdateEvents {
public:
    // The window has been built; the run records its update sources here.
    virtual void OnWindowReady() = 0;
    // The start timer fired (once, 500 ms after the window was built).
    virtual void OnStartTimer() = 0;
    // The enabled stop button was clicked.
    virtual void OnStopClicked() = 0;
    // The user asked the window to close (system menu, Alt+F4, WM_CLOSE); the window stays.
    virtual void OnCloseRequest() = 0;
    // A message above WM_USER: the worker messages. Their result is 0.
    virtual void OnWorkerMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~IUpdateEvents() = default;
};
