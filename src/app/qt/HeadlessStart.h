// The program started from a terminal: the command line's answers that need no drive, and the
// headless update under the same single-instance guard as the window. No window system is
// touched: at most a QCoreApplication, for the guard's local socket.
#pragma once

#include <cstdint>
#include <span>

#include "app/qt/FlashSignalGuard.h"
#include "app/terminal/HeadlessRun.h"
#include "package/PackageLayout.h"

namespace app {

// The signal guard of the process, made on the first call: make it while the program has only
// one thread.
FlashSignalGuard& ProcessSignalGuard();

// Ties a headless run to the process: the signal guard raised while drives are touched, and
// whether the reader of standard output or error has gone (a pipe closed by its reader).
void GuardHeadlessRun(terminal::HeadlessSetup& setup);

// Runs what the command line asks for (it has at least one argument) and returns the exit code.
int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes);

}  // namespace app
