/*
 * ShutdownBlock sets the window's blocking flag and registers a shutdown reason for as long as it
 * lives, and owns the system's hold. HoldOffWithWindow wraps whatever hold the callback gives in
 * one block and builds the note.
 */
#include "app/win32/ShutdownBlock.h"

#include <string>

namespace app {

namespace {

constexpr const wchar_t* kReason = L"Updating drive firmware";

}  // namespace

ShutdownBlock::ShutdownBlock(HWND window, bool& blocking, std::unique_ptr<power::Inhibition> system)
    : window_(window), blocking_(blocking), system_(std::move(system)) {
    blocking_ = true;
    reasonShown_ = ::ShutdownBlockReasonCreate(window_, kReason) != FALSE;
}

ShutdownBlock::~ShutdownBlock() {
    if (reasonShown_) ::ShutdownBlockReasonDestroy(window_);
    blocking_ = false;
}

power::SleepHold HoldOffWithWindow(HWND window, bool& blocking, const std::function<power::SleepHold()>& system) {
    // Without a callback the hold is empty and the note becomes "sleep not held off: no system
    // hold".
    power::SleepHold hold = system ? system() : power::SleepHold{nullptr, "no system hold"};
    std::string note = hold.held ? hold.note : "sleep not held off: " + hold.note;
    auto block = std::make_unique<ShutdownBlock>(window, blocking, std::move(hold.held));
    note += block->ReasonShown() ? "; shutdown block reason on the window"
                                 : "; no shutdown block reason (error " + std::to_string(::GetLastError()) + ")";
    note += "; WM_QUERYENDSESSION answered FALSE";
    return {std::move(block), note};
}

}  // namespace app
