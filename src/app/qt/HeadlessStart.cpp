#include "app/qt/HeadlessStart.h"

#include <unistd.h>

#include <QCoreApplication>
#include <iostream>

#include "app/WindowTexts.h"
#include "app/qt/FlashSignalGuard.h"
#include "app/qt/SingleInstanceGuard.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/InfoCommands.h"
#include "runlog/StateFolder.h"

namespace app {

int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const terminal::CommandLine commandLine = terminal::ParseCommandLine(argc, argv);
    if (const auto answered = terminal::AnswerWithoutDrives(commandLine, packageBytes)) return *answered;

    // Made while this is the only thread. It lives until the process ends, so it is never
    // destroyed under its watcher.
    static FlashSignalGuard signalGuard;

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
    setup.json = &std::cout;
    setup.outIsTerminal = ::isatty(STDERR_FILENO) == 1;
    setup.stateFolder = runlog::DefaultStateFolder();
    setup.pumpEvents = [] { QCoreApplication::processEvents(); };
    setup.updateRunning = [](bool running) { signalGuard.SetUpdateRunning(running); };
    return terminal::RunHeadless(commandLine, packageBytes, std::move(setup));
}

}  // namespace app
