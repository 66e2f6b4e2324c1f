// mavrek: flashes the firmware it carries into the optical drives it fits. Without arguments it
// opens its window; with arguments it works from the console (--headless, --history, ...).
#include <chrono>
#include <exception>
#include <iostream>
#include <utility>

#include "app/terminal/CommandLine.h"
#include "app/win32/HeadlessStart.h"
#include "app/win32/MainProgram.h"
#include "app/win32/TForm1.h"
#include "package/EmbeddedPackage.h"
#include "power/SystemPower.h"
#include "power/SystemSleep.h"

// The end-to-end tests build this program a second time with a short tick.
#ifdef MAVREK_TICK_MS
constexpr std::chrono::milliseconds kTick{MAVREK_TICK_MS};
#else
constexpr std::chrono::milliseconds kTick = app::TForm1::kTick;
#endif

int main(int argc, char* argv[]) {
    if (argc > 1) {
        try {
            return app::RunFromCommandLine(argc, argv, package::EmbeddedPackageBytes());
        } catch (const std::exception& error) {
            std::cerr << "mavrek: " << error.what() << "\n";
            return terminal::kExitNothingUpdated;
        }
    }
    update::UpdaterOptions options;
    if (!power::PowerCheckSwitchedOff()) options.readPower = power::ReadSystemPower;
    // The window adds its shutdown block reason to the system's hold.
    options.holdOffSleep = power::HoldOffSystemSleep;
    return app::RunProgram(package::EmbeddedPackageBytes(), kTick, std::move(options));
}
