// The firmware package in this program's own initialised data.
#pragma once

#include <cstdint>
#include <span>

#include "package/PackageLayout.h"

namespace package {

// The package bytes, from the marker on. The packing tool rewrites them in the program file
// after the build, so they are read through a pointer the compiler cannot see through.
std::span<const std::uint8_t, kPackageSize> EmbeddedPackageBytes();

}  // namespace package
