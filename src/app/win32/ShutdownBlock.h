// The window's part of the hold on sleep and shutdown: while it lives, the desktop's shutdown
// names the window with a reason ("Updating drive firmware") and the window answers
// WM_QUERYENDSESSION with FALSE; the system's own hold (SetThreadExecutionState) is kept with it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "power/SleepHold.h"

namespace app {

class ShutdownBlock final : public power::Inhibition {
public:
    // `blocking` is the window's flag for WM_QUERYENDSESSION: set while this lives.
    ShutdownBlock(HWND window, bool& blocking, std::unique_ptr<power::Inhibition> system);
    ~ShutdownBlock() override;
    ShutdownBlock(const ShutdownBlock&) = delete;
    ShutdownBlock& operator=(const ShutdownBlock&) = delete;

    // Whether the system took the reason (some systems have no such thing).
    bool ReasonShown() const { return reasonShown_; }

private:
    HWND window_;
    bool& blocking_;
    bool reasonShown_ = false;
    std::unique_ptr<power::Inhibition> system_;
};

// The system's hold from `system` (may be unset) with the window's block added; the note says
// what holds the shutdown off, or why the system's part is missing.
power::SleepHold HoldOffWithWindow(HWND window, bool& blocking, const std::function<power::SleepHold()>& system);

}  // namespace app
