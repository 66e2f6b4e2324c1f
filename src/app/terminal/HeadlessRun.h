// The headless mode: the same logic as the window, driven from a terminal. It runs the start-up
// preparation, presses Update when the preparation leaves it enabled, records the run, and
// turns what happened into the exit code.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <span>
#include <string>

#include "app/terminal/CommandLine.h"
#include "app/terminal/ReleaseBundle.h"
#include "package/PackageLayout.h"
#include "power/SystemPower.h"
#include "power/SystemSleep.h"
#include "runlog/RunRecorder.h"
#include "update/Updater.h"

namespace terminal {

// The two outputs of a headless run: the lines for people (standard error) and the --json events
// (standard output).
enum class Output { Terminal, Json };

struct HeadlessSetup {
    // Where every line goes (standard error), and whether it is a terminal.
    std::ostream* out = nullptr;
    bool outIsTerminal = false;
    // Where --json writes the events (standard output); nullptr: nowhere.
    std::ostream* json = nullptr;
    std::chrono::milliseconds tick{1000};
    // The folder of the run logs and the history; empty: no state folder known.
    std::filesystem::path stateFolder;
    update::UpdaterOptions updater;
    // Reads the computer's power before the update (unless --ignore-power).
    std::function<power::PowerState()> readPower = power::ReadSystemPower;
    // Holds off sleep and shutdown while the drives are flashed.
    std::function<power::SleepHold()> holdOffSleep = power::HoldOffSystemSleep;
    std::function<void()> pumpEvents;
    // Told when the update starts (true) and when it has ended (false).
    std::function<void(bool)> updateRunning;
    // Whether the reader of an output has gone, found without writing to it (checked just
    // before Update); unset: a lost output is found only when a write to it fails.
    std::function<bool(Output)> outputReaderGone;
    // Told the run's start stamp, which names its attempts in the history.
    std::function<void(const std::string&)> runStarted;
    // The --release bundle as checked (the package given is its release); nullptr: the
    // program's own release. A refused bundle ends the run before any drive is touched.
    const CheckedBundle* bundle = nullptr;
};

int RunHeadless(const CommandLine& commandLine, std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                HeadlessSetup setup);

// What a headless run ends with.
int ExitCodeOf(const runlog::UpdateTally& tally);

}  // namespace terminal
