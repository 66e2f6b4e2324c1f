// mavrek-usb-drive: the drive emulator's drives as USB mass-storage devices that a Linux
// kernel carries through usb-storage, sr and sg. Each drive is a FunctionFS function of a
// configfs gadget already set up (and its FunctionFS mounted); the program writes the
// descriptors, binds the gadgets to their controllers and answers until it is told to stop.
//
//   mavrek-usb-drive --scenario FILE [--state DIR] [--log FILE] [--requests FILE]
//                    --drive ADAPTER:TARGET=FUNCTIONFS_DIR,GADGET_DIR,CONTROLLER ...
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/ToolCommandLine.h"
#include "emulator/Emulator.h"
#include "emulator/ScenarioJson.h"
#include "emulator/StateStore.h"
#include "usb/CommandRunner.h"
#include "usb/ReceivedLog.h"
#include "usb/UsbFunction.h"

namespace {

// Printed alone for --help, and after every usage error message.
constexpr const char* kUsage =
    "usage: mavrek-usb-drive --scenario FILE [--state DIR] [--log FILE] [--requests FILE]\n"
    "                        --drive ADAPTER:TARGET=FUNCTIONFS_DIR,GADGET_DIR,CONTROLLER ...\n"
    "  --scenario  the emulator's scenario (JSON)\n"
    "  --state     where drives with an id keep their state (default: nothing is kept)\n"
    "  --log       every command received and every bus event, one JSON line each\n"
    "  --requests  the emulator's request log (JSON lines)\n"
    "  --drive     serves the scenario's drive at ADAPTER:TARGET on that FunctionFS mount,\n"
    "              bound to CONTROLLER through the configfs gadget folder\n";

// One parsed --drive value: the scenario address to serve and the USB port that serves it.
struct DriveArgument {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    usbdrive::UsbPort port;
};

std::optional<DriveArgument> ParseDrive(const std::string& text) {
    unsigned adapter = 0, target = 0;
    int consumed = 0;
    // %n stores how many characters were matched up to and past '=' and is not counted in the
    // return value, so consumed stays 0 when the '=' is missing; values above 255 do not fit the
    // 8-bit adapter and target.
    if (std::sscanf(text.c_str(), "%u:%u=%n", &adapter, &target, &consumed) != 2 || consumed == 0 || adapter > 255 ||
        target > 255) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::string rest = text.substr(static_cast<std::size_t>(consumed));
    // Splits the rest at every comma; exactly three non-empty parts are required, so a path
    // containing a comma cannot be given.
    for (std::size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
        parts.push_back(rest.substr(0, comma));
    }
    parts.push_back(rest);
    if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[2].empty()) return std::nullopt;
    DriveArgument drive;
    drive.adapter = static_cast<std::uint8_t>(adapter);
    drive.target = static_cast<std::uint8_t>(target);
    // The name is rebuilt from the numbers, so "00:3=a,b,c" is logged as drive "0:3";
    // "0:1=/mnt/ffs,/cfg/g1,udc.0" gives adapter 0, target 1, FunctionFS /mnt/ffs, gadget /cfg/g1
    // and controller udc.0.
    drive.port = {std::to_string(adapter) + ":" + std::to_string(target), parts[0], parts[1], parts[2]};
    return drive;
}

int Usage(const std::string& message) {
    std::cerr << "mavrek-usb-drive: " << message << "\n" << kUsage;
    // Exit status 2 marks a command-line error, apart from 1 for a failure while starting the
    // drives.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    cli::ToolCommandLine line("mavrek-usb-drive");
    const CLI::Option* help = line.Flag("--help");
    const CLI::Option* scenarioOption = line.Valued("--scenario");
    const CLI::Option* stateOption = line.Valued("--state");
    const CLI::Option* logOption = line.Valued("--log");
    const CLI::Option* requestsOption = line.Valued("--requests");
    // Each --drive is one more drive.
    const CLI::Option* driveOption = line.Valued("--drive");
    // The parse failure reason names the option that was left without a value.
    if (const auto parsed = line.Parse(args); !parsed) return Usage(parsed.reason() + " needs a value");
    if (help->count() > 0) {
        std::cout << kUsage;
        return 0;
    }
    const std::vector<std::string> unknown = line.Unknown();
    if (!unknown.empty()) return Usage("unknown argument " + unknown.front());
    // Last takes the final value when an option is repeated; an absent one becomes an empty path,
    // which ReceivedLog treats as no log.
    const std::filesystem::path scenarioPath = cli::ToolCommandLine::Last(scenarioOption).value_or(""),
                                statePath = cli::ToolCommandLine::Last(stateOption).value_or(""),
                                logPath = cli::ToolCommandLine::Last(logOption).value_or(""),
                                requestsPath = cli::ToolCommandLine::Last(requestsOption).value_or("");
    std::vector<DriveArgument> drives;
    for (const std::string& value : driveOption->results()) {
        const auto drive = ParseDrive(value);
        if (!drive) return Usage("cannot read --drive " + value);
        drives.push_back(*drive);
    }
    // Checked after every --drive is parsed, so a malformed drive value is reported first.
    if (scenarioPath.empty() || drives.empty()) return Usage("give a scenario and at least one drive");

    // The threads inherit the blocked signals; the main thread waits for them.
    sigset_t stopSignals;
    // Blocked before any thread is created, so every thread inherits the mask and SIGTERM or
    // SIGINT stays pending for sigwait instead of ending the process by its default action.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<emulator::Emulator> emulator;
    std::vector<std::unique_ptr<usbdrive::CommandRunner>> runners;
    std::vector<std::unique_ptr<usbdrive::UsbFunction>> functions;
    // One log shared by all drives; its mutex keeps lines from different drives' threads whole.
    usbdrive::ReceivedLog log(logPath);
    try {
        emulator = std::make_unique<emulator::Emulator>(emulator::LoadScenarioFile(scenarioPath),
                                                        emulator::EmulatorOptions{statePath, requestsPath, true});
        // Every function is started before any is connected; a scenario without the named drive
        // throws from CommandRunner and ends the program with status 1.
        for (const auto& drive : drives) {
            runners.push_back(std::make_unique<usbdrive::CommandRunner>(*emulator, drive.adapter, drive.target));
            functions.push_back(std::make_unique<usbdrive::UsbFunction>(*runners.back(), drive.port, log));
            functions.back()->Start();
        }
        // Connected one at a time in --drive order, each waiting for the host to configure it.
        for (auto& function : functions) function->Connect();
    } catch (const std::exception& error) {
        std::cerr << "mavrek-usb-drive: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "mavrek-usb-drive: serving " << drives.size() << " drive(s)\n";

    int signal = 0;
    // Sleeps until SIGTERM or SIGINT arrives; which one is not used.
    sigwait(&stopSignals, &signal);
    // Every drive is unplugged before the process ends through quick_exit, which runs no
    // destructors, so the endpoint threads are never joined.
    for (auto& function : functions) function->Disconnect();
    // The logs and the drives' state are written as they change; nothing is left to save.
    std::quick_exit(0);
}
