// What the trusted comment of a bundle's signature says about the release it signs. The
// packing tool writes "mavrek release UB12 edition none raw sha256 <hex> framed sha256 <hex>
// signed <date>"; a comment written by another tool may say none of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace release {

// The image digests a trusted comment names, each only when it names it as 64 hex digits.
// A comment made by another tool may name neither.
struct CommentDigests {
    std::optional<std::string> raw;
    std::optional<std::string> framed;  // "none" when the frame did not fit its slot (an empty slot is hashed)
};
CommentDigests DigestsNamedIn(std::string_view comment);

}  // namespace release
