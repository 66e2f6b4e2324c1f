// The trusted comment of a bundle's signature: one line naming the release it carries, e.g.
// "mavrek release UB12 edition none raw sha256 <hex> framed sha256 <hex> signed 2026-12-14T03:10:00Z".
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "pack/PackageSummary.h"

namespace packing {

// Printable ASCII only: a version or edition byte outside it is written as \xNN.
std::string ReleaseComment(const PackageSummary& release, std::time_t signedAt);

// The image digests a trusted comment names, each only when it names it as 64 hex digits.
// A comment made by another tool may name neither.
struct CommentDigests {
    std::optional<std::string> raw;
    std::optional<std::string> framed;  // "none" when the release had no framed image
};
CommentDigests DigestsNamedIn(std::string_view comment);

}  // namespace packing
