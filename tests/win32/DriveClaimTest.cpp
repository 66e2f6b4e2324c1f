// Taking a drive for the program alone on Windows, through the layer's optional entry point:
// the disc's file system through the drive's letter, and the class driver's exclusive access
// lock on the handle that carries the commands; what refuses a drive, what is only noted, and
// that everything taken is given back.
#include <gtest/gtest.h>

#include <sstream>

#include "FakeDeviceIo.h"
#include "SptiAspi.h"
#include "protocol/AspiDriveClaim.h"

namespace {

using spti_test::FakeDeviceIo;
using spti_test::FakeDrive;
using spti_test::FakeVolume;

// The control code the fake records for the class driver's exclusive access requests;
// ExclusiveRequests filters on it.
constexpr DWORD kExclusive = sptiaspi::kIoctlCdromExclusiveAccess;

// A claim's answer: the status and the reason text the layer wrote into the caller's buffer.
struct Claimed {
    std::uint32_t status;
    std::string reason;
};

class SptiClaim : public testing::Test {
protected:
    // Every test in the fixture starts with one default fake drive in slot 0, which Claim
    // addresses as adapter 0 target 0.
    SptiClaim() { io.drives[0] = FakeDrive{}; }

    // Calls GetASPI32SupportInfo before ClaimDrive, as every test here does; the buffer is seeded
    // with "stale" so a claim that writes no reason shows up as "stale" instead of passing as an
    // empty reason.
    Claimed Claim(sptiaspi::SptiAspi& layer, std::uint32_t how = aspi::kClaimTake) {
        layer.GetASPI32SupportInfo();
        char reason[256] = "stale";
        const std::uint32_t status = layer.ClaimDrive(0, 0, how, reason, sizeof reason);
        return {status, reason};
    }

    // Handles the fake gives out for the drive in slot 0 and for a letter's volume, used to pick
    // out which handle each recorded control went to.
    static HANDLE Drive() { return FakeDeviceIo::HandleOf(0); }
    static HANDLE Volume(wchar_t letter) { return FakeDeviceIo::VolumeHandleOf(letter); }

    // Only the class driver's lock and unlock requests, in the order they were sent, whatever
    // handle they went to.
    std::vector<sptiaspi::ExclusiveRequest> ExclusiveRequests() const {
        std::vector<sptiaspi::ExclusiveRequest> requests;
        for (const auto& request : io.controls) {
            if (request.code == kExclusive) requests.push_back(request.exclusive);
        }
        return requests;
    }

