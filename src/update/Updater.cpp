#include "update/Updater.h"

#include "drive/DriveDiscovery.h"
#include "drive/Messages.h"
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

Preparation Updater::Prepare() {
    const auto driveFound = [this](std::uint8_t index, const drive::InquiryReply* reply) {
        const std::uint32_t entry = transport.DriveTable[index];
        DriveFound found{index, static_cast<int>(entry >> 8 & 0xFF), static_cast<int>(entry & 0xFF),
                         reply != nullptr ? reply->ListText() : drive::kUnansweredDriveLine};
        found_[index] = {index, found.adapter, found.target, found.inquiry, reply != nullptr ? reply->Revision() : ""};
        events.OnDriveFound(found);
    };
    drive::DriveIdentityReply identity;
    switch (drive::RunDiscovery(transport, commands, shell, options_.layer, identity, driveFound)) {
        case drive::DiscoveryOutcome::Quit:
            QuitApplication();
            return Preparation::AdministratorDeclined;
        case drive::DiscoveryOutcome::AspiUnavailable: return Preparation::AspiUnavailable;
        case drive::DiscoveryOutcome::NoDevice: return Preparation::NoDevice;
        case drive::DiscoveryOutcome::VendorUnsupported: return Preparation::VendorCommandsUnsupported;
        case drive::DiscoveryOutcome::IdentityRead: break;
    }
    // The default drive is the one discovery left current.
    switch (ChooseModelFamily(family, package, identity, transport.CurrentDrive, commands, shell)) {
        case FamilyOutcome::Refused:
            QuitApplication();
            return Preparation::FirmwareIncompatible;
        case FamilyOutcome::Unsupported: return Preparation::ModelUnsupported;
        case FamilyOutcome::Chosen: break;
    }
    const bool matched = MatchDrives(matches, family, package, transport.DriveCount, commands, shell, startupWrites_);
    for (std::uint8_t drive = 0; drive < transport.DriveCount; ++drive) {
        if (const auto& reason = startupWrites_.InUse(drive)) events.OnDriveInUseAtStartup({drive, *reason});
    }
    return matched ? Preparation::Ready : Preparation::VendorCommandsUnsupported;
}

DriveUpdateBegins Updater::FoundDrive(std::uint8_t drive) const {
    if (drive >= found_.size()) return {drive};
    return found_[drive];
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
    updateRunning_ = true;
    if (options_.updateRunning) options_.updateRunning(true);
    events.OnUpdateStarted();
    RunUpdate(*this);
    if (options_.updateRunning) options_.updateRunning(false);
    // Every run has asked the program to end; the flag stays set so that nothing can start
    // another run before it does.
}

void Updater::QuitApplication() {
    shell.RequestQuit();
    transport.ReleaseLibrary();
}

}  // namespace update
