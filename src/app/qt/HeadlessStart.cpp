#include "app/qt/HeadlessStart.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/WindowTexts.h"
#include "app/qt/SingleInstanceGuard.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/InfoCommands.h"
#include "runlog/StateFolder.h"

namespace app {

namespace {

// Ctrl-C, a closed SSH session or a plain kill must not cut a flash in two: while the update
// runs these signals are noted and refused, as the window refuses to be closed then. Before
// and after it they end the program as usual. The signals are blocked in every thread and
// taken by one watcher thread, so that no thread is interrupted in the middle of a command.
class InterruptionGuard {
public:
    InterruptionGuard() {
        sigemptyset(&signals_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
        // Before any other thread exists, so that every thread inherits the mask.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        std::thread([this] { Watch(); }).detach();
    }

    void SetUpdateRunning(bool running) { updateRunning_ = running; }

private:
    void Watch() {
        for (;;) {
            int signal = 0;
            if (sigwait(&signals_, &signal) != 0) continue;
            if (!updateRunning_) {
                std::fprintf(stderr, "\nmavrek: interrupted (%s); nothing more was done\n", strsignal(signal));
                std::fflush(stderr);
                std::_Exit(128 + signal);
            }
            std::fprintf(stderr,
                         "\nmavrek: %s refused: the update is running, and stopping it now could leave the drive "
                         "unusable; it ends by itself\n",
                         strsignal(signal));
            std::fflush(stderr);
        }
    }

    sigset_t signals_{};
    std::atomic<bool> updateRunning_{false};
};

}  // namespace

int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const terminal::CommandLine commandLine = terminal::ParseCommandLine(argc, argv);
    if (const auto answered = terminal::AnswerWithoutDrives(commandLine, packageBytes)) return *answered;

    // Made while this is the only thread. It lives until the process ends, so it is never
    // destroyed under its watcher.
    static InterruptionGuard interruption;

    // The guard's local socket needs Qt's event machinery, not a window system.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    SingleInstanceGuard guard;
    if (guard.Acquire() == SingleInstanceGuard::Start::AnotherRunning) {
        std::cerr << "mavrek: another mavrek is running (perhaps updating a drive); this one ends without touching "
                     "any drive\n";
        return terminal::kExitNothingUpdated;
    }

    terminal::HeadlessSetup setup;
    setup.out = &std::cerr;
    setup.outIsTerminal = ::isatty(STDERR_FILENO) == 1;
    setup.stateFolder = runlog::DefaultStateFolder();
    setup.pumpEvents = [] { QCoreApplication::processEvents(); };
    setup.updateRunning = [](bool running) { interruption.SetUpdateRunning(running); };
    return terminal::RunHeadless(commandLine, packageBytes, std::move(setup));
}

}  // namespace app
