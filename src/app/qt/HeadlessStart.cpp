#include "app/qt/HeadlessStart.h"

#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <iostream>
#include <optional>
#include <string>

#include "app/WindowTexts.h"
#include "app/qt/FlashSignalGuard.h"
#include "app/terminal/BundleCheck.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/InfoCommands.h"
#include "app/terminal/JsonLine.h"
#include "platform/InstanceLock.h"
#include "release/TrustedKeys.h"
#include "runlog/StateFolder.h"

namespace app {

namespace {

// A refusal before any drive is touched: its line on standard error, and with --json its
// "error" event on standard output.
int Refuse(const terminal::CommandLine& commandLine, const char* error, const std::string& message, int exitCode) {
    std::cerr << "mavrek: " << message << "\n";
    if (commandLine.json) terminal::WriteErrorEvent(std::cout, error, message);
    return exitCode;
}

// Whether the reader of `descriptor` has gone (a pipe or socket closed at its other end, a
// terminal hung up), found without writing to it.
bool ReaderGone(int descriptor) {
    pollfd output{descriptor, POLLOUT, 0};
    return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

FlashSignalGuard& ProcessSignalGuard() {
    // It lives until the process ends, so it is never destroyed under its watcher.
    static FlashSignalGuard guard;
    return guard;
}

void GuardHeadlessRun(terminal::HeadlessSetup& setup) {
    setup.updateRunning = [](bool running) { ProcessSignalGuard().SetUpdateRunning(running); };
    setup.outputReaderGone = [](terminal::Output output) {
        return ReaderGone(output == terminal::Output::Json ? STDOUT_FILENO : STDERR_FILENO);
    };
}

int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const terminal::CommandLine commandLine = terminal::ParseCommandLine(argc, argv);
    if (const auto answered = terminal::AnswerWithoutDrives(commandLine, packageBytes)) return *answered;
    if (commandLine.mode != terminal::Mode::Headless && commandLine.mode != terminal::Mode::Check) {
        return Refuse(commandLine, "no-display", "this start cannot open the window; add --headless", terminal::kExitUsage);
    }

    // A bundle's release is checked before anything else: the run flashes it instead of the
    // program's own, and it lives until the run has ended.
    std::optional<terminal::BundleRelease> bundle;
    if (commandLine.releaseBundle) {
        bundle = terminal::CheckReleaseBundle(commandLine, release::RunningProgramOwner());
        if (bundle->release) packageBytes = bundle->release->Package();
    }

    // Made while this is the only thread.
    ProcessSignalGuard();

    // Qt's event machinery, not a window system: the run's pump processes its events.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationTitle));
    // Held until the process ends; without it no drive is touched.
    platform::InstanceLock instanceLock(platform::InstanceLockPlacesOfEnvironment());
    switch (instanceLock.Status()) {
        case platform::InstanceLock::State::Held:
            break;
        case platform::InstanceLock::State::HeldByAnother:
            return Refuse(commandLine, "instance-locked",
                          "another mavrek is running (perhaps updating a drive); this one ends without touching any drive",
                          terminal::kExitNothingUpdated);
        case platform::InstanceLock::State::Unavailable:
            return Refuse(commandLine, "instance-lock-unavailable",
                          "cannot make sure that this is the only mavrek running (" + instanceLock.Problem() +
                              "); this one ends without touching any drive",
                          terminal::kExitNothingUpdated);
    }

    terminal::HeadlessSetup setup;
    setup.out = &std::cerr;
    setup.json = &std::cout;
    setup.outIsTerminal = ::isatty(STDERR_FILENO) == 1;
    setup.stateFolder = runlog::DefaultStateFolder();
    setup.pumpEvents = [] { QCoreApplication::processEvents(); };
    GuardHeadlessRun(setup);
    setup.runStarted = [&instanceLock](const std::string& run) { instanceLock.RecordRun(run); };
    if (bundle) setup.bundle = &bundle->check;
    return terminal::RunHeadless(commandLine, packageBytes, std::move(setup));
}

}  // namespace app
