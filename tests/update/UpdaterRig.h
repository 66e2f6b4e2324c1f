// An Updater wired to an in-process drive emulator and a scripted Shell: the program's logic
// end to end, without a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ScriptedShell.h"
#include "TestPackage.h"
#include "emulator/Emulator.h"
#include "update/Updater.h"

namespace testing_support {

class UpdaterRig {
public:
    UpdaterRig(const emulator::Scenario& scenario, const TestPackage& package, update::UpdaterOptions options = {})
        : emu(scenario, {.stateFolder = {}, .logFile = {}, .log = true}) {
        options.layer = &emu;
        updater = std::make_unique<update::Updater>(shell, package.Bytes(), options);
        shell.onWindowClose = [this] { updater->QuitApplication(); };
    }

    // The requests sent so far, one line per request: "<adapter>:<target> <CDB bytes in hex>".
    std::vector<std::string> Requests() const;
    // The vendor-unique kinds and standard commands, by name, in order, for one drive.
    std::vector<std::string> CommandNames(std::uint8_t adapter, std::uint8_t target) const;
    emulator::DriveSnapshot Drive(std::uint8_t adapter, std::uint8_t target) const {
        return *emu.Snapshot(adapter, target);
    }

    emulator::Emulator emu;
    ScriptedShell shell;
    std::unique_ptr<update::Updater> updater;
};

}  // namespace testing_support
