#include "update/Updater.h"

#include "drive/DriveDiscovery.h"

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
    switch (drive::RunDiscovery(transport, commands, shell, options_.layer)) {
        case drive::DiscoveryOutcome::Quit:
            QuitApplication();
            return;
        case drive::DiscoveryOutcome::Ended:
            return;
        case drive::DiscoveryOutcome::IdentityRead:
            break;
    }
    // The model family and the drive matching follow here.
}

void Updater::cbDrvChange(int index) {
    // An index that names no line (-1) or lies past the table is not taken.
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
    // The update sequence follows here.
    updateRunning_ = false;
}

void Updater::QuitApplication() {
    shell.RequestQuit();
    transport.ReleaseLibrary();
}

}  // namespace update
