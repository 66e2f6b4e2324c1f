/*
 * Pulls the raw and framed digests out of a trusted comment. For each label bounded by spaces it
 * takes the next space-separated word, and keeps it only when the word has a digest's form, or is
 * "none" for the framed digest.
 */
#include "release/TrustedComment.h"

#include <algorithm>

#include "release/Sha256.h"

namespace release {

namespace {

// The word after " <label> " in the comment, when there is one.
std::optional<std::string> WordAfter(std::string_view comment, std::string_view label) {
    // The spaces on both sides mean a label at the very start of the comment is not found, and
    // only its first occurrence counts.
    const std::string needle = " " + std::string(label) + " ";
    const std::size_t at = comment.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = comment.substr(at + needle.size());
    // With no later space, find gives npos and substr keeps the rest of the comment.
    return std::string(rest.substr(0, rest.find(' ')));
}

}  // namespace

CommentDigests DigestsNamedIn(std::string_view comment) {
    CommentDigests digests;
    // A missing or malformed word leaves the field empty instead of refusing the comment.
    if (auto raw = WordAfter(comment, "raw sha256"); raw && IsSha256Hex(*raw)) digests.raw = raw;
    if (auto framed = WordAfter(comment, "framed sha256"); framed && (IsSha256Hex(*framed) || *framed == "none")) {
        digests.framed = framed;
    }
    return digests;
}

}  // namespace release
