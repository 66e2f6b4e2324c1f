// The record of the requests an emulator executed, for tests to compare: one entry per
// SC_EXEC_SCSI_CMD request, with a digest of the data that moved.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "emulator/Scenario.h"

namespace emulator {

struct LogEntry {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::array<std::uint8_t, 12> cdb{};
    std::uint8_t direction = 0;       // SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT)
    std::uint32_t transferLength = 0; // SRB_BufLen
    std::uint32_t moved = 0;          // bytes that went to or came from the host's buffer
    std::uint8_t status = 0;          // the final SRB_Status
    std::optional<Sense> sense;       // with CHECK CONDITION
    std::uint64_t digest = 0;         // 64-bit FNV-1a of the bytes moved
    bool reached = true;              // false: refused, or aborted, before the drive saw it
};

inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;

// 64-bit FNV-1a, continuing from `hash`.
std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnvOffsetBasis);

// One JSON object on one line (no newline):
// {"adapter":0,"target":1,"cdb":"12 00 00 00 24 00 00 00 00 00 00 00","direction":"in",
//  "length":36,"moved":36,"status":1,"digest":"0123456789ABCDEF"} plus "sense":"05 24 00"
// after CHECK CONDITION.
std::string FormatLogLine(const LogEntry& entry);

}  // namespace emulator
