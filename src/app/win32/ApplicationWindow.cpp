/*
 * Registers the application window's class once, creates a zero-size captioned pop-up, and stores
 * the object's pointer in the window's user data so that the static WindowProc can reach it.
 * WindowProc follows minimising: a minimise sets minimised_, and the next restore clears it and
 * calls the main window's Restore. Activation passes the foreground to the last active pop-up
 * while the main window is visible. A close from the desktop goes to the main window's
 * CloseFromDesktop. The destructor clears the user data before destroying the window, so that late
 * messages go to DefWindowProcA.
 */
#include "app/win32/ApplicationWindow.h"

#include <stdexcept>

#include "app/WindowTexts.h"
#include "app/win32/TForm1.h"

namespace app {

namespace {

constexpr const char* kApplicationClass = "TApplication";

}  // namespace

ApplicationWindow::ApplicationWindow() {
    // The static initialiser runs the registration once per process; a failed registration stays
    // failed, and every later construction throws.
    static const bool registered = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &ApplicationWindow::WindowProc;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.hIcon = ::LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
        windowClass.lpszClassName = kApplicationClass;
        return ::RegisterClassExA(&windowClass) != 0;
    }();
    if (!registered) throw std::runtime_error("cannot register the application window's class");
    // With a width and height of 0 only the position counts: the corner sits at the screen's
    // centre, e.g. 960, 540 on a 1920 by 1080 screen.
    const int left = ::GetSystemMetrics(SM_CXSCREEN) / 2;
    const int top = ::GetSystemMetrics(SM_CYSCREEN) / 2;
    window_ = ::CreateWindowExA(0, kApplicationClass, kApplicationTitle,
                                WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, left, top, 0, 0,
                                nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (window_ == nullptr) throw std::runtime_error("cannot create the application window");
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ApplicationWindow::~ApplicationWindow() {
    if (window_ != nullptr) {
        ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        ::DestroyWindow(window_);
    }
}

void ApplicationWindow::Show() { ::ShowWindow(window_, SW_SHOWNOACTIVATE); }

LRESULT CALLBACK ApplicationWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages sent during CreateWindowExA and after the destructor clears it; those go
    // straight to DefWindowProcA.
    auto* self = reinterpret_cast<ApplicationWindow*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
            case WM_SIZE:
                if (wParam == SIZE_MINIMIZED) {
                    self->minimised_ = true;
                } else if (wParam == SIZE_RESTORED && self->minimised_) {
                    self->minimised_ = false;
                    if (self->form_ != nullptr) self->form_->Restore();
                }
                break;
            case WM_ACTIVATE:
                // Activating the application window (its taskbar button) hands the focus on.
                if (LOWORD(wParam) != WA_INACTIVE && !self->minimised_ && self->form_ != nullptr &&
                    ::IsWindowVisible(self->form_->Handle())) {
                    HWND popup = ::GetLastActivePopup(window);
                    if (popup != nullptr && popup != window) ::SetForegroundWindow(popup);
                }
                break;
            case WM_CLOSE:
                if (self->form_ != nullptr) self->form_->CloseFromDesktop();
                // Skips DefWindowProcA, which would destroy the window on WM_CLOSE; the main
                // window decides.
                return 0;
            default:
                break;
        }
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace app
