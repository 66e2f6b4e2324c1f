#include "pack/ReleaseComment.h"

#include <algorithm>

#include "pack/TextFormat.h"

namespace packing {

namespace {

std::string VersionText(const package::VersionRecord& record) {
    const auto& v = record.TargetVersion;
    const auto length = static_cast<std::size_t>(std::find(v.begin(), v.end(), '\0') - v.begin());
    return std::string(v.data(), length);
}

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

std::string ReleaseComment(const PackageSummary& release, std::time_t signedAt) {
    const std::string version = VersionText(release.record);
    const auto edition = release.record.EditionLetter;
    char date[32] = {};
    std::tm utc{};
    gmtime_r(&signedAt, &utc);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return "mavrek release " + (version.empty() ? std::string("none") : Printable(version)) + " edition " +
           (edition == 0 ? std::string("none") : Printable(std::string(1, static_cast<char>(edition)))) +
           " raw sha256 " + release.rawDigest + " framed sha256 " +
           (release.frameDigest.empty() ? std::string("none") : release.frameDigest) + " signed " + date;
}

CommentDigests DigestsNamedIn(std::string_view comment) {
    CommentDigests digests;
    if (auto raw = WordAfter(comment, "raw sha256"); raw && IsLowerHex(*raw)) digests.raw = raw;
    if (auto framed = WordAfter(comment, "framed sha256"); framed && (IsLowerHex(*framed) || *framed == "none")) {
        digests.framed = framed;
    }
    return digests;
}

}  // namespace packing
