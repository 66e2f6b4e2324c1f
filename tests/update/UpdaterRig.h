// An Updater wired to an in-process drive emulator and a scripted Shell: the program's logic
// end to end, without a window.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ScriptedShell.h"
#include "drive/Messages.h"
#include "messages/Texts.h"
#include "TestPackage.h"
#include "emulator/Emulator.h"
#include "power/SleepHold.h"
#include "update/Updater.h"

namespace testing_support {

// One drive at 0:3 of the model family that `target` (a target version) names, reporting the
// family's letter and "B10", with `flashSize` bytes of flash.
inline emulator::Scenario OneFamilyDrive(std::string_view target, std::uint32_t flashSize) {
    const char letter = target[0];
    emulator::ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 3, static_cast<std::uint8_t>(letter)).Revision(std::string(1, letter) + "B10").FlashSize(flashSize);
    return b.Build();
}

// A sleep hold for the update to take: `held` reads true from when it is taken until it is let go.
class FlagHold final : public power::Inhibition {
public:
    explicit FlagHold(bool& held) : held_(held) { held_ = true; }
    ~FlagHold() override { held_ = false; }
    FlagHold(const FlagHold&) = delete;
    FlagHold& operator=(const FlagHold&) = delete;

private:
    bool& held_;
};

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
    // The start-up with the administrator question answered Yes, then Update, whose last box
    // is expected to be `lastBox`, answered `answer`.
    void PrepareAndUpdate(const char* lastBox, platform::MessageAnswer answer = platform::MessageAnswer::Ok) {
        shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
        updater->PrepareAtStartup();
        shell.Expect(lastBox, answer);
        updater->bbFlashClick();
    }

    emulator::Emulator emu;
    ScriptedShell shell;
    std::unique_ptr<update::Updater> updater;
};

}  // namespace testing_support
