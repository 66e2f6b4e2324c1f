// Walks the demo update in this process: the program's own window and message loop, with the
// ASPI library loaded from this program's folder, its message boxes answered, Update pressed
// once the window offers it, and a picture of each step saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "package/PackageLayout.h"

namespace demo {

struct WalkthroughOptions {
    std::filesystem::path screenshots;  // the folder the pictures go to
    std::chrono::milliseconds tick{1000};  // the window timer's interval
    std::chrono::seconds timeout{300};     // the walk then closes every box and the window
};

struct WalkthroughResult {
    int exitCode = -1;  // the program's
    bool updatePressed = false;
    bool timedOut = false;
    std::vector<std::string> unexpectedBoxes;  // the texts of boxes a demo update does not show
    std::vector<std::string> problems;         // what went wrong, one sentence each

    bool Succeeded() const { return problems.empty(); }
};

// Runs the program's window once (a QApplication must exist). Prints each step to `out`: the
// boxes answered and the screenshots saved.
WalkthroughResult RunWalkthrough(std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                                 const WalkthroughOptions& options, std::ostream& out);

}  // namespace demo
