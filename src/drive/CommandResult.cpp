#include "drive/CommandResult.h"

#include "protocol/AspiInterface.h"

namespace drive {

namespace {

// Fixed (0x70, 0x71) or descriptor (0x72, 0x73) format, current or deferred; the top bit of
// byte 0 only says whether the information field is valid.
bool HoldsSense(std::span<const std::uint8_t> sense) {
    if (sense.empty()) return false;
    const std::uint8_t responseCode = sense[0] & 0x7F;
    return responseCode >= 0x70 && responseCode <= 0x73;
}

}  // namespace

CommandResult ClassifyCommand(std::uint8_t requestStatus, std::uint8_t adapterStatus, std::uint8_t targetStatus,
                              std::span<const std::uint8_t> sense) {
    if (requestStatus == aspi::SS_COMP) return CommandResult::Good;
    const bool driveAnswered = requestStatus == aspi::SS_ERR && adapterStatus == aspi::HASTAT_OK &&
                               targetStatus == aspi::STATUS_CHKCOND;
    return driveAnswered && HoldsSense(sense) ? CommandResult::CheckCondition : CommandResult::TransportFailure;
}

}  // namespace drive
