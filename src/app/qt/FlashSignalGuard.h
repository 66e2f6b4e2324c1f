// Keeps signals from cutting a flash in two. While an update runs, no signal that can be caught
// or blocked ends or stops the program: Ctrl-C, Ctrl-\, Ctrl-Z, a closed SSH session, a plain
// kill, a background write to the terminal, a stray SIGUSR1 or SIGALRM are refused with a line
// on standard error, and a write to a closed pipe fails with EPIPE (costing that output, never
// the flash) instead of raising SIGPIPE. Before Update and after the run, every one of them has
// its usual effect.
//
// The signals are blocked in every thread and taken by one watcher thread, so that no thread is
// interrupted in the middle of a command. SIGPIPE is the exception: the kernel sends it to the
// thread that wrote, so it is ignored while the update runs rather than blocked.
#pragma once

#include <atomic>
#include <csignal>

namespace app {

class FlashSignalGuard {
public:
    // Blocks the signals and starts the watcher. Create it while the program has only one
    // thread, so that every later thread inherits the mask, and let it live until the program
    // ends (its watcher is never stopped).
    FlashSignalGuard();
    FlashSignalGuard(const FlashSignalGuard&) = delete;
    FlashSignalGuard& operator=(const FlashSignalGuard&) = delete;

    // Raised when the update starts, lowered when its record is complete.
    void SetUpdateRunning(bool running);

    // The signals the watcher takes.
    static constexpr int kWatched[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGTSTP,
                                       SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2, SIGALRM};

private:
    void Watch();
    // What the signal does when no update runs: the three that end a session are told and end
    // the program with 128 + the signal's number; the others take their default action.
    static void ActAsUsual(int signal);

    sigset_t signals_{};
    std::atomic<bool> updateRunning_{false};
};

}  // namespace app
