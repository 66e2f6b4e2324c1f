#include "update/Updater.h"

#include "drive/DriveDiscovery.h"
#include "drive/Messages.h"
#include "messages/MessageTable.h"
#include "package/TargetValues.h"
#include "update/DriveMatching.h"
#include "update/UpdateSequence.h"

namespace update {

Updater::Updater(platform::Shell& shellRef, std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                 UpdaterOptions options)
    : shell(shellRef),
      package(packageBytes),
      transport(shellRef, options.transport),
      commands(transport),
      events(listeners_),
      options_(std::move(options)) {
    for (UpdateListener* listener : options_.listeners) listeners_.Add(listener);
    listeners_.Add(&windowProgress_);
}

std::string Updater::VersionFieldText() const { return package::TargetVersionText(package.Record().TargetVersion); }

Preparation Updater::PrepareAtStartup() {
    const Preparation result = Prepare();
    events.OnPreparation(result);
    return result;
}

std::optional<Preparation> Updater::Discover(drive::DriveIdentityReply& identity) {
    // Each drive's line goes into the list as soon as it has answered, before the next is asked.
    const auto driveFound = [this](std::uint8_t index, const drive::InquiryReply* reply) {
        const std::uint32_t entry = transport.DriveTable[index];
        DriveFound found{index, static_cast<int>(entry >> 8 & 0xFF), static_cast<int>(entry & 0xFF),
                         reply != nullptr ? reply->ListText() : drive::kUnansweredDriveLine};
        found_[index] = {index, found.adapter, found.target, found.inquiry, reply != nullptr ? reply->Revision() : ""};
        events.OnDriveFound(found);
        shell.AddDriveLine(found.inquiry);
    };
    const drive::DriveListing listing = drive::ListDrives(transport, commands, options_.layer, driveFound);
    switch (listing.result) {
        case drive::ListingResult::LayerNotLoaded:
            shell.ShowMessage(messages::BoxOf(messages::Message::InitAspiFailed));
            return Preparation::AspiUnavailable;
        case drive::ListingResult::NoDevice:
            // The window shows "Can't recognize device!": no list, no buttons.
            transport.CurrentDrive = 0;
            shell.SelectDriveLine(0);
            shell.SetDriveListVisible(false);
            shell.SetControlsVisible(false);
            return Preparation::NoDevice;
        case drive::ListingResult::DrivesListed: break;
    }

    shell.SelectDriveLine(listing.defaultDrive);
    transport.CurrentDrive = static_cast<std::uint8_t>(shell.SelectedDriveLine());
    shell.SetControlsVisible(true);

    // A check flashes nothing, so it has nothing to ask the administrator.
    if (!options_.checkOnly &&
        shell.ShowMessage(messages::BoxOf(messages::Message::AdministratorPrompt)) == platform::MessageAnswer::No) {
        QuitApplication();
        return Preparation::AdministratorDeclined;
    }

    const std::optional<drive::DriveIdentityReply> read = drive::ReadDefaultIdentity(commands, transport.CurrentDrive);
    if (!read) {
        shell.ShowMessage(messages::BoxOf(messages::Message::VendorCommandsUnsupported));
        return Preparation::VendorCommandsUnsupported;
    }
    identity = *read;
    return std::nullopt;
}

Preparation Updater::Prepare() {
    drive::DriveIdentityReply identity;
    if (const std::optional<Preparation> ended = Discover(identity)) return *ended;
    // The default drive is the one discovery left current.
    switch (ChooseModelFamily(family, package, identity, transport.CurrentDrive, commands, shell)) {
        case FamilyOutcome::Refused:
            QuitApplication();
            return Preparation::FirmwareIncompatible;
        case FamilyOutcome::Unsupported: return Preparation::ModelUnsupported;
        case FamilyOutcome::Chosen: break;
    }
    const bool matched = MatchDrives(matches, family, package, transport.DriveCount, commands, shell, startupWrites_, noFit_);
    for (std::uint8_t drive = 0; drive < transport.DriveCount; ++drive) {
        if (const auto& reason = startupWrites_.InUse(drive)) events.OnDriveInUseAtStartup({drive, *reason});
    }
    return matched ? Preparation::Ready : Preparation::VendorCommandsUnsupported;
}

DriveUpdateBegins Updater::FoundDrive(std::uint8_t drive) const {
    DriveUpdateBegins begins = drive < found_.size() ? found_[drive] : DriveUpdateBegins{drive};
    if (family.FamilyLetter != 0) begins.family = std::string(1, family.FamilyLetter);
    begins.firmware = package::TargetVersionText(package.Record().TargetVersion);
    return begins;
}

void Updater::cbDrvChange(int index) {
    // During an update the drive being flashed stays the current one, whatever the user
    // picks; an index that names no line (-1) or lies past the table is never taken.
    if (updateRunning_) return;
    if (index >= 0 && index < transport.DriveCount) transport.CurrentDrive = static_cast<std::uint8_t>(index);
}

void Updater::eUpdateClick() {
    auto& clicks = package.Record().ClickCount;
    clicks = static_cast<std::uint8_t>(clicks + 1);
    if (clicks == 5 && !updateRunning_) shell.SetUpdateEnabled(true);
}

void Updater::bbFlashClick() {
    if (updateRunning_) return;  // a second update never starts while one runs
    if (options_.checkOnly) return;  // a check writes nothing, whoever presses Update
    updateRunning_ = true;
    if (options_.updateRunning) options_.updateRunning(true);
    events.OnUpdateStarted();
    RunUpdate(*this);
    if (options_.updateRunning) options_.updateRunning(false);
    // Every run has asked the program to end; the flag stays set so that nothing can start
    // another run before it does.
}

CheckEnded Updater::CheckUpdate(const PlanAnswers& answers) {
    if (!options_.checkOnly) return {};  // only a check's preparation wrote nothing
    return PlanUpdate(*this, answers);
}

void Updater::QuitApplication() {
    shell.RequestQuit();
    transport.ReleaseLibrary();
}

}  // namespace update
