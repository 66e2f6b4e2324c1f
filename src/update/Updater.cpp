#include "update/Updater.h"

#include "drive/DriveDiscovery.h"
#include "update/DriveMatching.h"
#include "update/UpdateSequence.h"

namespace update {

Updater::Updater(platform::Shell& shellRef, std::span<const std::uint8_t, package::kPackageSize> packageBytes,
                 UpdaterOptions options)
    : shell(shellRef),
      package(packageBytes),
      transport(shellRef, options.transport),
      commands(transport, shellRef),
      options_(std::move(options)) {}

std::string Updater::VersionFieldText() const { return package::TargetVersionText(package.Record().TargetVersion); }

void Updater::PrepareAtStartup() {
    drive::DriveIdentityReply identity;
    switch (drive::RunDiscovery(transport, commands, shell, options_.layer, identity)) {
        case drive::DiscoveryOutcome::Quit:
            QuitApplication();
            return;
        case drive::DiscoveryOutcome::Ended:
            return;
        case drive::DiscoveryOutcome::IdentityRead:
            break;
    }
    // The default drive is the one discovery left current.
    switch (ChooseModelFamily(family, package, identity, transport.CurrentDrive, commands, shell)) {
        case FamilyOutcome::Refused:
            QuitApplication();
            return;
        case FamilyOutcome::Unsupported:
            return;
        case FamilyOutcome::Chosen:
            break;
    }
    MatchDrives(matches, family, package, transport.DriveCount, commands, shell);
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
