/*
 * PanelProc keeps the font from WM_SETFONT in the window's user data, repaints when the font or
 * text changes, and paints the face, the bevel and a centred single-line caption itself. Commands
 * and colour requests from child controls go on to the parent, so buttons on a panel notify the
 * form as if they were its own children. RegisterPanelClass must run before any panel is created.
 */
#include "app/win32/Panel.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace app {

namespace {

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETFONT:
            ::SetWindowLongPtrA(window, GWLP_USERDATA, static_cast<LONG_PTR>(wParam));
            if (LOWORD(lParam) != 0) ::InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_GETFONT:
            return ::GetWindowLongPtrA(window, GWLP_USERDATA);
        case WM_SETTEXT: {
            const LRESULT result = ::DefWindowProcA(window, message, wParam, lParam);
            ::InvalidateRect(window, nullptr, TRUE);
            return result;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = ::BeginPaint(window, &paint);
            RECT area;
            ::GetClientRect(window, &area);
            ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
            ::DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
            // GetWindowTextA fills at most 255 characters plus the terminator, so a longer caption
            // is cut.
            char text[256] = {};
            const int length = ::GetWindowTextA(window, text, sizeof text);
            if (length > 0) {
                HGDIOBJ previous = ::SelectObject(dc, reinterpret_cast<HFONT>(::GetWindowLongPtrA(window, GWLP_USERDATA)));
                ::SetBkMode(dc, TRANSPARENT);
                ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
                ::DrawTextA(dc, text, length, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
                ::SelectObject(dc, previous);
            }
            ::EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            // Nonzero reports the background as erased, so nothing is drawn between the erase and
            // the paint.
            return 1;  // painted whole in WM_PAINT
        case WM_COMMAND:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
            return ::SendMessageA(::GetParent(window), message, wParam, lParam);
        default:
            return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

void RegisterPanelClass() {
    static const bool registered = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = PanelProc;
        windowClass.hInstance = ::GetModuleHandleA(nullptr);
        windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.lpszClassName = kPanelClass;
        return ::RegisterClassExA(&windowClass) != 0;
    }();
    if (!registered) throw std::runtime_error("cannot register the panel's window class");
}

}  // namespace app
