// The program's logic as a user meets it, without a window: the start-up preparation, then,
// when the window would let the user, five clicks on the version field and Update.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <span>

#include "FuzzShell.h"
#include "drive/AspiLayer.h"
#include "emulator/Emulator.h"
#include "update/Updater.h"

namespace fuzzing {

// One emulator per kind of bus (`key`: a family, a model letter), started over for each input:
// a new one would fill 2 MiB of flash in fresh memory, many times the cost of the update itself.
inline emulator::Emulator& ReusedEmulator(std::size_t key, emulator::Scenario scenario) {
    static std::map<std::size_t, std::unique_ptr<emulator::Emulator>> emulators;
    auto& slot = emulators[key];
    if (!slot) {
        slot = std::make_unique<emulator::Emulator>(std::move(scenario));
    } else {
        slot->StartOver(std::move(scenario));
    }
    return *slot;
}

inline void RunStartupAndUpdate(drive::AspiLayer& layer, FuzzedDataProvider& input,
                                std::span<const std::uint8_t, package::kPackageSize> package) {
    FuzzShell shell(input);
    update::UpdaterOptions options;
    options.layer = &layer;
    // Bounded waits: a drive that never settles costs a few commands, not minutes.
    options.unitAttentionRepeats = 3;
    options.stopDiscRepeats = 3;
    options.transport.commandBound = std::chrono::milliseconds(1);
    // The ticks cost nothing here, so a drive that never answers again repeats TEST UNIT READY
    // until this bound: a millisecond of it.
    options.restartWaitBound = std::chrono::milliseconds(1);
    update::Updater updater(shell, package, options);
    shell.onWindowClose = [&updater] { updater.QuitApplication(); };

    updater.PrepareAtStartup();
    if (shell.quitRequested || !shell.controlsVisible) return;
    // The user may pick another line of the list first.
    if (input.ConsumeBool()) updater.cbDrvChange(input.ConsumeIntegralInRange<int>(-1, 8));
    for (int click = 0; click < 5; ++click) updater.eUpdateClick();
    if (shell.updateEnabled) updater.bbFlashClick();
}

}  // namespace fuzzing
