/*
 * Builds the one-line signed comment that names a release from its summary: the version and
 * edition passed through Printable, both image digests, and the signing time in UTC.
 */
#include "pack/ReleaseComment.h"

#include <algorithm>

#include "release/TextFormat.h"

namespace packing {

namespace {

// Takes the version up to its first NUL, or the whole array when it holds none.
std::string VersionText(const package::VersionRecord& record) {
    const auto& v = record.TargetVersion;
    const auto length = static_cast<std::size_t>(std::find(v.begin(), v.end(), '\0') - v.begin());
    return std::string(v.data(), length);
}

}  // namespace

std::string ReleaseComment(const PackageSummary& release, std::time_t signedAt) {
    const std::string version = VersionText(release.record);
    const auto edition = release.record.EditionLetter;
    char date[32] = {};
    // gmtime_r and a fixed format keep the time independent of the local time zone; the formatted
    // text is 20 characters, well within the 32-byte buffer.
    std::tm utc{};
    gmtime_r(&signedAt, &utc);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    // An empty version, a zero edition and an empty frame digest are each written as none.
    return "mavrek release " + (version.empty() ? std::string("none") : Printable(version)) + " edition " +
           (edition == 0 ? std::string("none") : Printable(std::string(1, static_cast<char>(edition)))) +
           " raw sha256 " + release.rawDigest + " framed sha256 " +
           (release.frameDigest.empty() ? std::string("none") : release.frameDigest) + " signed " + date;
}

}  // namespace packing
