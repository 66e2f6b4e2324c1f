// The small data disc an emulated drive can hold in its tray: 64 sectors of 2048 bytes with an
// empty ISO 9660 file system (volume "MAVREK_TEST_DISC"), one data track in one session. It
// is there so that an operating system can mount it, as it would a user's disc.
#pragma once

#include <cstdint>
#include <span>

namespace emulator {

inline constexpr std::uint32_t kDiscSectorSize = 2048;
inline constexpr std::uint32_t kDataDiscSectors = 64;

// Sector `lba` (below kDataDiscSectors) of the disc into `sector`.
void ReadDataDiscSector(std::uint32_t lba, std::span<std::uint8_t, kDiscSectorSize> sector);

}  // namespace emulator
