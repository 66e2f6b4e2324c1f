// What an emulated drive of a scenario keeps in a state folder after a run.
#pragma once

#include <filesystem>
#include <string>

#include "emulator/DriveState.h"
#include "emulator/ScenarioJson.h"
#include "emulator/StateStore.h"

namespace tooltest {

// The revision the drive `id` of `scenarioFile` reports when the emulator next starts from `state`.
inline std::string KeptRevision(const std::filesystem::path& scenarioFile, const std::filesystem::path& state,
                                const std::string& id) {
    for (const auto& spec : emulator::LoadScenarioFile(scenarioFile).devices) {
        if (spec.id != id) continue;
        emulator::DriveState drive = emulator::InitialDriveState(spec);
        emulator::StateStore(state).Load(id, drive);
        return drive.revision;
    }
    return "no such drive";
}

}  // namespace tooltest
