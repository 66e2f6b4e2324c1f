#include "app/qt/FlashSignalGuard.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace app {

namespace {

// Their default is to do nothing, so there is nothing to hold off.
bool IgnoredByDefault(int signal) {
    return signal == SIGCHLD || signal == SIGCONT || signal == SIGURG || signal == SIGWINCH;
}

sigset_t SignalsToHold() {
    sigset_t catchable;
    sigfillset(&catchable);  // glibc leaves out the two signals of its own
    sigset_t held;
    sigemptyset(&held);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&catchable, signal) != 1 || signal == SIGKILL || signal == SIGSTOP) continue;
        if (IgnoredByDefault(signal)) continue;
        // Ignored or handled already: an ignored one stays ignored (a blocked signal would be
        // queued for the watcher instead), a handler keeps seeing its signal.
        struct sigaction action {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler != SIG_DFL) continue;
        sigaddset(&held, signal);
    }
    return held;
}

}  // namespace

FlashSignalGuard::FlashSignalGuard() : held_(SignalsToHold()) {
    pthread_sigmask(SIG_BLOCK, &held_, nullptr);
    std::thread([this] { Watch(); }).detach();
}

void FlashSignalGuard::SetUpdateRunning(bool running) {
    if (running) {
        raised_.fetch_add(1);
        return;
    }
    int now = raised_.load();
    while (now > 0 && !raised_.compare_exchange_weak(now, now - 1)) {
    }
}

void FlashSignalGuard::Watch() {
    for (;;) {
        siginfo_t info{};
        const int signal = sigwaitinfo(&held_, &info);
        if (signal <= 0) continue;  // EINTR: the program was stopped and continued, or traced
        if (raised_.load() == 0) {
            ActAsUsual(signal);
            continue;
        }
        std::fprintf(stderr,
                     "\nmavrek: %s refused: the update is running, and stopping it now could leave the drive "
                     "unusable; it ends by itself\n",
                     strsignal(signal));
        std::fflush(stderr);
    }
}

void FlashSignalGuard::ActAsUsual(int signal) {
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
        std::fprintf(stderr, "\nmavrek: interrupted (%s); nothing more was done\n", strsignal(signal));
        std::fflush(stderr);
        std::_Exit(128 + signal);
    }
    // The default action, taken in this thread alone: it ends the program (with a core where
    // the signal makes one and cores are enabled), or stops it (Ctrl-Z) until it is continued,
    // after which the signal is blocked and watched again.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

}  // namespace app
