// The program's start on Windows: the single-instance guard, the application window, the
// main window, the message loop, and the exception display.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "package/PackageLayout.h"
#include "update/Updater.h"

namespace app {

// Runs the program with its window and returns its exit code, which is 0 in every case.
// `tick` is the interval of the window's timer.
int RunProgram(std::span<const std::uint8_t, package::kPackageSize> packageBytes, std::chrono::milliseconds tick,
               update::UpdaterOptions options = {});

}  // namespace app
