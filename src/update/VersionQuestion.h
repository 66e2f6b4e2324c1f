// The question the update asks before it flashes a drive that already has a release of this
// series: the same version, or a newer one. Shared by the update and the check, so that the
// check's decisions are the update's.
#pragma once

#include <cstdint>
#include <optional>

#include "drive/Replies.h"
#include "messages/MessageTable.h"
#include "package/TargetValues.h"

namespace update {

// The drive's revision as the update reads it from INQUIRY.
struct DriveRevision {
    char seriesLetter = 0;
    std::uint8_t versionNumber = 0;
    bool versionIsDecimal = true;  // both version characters are digits
};

// The revision as INQUIRY reports it.
inline DriveRevision RevisionOf(const drive::InquiryReply& inquiry) {
    return {inquiry.SeriesLetter(), package::TwoDigitNumber(inquiry.VersionTens(), inquiry.VersionUnits()),
            package::IsDecimalDigit(inquiry.VersionTens()) && package::IsDecimalDigit(inquiry.VersionUnits())};
}

// None when the release is newer, or when the versions cannot be compared: a drive of another
// series, or a version with other characters than two digits, gets no question.
inline std::optional<messages::Message> VersionQuestion(const package::TargetValues& target, const DriveRevision& drive) {
    if (drive.seriesLetter != target.SeriesLetter) return std::nullopt;
    if (!drive.versionIsDecimal || !target.VersionIsDecimal) return std::nullopt;
    if (target.VersionNumber < drive.versionNumber) return messages::Message::OlderQuestion;
    if (target.VersionNumber == drive.versionNumber) return messages::Message::SameQuestion;
    return std::nullopt;
}

}  // namespace update
