// What became of a command, in the categories the program decides on: the drive answered
// GOOD; the drive answered CHECK CONDITION and said why in its sense data; or no answer of
// the drive came back at all (aborted, timed out, a host adapter error, no device, a layer that
// is gone, a command never sent). Only the second carries sense data worth reading.
#pragma once

#include <cstdint>
#include <span>

namespace drive {

enum class CommandResult { Good, CheckCondition, TransportFailure };

// From the request's status, host adapter status and target status, and the sense area as
// the layer wrote it for this command.
CommandResult ClassifyCommand(std::uint8_t requestStatus, std::uint8_t adapterStatus, std::uint8_t targetStatus,
                              std::span<const std::uint8_t> sense);

}  // namespace drive