    FakeDeviceIo io;
    std::ostringstream diagnostics;
};

// Takes then releases: only E:, whose device is CdRom0, is locked and dismounted before the
// drive's exclusive lock; releasing sends one unlock to each, closes the volume's handle exactly
// once and writes no diagnostics.
TEST_F(SptiClaim, ADriveWithADiscIsLockedAndDismountedThenLockedForTheProgramAndAllIsGivenBack) {
    io.volumes[L'C'] = FakeVolume{L"\\Device\\HarddiskVolume1"};
    io.volumes[L'E'] = FakeVolume{L"\\Device\\CdRom0"};
    sptiaspi::SptiAspi layer(io, diagnostics);
    const Claimed taken = Claim(layer);
    EXPECT_EQ(taken.status, aspi::kClaimDone);
    EXPECT_EQ(taken.reason, "");
    EXPECT_EQ(io.CodesTo(Volume(L'E')), (std::vector<DWORD>{FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME}));
    EXPECT_TRUE(io.CodesTo(Volume(L'C')).empty()) << "another drive's letter is never touched";
    ASSERT_EQ(ExclusiveRequests(), std::vector{sptiaspi::ExclusiveRequest::LockDevice});
    EXPECT_EQ(io.controls.back().handle, Drive()) << "the lock belongs to the handle that carries the commands";
    // The name the layer gives the driver as the lock's holder.
    EXPECT_EQ(io.controls.back().callerName, "Mavrek");

    EXPECT_EQ(Claim(layer, aspi::kClaimRelease).status, aspi::kClaimDone);
    EXPECT_EQ(ExclusiveRequests(),
              (std::vector{sptiaspi::ExclusiveRequest::LockDevice, sptiaspi::ExclusiveRequest::UnlockDevice}));
    EXPECT_EQ(io.CodesTo(Volume(L'E')),
              (std::vector<DWORD>{FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}));
    EXPECT_EQ(std::count(io.closed.begin(), io.closed.end(), Volume(L'E')), 1);
    EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
}

// A second take sends no second lock request, yet still answers done.
TEST_F(SptiClaim, TakingATakenDriveAgainTakesNothingMore) {
    sptiaspi::SptiAspi layer(io, diagnostics);
    EXPECT_EQ(Claim(layer).status, aspi::kClaimDone);
    EXPECT_EQ(Claim(layer).status, aspi::kClaimDone);
    EXPECT_EQ(ExclusiveRequests(), std::vector{sptiaspi::ExclusiveRequest::LockDevice});
}

// Destroying the layer while it holds a claim unlocks the device and the volume and closes the
// volume's handle once.
TEST_F(SptiClaim, ALayerThatGoesGivesBackWhatItHolds) {
    io.volumes[L'D'] = FakeVolume{L"\\Device\\CdRom0"};
    {
        sptiaspi::SptiAspi layer(io, diagnostics);
        EXPECT_EQ(Claim(layer).status, aspi::kClaimDone);
    }
    EXPECT_EQ(ExclusiveRequests().back(), sptiaspi::ExclusiveRequest::UnlockDevice);
    EXPECT_EQ(io.CodesTo(Volume(L'D')).back(), static_cast<DWORD>(FSCTL_UNLOCK_VOLUME));
    EXPECT_EQ(std::count(io.closed.begin(), io.closed.end(), Volume(L'D')), 1);
}

// What the system answers, and what the layer makes of it.
struct ClaimCase {
    const char* name;
    bool letter;                // the drive has the letter E:
    DWORD volumeOpenError;      // opening \\.\E:
    DWORD volumeLockError;      // locking its file system
    DWORD exclusiveError;       // the class driver's lock
    const char* heldBy;         // who the driver says holds it
    std::uint32_t status;       // what the claim answers
    const char* reason;         // refused: why
    const char* noted;          // taken: what the explanations say (empty: nothing)
    bool exclusiveAsked;        // the class driver's lock was asked for
};

// Lets gtest print a failing case by its name instead of its bytes.
void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture's fake and helpers with the parameter rows below.
class SptiClaimCase : public SptiClaim, public testing::WithParamInterface<ClaimCase> {};

TEST_P(SptiClaimCase, RefusesOnlyWhenAnotherProgramHasTheDriveAndHoldsNothingThen) {
    const ClaimCase& c = GetParam();
    // E: points at CdRom0 with the row's open and lock errors; without it the drive has no letter.
    if (c.letter) io.volumes[L'E'] = FakeVolume{L"\\Device\\CdRom0", c.volumeOpenError, c.volumeLockError};
    io.drives[0].exclusiveError = c.exclusiveError;
    io.drives[0].heldBy = c.heldBy;
    sptiaspi::SptiAspi layer(io, diagnostics);
    const Claimed claimed = Claim(layer);
    EXPECT_EQ(claimed.status, c.status);
    EXPECT_EQ(claimed.reason, c.reason);
    // The two rows refused at the volume expect the driver's lock never to be asked for, since the
    // claim stops before it.
    EXPECT_EQ(ExclusiveRequests().empty(), !c.exclusiveAsked);
    if (std::string(c.noted).empty()) {
        EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
    } else {
        EXPECT_NE(diagnostics.str().find(c.noted), std::string::npos) << diagnostics.str();
    }
    if (c.status == aspi::kClaimRefused) {
        // Nothing stays held: a volume lock taken on the way is given back and closed.
        const auto codes = io.CodesTo(Volume(L'E'));
        // An unlock is expected only if something reached the volume and its lock succeeded; a
        // failed lock leaves nothing to give back.
        if (!codes.empty() && c.volumeLockError == ERROR_SUCCESS) {
            EXPECT_EQ(codes.back(), static_cast<DWORD>(FSCTL_UNLOCK_VOLUME));
        }
        // A volume that opened must be closed exactly once even though the claim was refused.
        if (c.letter && c.volumeOpenError == ERROR_SUCCESS) {
            EXPECT_EQ(std::count(io.closed.begin(), io.closed.end(), Volume(L'E')), 1);
        }
        for (const auto request : ExclusiveRequests()) {
            EXPECT_NE(request, sptiaspi::ExclusiveRequest::UnlockDevice) << "another program's lock is not ours to end";
        }
    }
    // Holds for every row: neither taking nor refusing sends a pass-through request.
    EXPECT_TRUE(io.sent.empty()) << "claiming sends the drive no command";
}

// A refusal comes only from access denied on the volume lock or the driver's lock, or a sharing
// violation opening the volume; ERROR_NOT_READY passes silently and the other errors answer done
// with a note. The holder name "Burn\"er\n\x1b[2J!" comes back as "Burner2J", with the quote,
// control characters, bracket and exclamation mark dropped.
INSTANTIATE_TEST_SUITE_P(
    Answers, SptiClaimCase,
    testing::Values(
        ClaimCase{"NoLetter", false, 0, 0, 0, "", aspi::kClaimDone, "", "", true},
        ClaimCase{"LetterWithoutDisc", true, 0, ERROR_NOT_READY, 0, "", aspi::kClaimDone, "", "", true},
        ClaimCase{"FilesOpenOnTheDisc", true, 0, ERROR_ACCESS_DENIED, 0, "", aspi::kClaimRefused,
                  "files on the disc in E: are open in another program", "", false},
        ClaimCase{"DiscOpenedUnshared", true, ERROR_SHARING_VIOLATION, 0, 0, "", aspi::kClaimRefused,
                  "the disc in E: is open in another program", "", false},
        ClaimCase{"LockedByABurningProgram", true, 0, 0, ERROR_ACCESS_DENIED, "Disc Burner 7.1", aspi::kClaimRefused,
                  "in use by another program (\"Disc Burner 7.1\")", "", true},
        ClaimCase{"LockedByANameless", false, 0, 0, ERROR_ACCESS_DENIED, "", aspi::kClaimRefused,
                  "in use by another program", "", true},
        ClaimCase{"HolderNameWithCharactersTheDriverForbids", false, 0, 0, ERROR_ACCESS_DENIED,
                  "Burn\"er\n\x1b[2J!", aspi::kClaimRefused, "in use by another program (\"Burner2J\")", "", true},
        ClaimCase{"SystemWithoutExclusiveAccess", true, 0, 0, ERROR_INVALID_FUNCTION, "", aspi::kClaimDone, "",
                  "\\\\.\\CdRom0 cannot be locked for the program alone on this system; keep other programs away",
                  true},
        ClaimCase{"ExclusiveAccessFailsOtherwise", false, 0, 0, ERROR_GEN_FAILURE, "", aspi::kClaimDone, "",
                  "cannot be locked for the program alone (Windows error 31)", true},
        ClaimCase{"VolumeCannotBeOpened", true, ERROR_GEN_FAILURE, 0, 0, "", aspi::kClaimDone, "",
                  "the disc in E: (\\\\.\\CdRom0) cannot be opened to lock it (Windows error 31)", true},
        ClaimCase{"VolumeCannotBeLocked", true, 0, ERROR_GEN_FAILURE, 0, "", aspi::kClaimDone, "",
                  "the disc in E: (\\\\.\\CdRom0) cannot be locked (Windows error 31)", true}),
    [](const auto& info) { return std::string(info.param.name); });

// When the driver fills the whole holder field with no null, HolderName reads exactly the field's
// length and no further.
TEST(HolderName, StopsAtTheFieldsEndWhenTheDriverLeavesNoNull) {
    char reported[sptiaspi::kExclusiveCallerLength];
    std::fill(std::begin(reported), std::end(reported), 'x');
    EXPECT_EQ(sptiaspi::HolderName(reported, sizeof reported), std::string(sizeof reported, 'x'));
}

// Target 5 has no fake drive, so the claim is refused with a reason naming the adapter and target.
TEST_F(SptiClaim, NoDriveThereIsRefusedByName) {
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    char reason[128] = {};
    EXPECT_EQ(layer.ClaimDrive(0, 5, aspi::kClaimTake, reason, sizeof reason), aspi::kClaimRefused);
    EXPECT_STREQ(reason, "there is no drive at adapter 0 target 5");
}

}  // namespace
