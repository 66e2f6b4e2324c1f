// The trusted comment of a bundle's signature: one line naming the release it carries, e.g.
// "mavrek release UB12 edition none raw sha256 <hex> framed sha256 <hex> signed 2026-12-14T03:10:00Z".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "pack/PackageSummary.h"
#include "release/TrustedComment.h"

namespace packing {

// Printable ASCII only: a version or edition byte outside it is written as \xNN.
std::string ReleaseComment(const PackageSummary& release, std::time_t signedAt);

}  // namespace packing
