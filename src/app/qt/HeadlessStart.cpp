#include "app/qt/HeadlessStart.h"

#include <unistd.h>

#include <QCoreApplication>
#include <iostream>

#include "app/WindowTexts.h"
#include "app/qt/SingleInstanceGuard.h"
#include "app/terminal/CommandLine.h"
#include "app/terminal/HeadlessRun.h"
#include "app/terminal/InfoCommands.h"
#include "runlog/StateFolder.h"

namespace app {

int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const terminal::CommandLine commandLine = terminal::ParseCommandLine(argc, argv);
    switch (commandLine.mode) {
        case terminal::Mode::Invalid:
            std::cerr << "mavrek: " << commandLine.error << "\n";
            terminal::PrintUsage(std::cerr);
            return terminal::kExitUsage;
        case terminal::Mode::Help:
            terminal::PrintHelp(std::cout);
            return 0;
        case terminal::Mode::Version:
            return terminal::PrintVersion(std::cout, packageBytes);
        case terminal::Mode::History:
            return terminal::PrintHistory(std::cout, std::cerr, runlog::DefaultStateFolder());
        case terminal::Mode::Window:
        case terminal::Mode::Headless:
            break;
    }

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
    return terminal::RunHeadless(commandLine, packageBytes, std::move(setup));
}

}  // namespace app
