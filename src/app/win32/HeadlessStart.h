// The program started with arguments on Windows: the command line's answers that need no drive,
// and the headless update, in the console of whoever started it.
#pragma once

#include <cstdint>
#include <span>

#include "package/PackageLayout.h"

namespace app {

// Runs what the command line asks for (it has at least one argument) and returns the exit code.
int RunFromCommandLine(int argc, char* argv[], std::span<const std::uint8_t, package::kPackageSize> packageBytes);

}  // namespace app
