// One device on the emulated bus: its model, plus the scenario's faults (failed commands,
// leaving the bus) and hostile replies, with the command counts they are keyed on.
#pragma once

#include <array>
#include <cstdint>

#include "emulator/DriveModel.h"

namespace emulator {

class Device {
public:
    Device(DeviceSpec spec, DriveState state) : model_(std::move(spec), std::move(state)) {}

    const DeviceSpec& Spec() const { return model_.Spec(); }
    const DriveModel& Model() const { return model_; }
    // Hands the drive's state over; the device is replaced next.
    DriveState TakeState() { return model_.TakeState(); }

    // False once the device has left the bus.
    bool Present() const { return !dropped_; }

    // Counts the command, then fails it as a fault rule says or lets the model answer and
    // lays the reply rules over the answer. After the scenario's last command the device
    // leaves the bus.
    CommandResult Execute(const CommandRequest& request);

    // Counts the command and answers true when a fault rule says it never completes; the
    // command then has no effect on the drive. False, without counting, for every other.
    bool TakeNeverCompleting(std::span<const std::uint8_t> cdb);

    std::uint32_t Count(CommandKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }

private:
    const FaultRule* FaultFor(CommandKind kind, std::uint32_t count) const;
    void ApplyReplyRules(CommandKind kind, std::uint32_t count, std::uint32_t hostLength, CommandResult& result) const;

    DriveModel model_;
    std::array<std::uint32_t, kCommandKindCount> counts_{};
    std::uint32_t commands_ = 0;
    bool dropped_ = false;
};

}  // namespace emulator
