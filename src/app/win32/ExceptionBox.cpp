/*
 * Rethrows the exception in flight to read its what() text, or a fixed text for others, and shows
 * it in an error box.
 */
#include "app/win32/ExceptionBox.h"

#include <exception>
#include <string>

#include "app/WindowTexts.h"

namespace app {

void ShowCurrentException(HWND owner) {
    std::string text;
    try {
        throw;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = "An unknown exception occurred.";
    }
    ::MessageBoxA(owner, text.c_str(), kApplicationTitle, MB_OK | MB_ICONERROR);
}

}  // namespace app
