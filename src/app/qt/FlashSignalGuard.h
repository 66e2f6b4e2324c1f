// Keeps signals from cutting a flash in two. While drives are touched, no signal that can be
// caught or blocked ends or stops the program: each is refused with a line on standard error.
// Before and after, each has its usual effect.
//
// Safe by default: the guard takes every signal whose action is still the default when it is
// made, not a list. Every thread blocks them (the guard is made while the program has one
// thread, and later threads inherit the mask), and one watcher thread takes them with
// sigwaitinfo, so that no thread is ever interrupted in the middle of a command. Left alone:
// - SIGKILL and SIGSTOP, which nothing can hold, and glibc's two internal real-time signals
//   (sigfillset and pthread_sigmask leave them out);
// - a signal that is ignored when the guard is made: SIGPIPE and SIGXFSZ (ignored for the whole
//   run, see ProcessStart.h) and whatever the parent ignored (nohup's SIGHUP) stay ignored;
// - a signal that already has a handler: the sanitizers' fault handlers, which must see a crash
//   to report it (a blocked fault signal skips its handler);
// - SIGCHLD, SIGCONT, SIGURG and SIGWINCH, whose default is to do nothing (SIGCONT continues
//   a stopped program whatever the mask says).
// A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS raised by the processor or the
// kernel for the thread that caused it) still ends the program although its signal is blocked:
// the kernel unblocks it and takes the default action. So does abort(), which unblocks SIGABRT.
// The same signals sent by another program are held like the rest.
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

    // Raised when drives are about to be touched, lowered when that is over. Raising is counted:
    // the signals are refused until every raise has been lowered, so a single write at start-up
    // may raise and lower it inside an update that holds it too. A lowering without a raise
    // changes nothing.
    void SetUpdateRunning(bool running);

    // Whether the guard takes `signal` (fixed when the guard is made).
    bool Holds(int signal) const { return sigismember(&held_, signal) == 1; }

private:
    void Watch();
    // What the signal does when no update runs: the three that end a session are told and end
    // the program with 128 + the signal's number; the others take their default action.
    static void ActAsUsual(int signal);

    sigset_t held_{};
    std::atomic<int> raised_{0};
};

}  // namespace app
