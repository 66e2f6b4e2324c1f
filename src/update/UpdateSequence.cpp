#include "update/UpdateSequence.h"

#include <algorithm>

#include "drive/DriveDiscovery.h"
#include "package/TargetValues.h"
#include "update/DownloadImage.h"
#include "update/Updater.h"

namespace update {

namespace {

using platform::MessageAnswer;

constexpr std::uint8_t kUnitAttention = 0x06;

class UpdateRun {
public:
    explicit UpdateRun(Updater& u) : u_(u), shell_(u.shell), t_(u.transport), cmd_(u.commands) {}

    void Run() {
        shell_.SetUpdateEnabled(false);
        shell_.SetExitEnabled(false);
        shell_.HideSystemMenu();

        if (u_.matches.MatchCount == 0) {
            shell_.ShowMessage(platform::ErrorBox(kNothingMatched));
            u_.QuitApplication();
            return;
        }
        // A geometry that cannot be downloaded is refused before any drive is touched.
        if (const auto reason = CheckGeometry(u_.family, u_.package)) {
            shell_.ShowMessage(platform::ErrorBox(GeometryRefusal(*reason)));
            AbortUpdate();
            return;
        }

        const std::uint8_t updateCount = u_.matches.MatchCount;
        for (std::uint8_t i = 0; i < updateCount; ++i) {
            if (!UpdateNextDrive()) {
                AbortUpdate();
                return;
            }
        }
        shell_.ShowMessage(platform::InformationBox(kUpdateSucceeded));
        u_.QuitApplication();
    }

private:
    void AbortUpdate() {
        shell_.ShowSystemMenu();
        u_.QuitApplication();
    }

    // One drive, from taking it off the list to its new identification. False after a
    // refusal, a No or a failure, once its message has been shown.
    bool UpdateNextDrive() {
        auto& matches = u_.matches;
        const std::uint8_t drive = matches.Entries[matches.MatchCount - 1];
        --matches.MatchCount;
        shell_.SelectDriveLine(drive);
        // The drive list keeps one line per drive, so the line is the drive; every command of
        // this drive goes to it, whatever the user picks in the list meanwhile.
        t_.CurrentDrive = drive;

        if (!CheckEditionLetter()) return false;
        ReadDriveRevision();
        if (u_.family.FamilyLetter != u_.package.Targets().ModelLetter) {
            shell_.ShowMessage(platform::InformationBox(kFamilyMismatch));
            return false;
        }
        if (!ConfirmVersion()) return false;

        const DownloadContext download{u_.family, u_.package, t_, cmd_, shell_, u_.Options().stopDiscRepeats};
        if (!DownloadImage(download)) return false;
        if (!AwaitRestart()) return false;
        return RefreshDriveLine();
    }

    bool CheckEditionLetter() {
        const std::uint8_t edition = u_.package.Record().EditionLetter;
        const bool blockRead = cmd_.ReadParameterBlock(drive::kParameterBlockLength, drive::kIdentityParameterBlock);
        if (edition != 0) {
            // Only a block just read in full from this drive is written back.
            if (blockRead) {
                t_.TransferBuffer[drive::kEditionLetterInBlock] = edition;
                cmd_.WriteParameterBlock(drive::kParameterBlockLength, drive::kIdentityParameterBlock);
            }
            return true;
        }
        if (cmd_.ReadParameterBlock(drive::kParameterBlockLength, drive::kIdentityParameterBlock)) {
            const auto letter = static_cast<char>(t_.TransferBuffer[drive::kEditionLetterInBlock]);
            if (std::ranges::find(kRefusedEditionLetters, letter) != std::end(kRefusedEditionLetters)) {
                shell_.ShowMessage(platform::InformationBox(kEditionRefused));
                return false;
            }
        }
        return true;
    }

    // A failed INQUIRY keeps the revision read from an earlier drive.
    void ReadDriveRevision() {
        if (!cmd_.Inquiry(36)) return;
        u_.DriveSeriesLetter = static_cast<char>(t_.TransferBuffer[33]);
        u_.DriveVersionNumber = package::TwoDigitNumber(static_cast<char>(t_.TransferBuffer[34]),
                                                        static_cast<char>(t_.TransferBuffer[35]));
    }

    bool ConfirmVersion() {
        const auto& target = u_.package.Targets();
        if (u_.DriveSeriesLetter != target.SeriesLetter) return true;
        const char* question = nullptr;
        if (target.VersionNumber < u_.DriveVersionNumber) question = kOlderQuestion;
        if (target.VersionNumber == u_.DriveVersionNumber) question = kSameQuestion;
        return question == nullptr || shell_.ShowMessage(platform::QuestionBox(question)) != MessageAnswer::No;
    }

    // Waits for the restarted drive: ten ticks, then TEST UNIT READY again at once while it
    // reports UNIT ATTENTION, up to a bound.
    bool AwaitRestart() {
        shell_.WaitTicks(10);
        shell_.SetProgressPosition(48);
        for (int attempt = 0;; ++attempt) {
            if (cmd_.TestUnitReady() || t_.SenseCopy[2] != kUnitAttention) break;
            if (attempt + 1 >= u_.Options().unitAttentionRepeats) {
                shell_.ShowMessage(platform::ErrorBox(kDriveStayedInUnitAttention));
                return false;
            }
        }
        shell_.SetProgressPosition(60);
        return true;
    }

    bool RefreshDriveLine() {
        if (!cmd_.Inquiry(36)) {
            shell_.ShowMessage(platform::ErrorBox(kFlashMayHaveFailed));
            return false;
        }
        shell_.SetDriveLine(t_.CurrentDrive, drive::InquiryListText(t_));
        shell_.SelectDriveLine(t_.CurrentDrive);
        shell_.FocusDriveList();
        return true;
    }

    Updater& u_;
    platform::Shell& shell_;
    drive::AspiTransport& t_;
    drive::DriveCommands& cmd_;
};

}  // namespace

void RunUpdate(Updater& updater) { UpdateRun(updater).Run(); }

}  // namespace update
