// The optional entry point through which our ASPI libraries take a drive for the program alone
// while its firmware is written, and give it back. The program looks it up by name; a library
// without it works all the same, with nothing taken.
#pragma once

#include <cstdint>

namespace aspi {

inline constexpr const char* kClaimDriveName = "MavrekAspiClaimDrive";

inline constexpr std::uint32_t kClaimRelease = 0;
inline constexpr std::uint32_t kClaimTake = 1;

// The drive's claim was taken (or there was nothing to take), or given back.
inline constexpr std::uint32_t kClaimDone = 0;
// The drive could not be taken; `reason` says why.
inline constexpr std::uint32_t kClaimRefused = 1;

// Takes (`claim` kClaimTake) or gives back (kClaimRelease) the drive at `adapter`, `target`
// (LUN 0). On kClaimRefused, `reason` receives why in a few words ("mounted at /media/disc",
// "in use by another program"): at most size - 1 bytes followed by a zero byte (nothing when
// size is 0 or reason is null). Giving back a drive that was not taken does nothing.
using ClaimDriveFn = std::uint32_t (*)(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                                       std::uint32_t size);

// Copies `text` into a caller's reason buffer as the entry point promises.
inline void CopyClaimReason(const char* text, std::uint32_t length, char* reason, std::uint32_t size) {
    if (reason == nullptr || size == 0) return;
    const std::uint32_t copied = length < size - 1 ? length : size - 1;
    for (std::uint32_t i = 0; i < copied; ++i) reason[i] = text[i];
    reason[copied] = '\0';
}

}  // namespace aspi
