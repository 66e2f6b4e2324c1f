// A panel: an opaque child window with a raised one-pixel bevel and an optional centred
// caption, which passes its children's notifications on to its parent.
#pragma once

namespace app {

inline constexpr const char* kPanelClass = "TPanel";

// Registers the panel's window class once; throws when the system refuses it.
void RegisterPanelClass();

}  // namespace app
