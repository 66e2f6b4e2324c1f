// Finds the firmware package in the bytes of a built program file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pack/Result.h"

namespace packing {

// Offsets of every occurrence of `needle` in `bytes`, overlapping ones included.
std::vector<std::size_t> FindAll(std::span<const std::uint8_t> bytes, std::string_view needle);

// The file offset of the package marker. Refuses when the marker is missing, when it occurs
// more than once (the package could not be told apart from the other occurrence), or when the
// package behind it would run past the end of the file.
Result<std::size_t> LocatePackage(std::span<const std::uint8_t> file);

}  // namespace packing
