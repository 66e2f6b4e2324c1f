#include "app/qt/FlashSignalGuard.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace app {

FlashSignalGuard::FlashSignalGuard() {
    sigemptyset(&signals_);
    for (const int signal : kWatched) sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::thread([this] { Watch(); }).detach();
}

void FlashSignalGuard::SetUpdateRunning(bool running) {
    // Raised before the first command and lowered after the last write of the run's record; a
    // write to a closed pipe in between returns EPIPE.
    if (running) std::signal(SIGPIPE, SIG_IGN);
    updateRunning_ = running;
    if (!running) std::signal(SIGPIPE, SIG_DFL);
}

void FlashSignalGuard::Watch() {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals_, &signal) != 0) continue;
        if (!updateRunning_) {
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
    // The default action, taken in this thread alone: it ends the program (SIGQUIT with a core
    // where cores are enabled), or stops it (Ctrl-Z) until it is continued, after which the
    // signal is blocked and watched again.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    std::signal(signal, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

}  // namespace app
