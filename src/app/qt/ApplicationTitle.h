// The application's own title: the name the desktop shows for the program, and the title of
// the exception display.
#pragma once

namespace app {

inline constexpr const char* kApplicationTitle = "ORB Mavrek";

}  // namespace app
