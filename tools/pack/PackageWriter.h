// Puts a firmware release into the bytes of a package.
#pragma once

#include <cstdint>
#include <span>

#include "pack/FirmwareRelease.h"
#include "package/PackageLayout.h"

namespace packing {

// Fills both image slots (each image from the slot's start, the rest of the slot zero) and
// sets the record's target version, edition letter and force flag. Every other record field
// keeps the value the build gave it. `release` must have passed CheckRelease.
void WriteRelease(std::span<std::uint8_t, package::kPackageSize> package, const FirmwareRelease& release);

}  // namespace packing
