/*
 * Takes a drive for the program alone for as long as a DriveClaim object lives, and sends the
 * start-up writes through such a claim. StartupWrites records per drive either why the claim
 * failed or, in a check, that a write would have gone out.
 */
#include "update/DriveClaim.h"

#include <tuple>

namespace update {

// taken_ is declared after transport_ and drive_, so both are set before the claim is made here.
DriveClaim::DriveClaim(drive::AspiTransport& transport, std::uint8_t drive)
    : transport_(transport), drive_(drive), taken_(transport_.ClaimDrive(drive_, true)) {}

DriveClaim::~DriveClaim() {
    // What is given back cannot fail in a way the user could act on.
    if (taken_) std::ignore = transport_.ClaimDrive(drive_, false);
}

StartupWrites::StartupWrites(drive::AspiTransport& transport, std::function<void(bool)> writing, bool planOnly)
    : transport_(transport), writing_(std::move(writing)), planOnly_(planOnly) {}

bool StartupWrites::Write(std::uint8_t drive, const std::function<void()>& write) {
    // A drive past the table's end gets neither a claim nor a recorded reason.
    if (drive >= inUse_.size()) return false;
    const DriveClaim claim(transport_, drive);
    if (!claim.Taken()) {
        inUse_[drive] = claim.Taken().reason();
        return false;
    }
    // In a check the drive is still taken; it is given back when claim goes out of scope.
    if (planOnly_) {
        planned_[drive] = true;
        return false;
    }
    if (writing_) writing_(true);
    // lowered is built after claim, so it is destroyed first: writing(false) is sent, even if
    // write throws, before the drive is given back.
    struct Lowered {
        const std::function<void(bool)>& writing;
        ~Lowered() {
            if (writing) writing(false);
        }
    } lowered{writing_};
    write();
    return true;
}

const std::optional<std::string>& StartupWrites::InUse(std::uint8_t drive) const {
    // An index past the table's end gets this empty reason instead of an out-of-range read.
    static const std::optional<std::string> kNone;
    return drive < inUse_.size() ? inUse_[drive] : kNone;
}

}  // namespace update
