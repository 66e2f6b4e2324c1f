// The application's exception display: an exception that reaches the start of the program
// or one of the window's handlers is shown in a box, and then the program ends.
#pragma once

#include <windows.h>

namespace app {

// Shows the exception in flight (call from inside a catch block).
void ShowCurrentException(HWND owner);

}  // namespace app
