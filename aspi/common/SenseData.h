// Sense data as the ASPI caller expects it: fixed format (response code 0x70/0x71), with the
// sense key in the low four bits of byte 2, the additional sense code in byte 12 and its
// qualifier in byte 13.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace aspi_common {

inline constexpr std::size_t kFixedSenseLength = 18;
using FixedSense = std::array<std::uint8_t, kFixedSenseLength>;

// Fixed-format sense is taken as it is (cut or zero-padded to 18 bytes); descriptor-format
// sense (0x72/0x73) is rewritten in fixed format, keeping the information, command-specific,
// sense-key-specific and stream-command fields that fit. No sense gives 18 zero bytes.
FixedSense ToFixedSense(std::span<const std::uint8_t> sense);

}  // namespace aspi_common
