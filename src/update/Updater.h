// The program's state and the operations behind the main window: the start-up preparation
// (drive discovery, model family, drive matching), the window's small handlers, and the
// update. One Updater is created with the window and lives until the program ends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "package/FirmwarePackage.h"
#include "platform/Shell.h"
#include "power/PowerState.h"
#include "power/SleepHold.h"
#include "update/DriveClaim.h"
#include "update/DriveMatching.h"
#include "update/MatchList.h"
#include "update/UpdateEvents.h"
#include "update/UpdatePlan.h"
#include "update/WindowProgress.h"
#include "update/ModelFamily.h"

namespace update {

struct UpdaterOptions {
    drive::TransportOptions transport{};
    // An in-process ASPI layer to use instead of loading the library (tests only).
    drive::AspiLayer* layer = nullptr;
    // TEST UNIT READY repeats while a restarted drive reports UNIT ATTENTION.
    int unitAttentionRepeats = 600;
    // The longest wait for one drive to answer again after its restart, from the end of the
    // ten ticks after its download. kDriveDidNotComeBack names this bound.
    std::chrono::milliseconds restartWaitBound = std::chrono::minutes(5);
    // START STOP UNIT repeats before a download while the drive refuses to stop the disc.
    int stopDiscRepeats = 600;
    // Told when the update starts (true) and when it has ended (false): the front end holds
    // off what could interrupt a flash meanwhile.
    std::function<void(bool)> updateRunning{};
    // Told before (true) and after (false) each write of the start-up preparation (an identity
    // written back), so that the front end holds off what could cut it in two meanwhile.
    std::function<void(bool)> writingAtStartup{};
    // Told of every event of the preparation and the update, in this order.
    std::vector<UpdateListener*> listeners{};
    // Reads the computer's power when Update is pressed, before any drive is touched; an
    // update on a battery too low for it is refused. Unset: no check (--ignore-power).
    std::function<power::PowerState()> readPower{};
    // Holds off the computer's sleep and shutdown from just before the first drive is touched
    // until the drives are done with (before the box that ends the run). Unset: no hold.
    std::function<power::SleepHold()> holdOffSleep{};
    // A check: the preparation asks no administrator question and writes nothing (a drive it
    // would write to is taken and given back), and Update never runs; CheckUpdate says what
    // the update would do.
    bool checkOnly = false;
};

class Updater {
public:
    Updater(platform::Shell& shell, std::span<const std::uint8_t, package::kPackageSize> packageBytes,
            UpdaterOptions options = {});
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The version field's text: the target version up to its zero, upper-cased.
    std::string VersionFieldText() const;

    // Drive discovery, model family and drive matching, in that order; each may end the
    // preparation early, leaving the window in the state its step describes.
    Preparation PrepareAtStartup();

    // The drive list's change handler: the user picked line `index`.
    void cbDrvChange(int index);
    // The version field's click handler: counts clicks; the fifth enables Update.
    void eUpdateClick();
    // The Update button's click handler: the whole update; every run ends the program.
    void bbFlashClick();
    // Asks the application to end and releases the ASPI library (once, however often called).
    void QuitApplication();
    // A check only (UpdaterOptions::checkOnly), after a preparation that ended Ready: what the
    // update would do to each drive, told to the listeners, without writing to any drive.
    CheckEnded CheckUpdate(const PlanAnswers& answers);

    bool UpdateRunning() const { return updateRunning_; }

    platform::Shell& shell;
    package::FirmwarePackage package;
    drive::AspiTransport transport;
    drive::DriveCommands commands;
    ModelFamily family;
    MatchList matches;
    // Where the preparation and the update report what happens.
    UpdateListener& events;
    // The drive revision last read during an update (kept from drive to drive).
    char DriveSeriesLetter = 0;
    std::uint8_t DriveVersionNumber = 0;
    bool DriveVersionIsDecimal = true;  // the two characters DriveVersionNumber was taken from are digits

    const UpdaterOptions& Options() const { return options_; }
    // Room for a drive's own first bytes while the boot-preserving download gives them back.
    std::span<std::uint8_t> BootArea() { return bootArea_; }
    // The drive as discovery found it: its adapter and target, list line and revision.
    DriveUpdateBegins FoundDrive(std::uint8_t drive) const;
    // Why the drive could not be taken for a write at start-up (it got none); nothing when it
    // could, or needed none.
    const std::optional<std::string>& InUseAtStartup(std::uint8_t drive) const { return startupWrites_.InUse(drive); }
    // A check: whether the preparation would have written the image's identity into the drive.
    bool WouldWriteIdentity(std::uint8_t drive) const { return startupWrites_.WouldWrite(drive); }
    // Why a drive is not among the matches (for a drive that is, the entry means nothing).
    NoFit NoFitReason(std::uint8_t drive) const { return drive < noFit_.size() ? noFit_[drive] : NoFit::NotLooked; }

private:
    Preparation Prepare();
    // Discovery with its window state, boxes and administrator question: nothing when the
    // default drive's identity was read into `identity`, else how the preparation ends.
    std::optional<Preparation> Discover(drive::DriveIdentityReply& identity);

    UpdaterOptions options_;
    StartupWrites startupWrites_{transport, options_.writingAtStartup, options_.checkOnly};
    NoFitReasons noFit_{};
    UpdateListeners listeners_;
    WindowProgress windowProgress_{shell, family, package};  // heard last: the bar follows the events
    std::array<DriveUpdateBegins, drive::kMaxDrives> found_{};  // each drive as discovery found it
    std::array<std::uint8_t, commandset::kMaxImageCommandLength + 1> bootArea_{};
    bool updateRunning_ = false;
};

}  // namespace update
