// What every ASPI layer of ours checks before it sends a command to a drive, and how long it
// lets the command take, whatever the operating system's pass-through interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "protocol/AspiInterface.h"

namespace aspi_rules {

// Most commands finish in seconds; a drive that spins up or erases a flash sector may take
// tens. Completing the image download (0xF3 0x0F 0x80 / 0x83) programs the whole flash and gets
// longer. Both stay below the program's own 200 s wait, so the layer always answers first, and
// a timeout makes the system abort the command and reset the device: it must not come early.
inline constexpr std::chrono::seconds kCommandTimeout{120};
inline constexpr std::chrono::seconds kFlashCommitTimeout{180};

std::chrono::seconds CommandTimeout(std::span<const std::uint8_t> cdb);

// Why a request cannot be sent as it is (a CDB length outside 1..16, both ways of being told of
// the completion or one without its routine or event, both directions, data without a buffer
// or without a direction, more data than the device accepts), or nothing.
std::optional<std::string> RequestProblem(const aspi::SRB_ExecSCSICmd& request, std::uint32_t maxTransfer);

}  // namespace aspi_rules
