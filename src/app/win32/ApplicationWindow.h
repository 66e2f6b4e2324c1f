// The application's own top-level window: titled "ORB Mavrek", the window a second start
// looks for, the owner of the main window and the one the taskbar shows. It has no size of
// its own; minimising the main window minimises it, and restoring it brings the main window
// back.
#pragma once

#include <windows.h>

namespace app {

class TForm1;

class ApplicationWindow {
public:
    // Creates the window with its title; throws when the system refuses.
    ApplicationWindow();
    ~ApplicationWindow();
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    HWND Handle() const { return window_; }
    // The main window that a restore brings back (nullptr while there is none).
    void SetMainWindow(TForm1* form) { form_ = form; }
    // Shows the window (it stays without size) so that the taskbar lists the program.
    void Show();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    TForm1* form_ = nullptr;
    bool minimised_ = false;
};

}  // namespace app
