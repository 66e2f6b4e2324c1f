#include "release/TrustedComment.h"

#include <algorithm>

namespace release {

namespace {

bool IsLowerHex(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The word after " <label> " in the comment, when there is one.
std::optional<std::string> WordAfter(std::string_view comment, std::string_view label) {
    const std::string needle = " " + std::string(label) + " ";
    const std::size_t at = comment.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = comment.substr(at + needle.size());
    return std::string(rest.substr(0, rest.find(' ')));
}

}  // namespace

CommentDigests DigestsNamedIn(std::string_view comment) {
    CommentDigests digests;
    if (auto raw = WordAfter(comment, "raw sha256"); raw && IsLowerHex(*raw)) digests.raw = raw;
    if (auto framed = WordAfter(comment, "framed sha256"); framed && (IsLowerHex(*framed) || *framed == "none")) {
        digests.framed = framed;
    }
    return digests;
}

}  // namespace release
