// The program started from a terminal: the command line's answers that need no drive, and the
// headless update under the same single-instance guard as the window. No window system is
// touched: at most a QCoreApplication, for the guard's local socket.
#pragma once

#include <cstdint>
#include <span>

#include "package/PackageLayout.h"

namespace app {

// Runs what the command line asks for (it has at least one argument) and returns the exit code.
int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes);

}  // namespace app
