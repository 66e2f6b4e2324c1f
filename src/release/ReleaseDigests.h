// The digests that name a release: SHA-256 of the raw image (up to the raw slot's last non-zero
// byte) and of the framed image (header and payload), as `mavrek-pack show` prints them and a
// signed bundle's trusted comment names them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "package/PackageLayout.h"

namespace release {

struct ReleaseDigests {
    std::size_t rawUsed = 0;
    std::string raw;
    std::string framed;  // empty when the frame does not fit its slot
};

ReleaseDigests DigestsOf(std::span<const std::uint8_t, package::kPackageSize> packageBytes);

}  // namespace release
