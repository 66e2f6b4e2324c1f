// Whether the window system is still there. Qt's X11 platform ends the program (exit code 1)
// the next time it handles events on a connection that broke (the X server ended, the session
// logged out). A flash must not end that way, so while an update runs the window asks here
// before it lets Qt handle events, and stops handling them once the display is gone.
#pragma once

struct xcb_connection_t;

namespace app {

class DisplayWatch {
public:
    // Looks up the X11 connection of the running application; on another platform (offscreen,
    // Wayland) there is nothing to watch and the display is never taken as lost.
    DisplayWatch();

    bool Lost() const;

private:
    xcb_connection_t* connection_ = nullptr;
    int (*hasError_)(xcb_connection_t*) = nullptr;
};

}  // namespace app
