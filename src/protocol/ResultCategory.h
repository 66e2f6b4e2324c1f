// How a SCSI command ended, in categories rather than strings: GOOD; CHECK CONDITION, split by
// the sense key into the cases a caller treats differently; or no answer of the drive at all,
// split into a timeout, a device that is gone and any other transport error. The ASPI layers'
// explanations, the program and its run log all name a command's end by these.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/AspiInterface.h"

namespace protocol {

enum class ResultCategory {
    Good,
    NotReady,               // CHECK CONDITION, sense key 2
    UnitAttention,          // sense key 6
    IllegalRequest,         // sense key 5
    MediumOrHardwareError,  // sense key 3 or 4
    AbortedCommand,         // sense key 0x0B
    OtherCheckCondition,    // CHECK CONDITION with another sense key
    TransportError,         // no answer of the drive: an adapter error, a layer that failed
    Timeout,                // the command did not end in time and was aborted
    DeviceGone,             // no device at that address (any more)
};

// Fixed (0x70, 0x71) or descriptor (0x72, 0x73) format, current or deferred; the top bit of
// byte 0 only says whether the information field is valid.
constexpr bool HoldsSense(std::span<const std::uint8_t> sense) {
    if (sense.empty()) return false;
    const std::uint8_t responseCode = sense[0] & 0x7F;
    return responseCode >= 0x70 && responseCode <= 0x73;
}

// The sense key in either format: byte 2 of fixed sense, byte 1 of descriptor sense.
constexpr std::uint8_t SenseKeyOf(std::span<const std::uint8_t> sense) {
    const std::uint8_t responseCode = sense.empty() ? 0 : sense[0] & 0x7F;
    if ((responseCode == 0x72 || responseCode == 0x73) && sense.size() > 1) return sense[1] & 0x0F;
    return sense.size() > 2 ? sense[2] & 0x0F : 0;
}

// From the request's status, host adapter status and target status, and the sense area as
// the layer wrote it for this command.
constexpr ResultCategory CategoryOf(std::uint8_t requestStatus, std::uint8_t adapterStatus, std::uint8_t targetStatus,
                                    std::span<const std::uint8_t> sense) {
    if (requestStatus == aspi::SS_COMP) return ResultCategory::Good;
    if (requestStatus == aspi::SS_NO_DEVICE || requestStatus == aspi::SS_INVALID_HA) return ResultCategory::DeviceGone;
    if (requestStatus == aspi::SS_ABORTED) return ResultCategory::Timeout;
    if (requestStatus != aspi::SS_ERR) return ResultCategory::TransportError;
    switch (adapterStatus) {
        case aspi::HASTAT_OK: break;
        case aspi::HASTAT_TIMEOUT:
        case aspi::HASTAT_COMMAND_TIMEOUT: return ResultCategory::Timeout;
        case aspi::HASTAT_SEL_TO: return ResultCategory::DeviceGone;
        default: return ResultCategory::TransportError;
    }
    if (targetStatus != aspi::STATUS_CHKCOND || !HoldsSense(sense)) return ResultCategory::TransportError;
    switch (SenseKeyOf(sense)) {
        case 0x02: return ResultCategory::NotReady;
        case 0x03:
        case 0x04: return ResultCategory::MediumOrHardwareError;
        case 0x05: return ResultCategory::IllegalRequest;
        case 0x06: return ResultCategory::UnitAttention;
        case 0x0B: return ResultCategory::AbortedCommand;
        default: return ResultCategory::OtherCheckCondition;
    }
}

constexpr bool IsCheckCondition(ResultCategory category) {
    return category != ResultCategory::Good && category != ResultCategory::TransportError &&
           category != ResultCategory::Timeout && category != ResultCategory::DeviceGone;
}

// A stable name, for logs and explanations.
constexpr const char* CategoryKey(ResultCategory category) {
    switch (category) {
        case ResultCategory::Good: return "good";
        case ResultCategory::NotReady: return "not-ready";
        case ResultCategory::UnitAttention: return "unit-attention";
        case ResultCategory::IllegalRequest: return "illegal-request";
        case ResultCategory::MediumOrHardwareError: return "medium-or-hardware-error";
        case ResultCategory::AbortedCommand: return "aborted-command";
        case ResultCategory::OtherCheckCondition: return "check-condition";
        case ResultCategory::TransportError: return "transport-error";
        case ResultCategory::Timeout: return "timeout";
        case ResultCategory::DeviceGone: return "device-gone";
    }
    return "unknown";
}

}  // namespace protocol
