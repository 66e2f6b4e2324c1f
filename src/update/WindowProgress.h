// The window's progress bar, derived from the update's events: every position the bar takes
// during an update is decided here, from the phase, the chunk written and the restart wait.
#pragma once

#include "package/FirmwarePackage.h"
#include "platform/Shell.h"
#include "update/ModelFamily.h"
#include "update/UpdateEvents.h"

namespace update {

class WindowProgress final : public UpdateListener {
public:
    // `family` and `package` are read when a drive's chunks begin: the download procedure
    // decides where each chunk puts the bar.
    WindowProgress(platform::Shell& shell, const ModelFamily& family, const package::FirmwarePackage& package)
        : shell_(shell), family_(family), package_(package) {}

    void OnPhase(const PhaseBegins& phase) override;
    void OnChunkWritten(const ChunkWritten& chunk) override;
    void OnRestartTick(const RestartTick& tick) override;

    // Where the bar stands after chunk `chunk` (1 to count) of a raw download by `procedure`;
    // a framed download leaves the bar where it is (-1).
    static int AfterChunk(package::DownloadProcedure procedure, bool framed, std::uint32_t chunk);
    // Where the bar stands while the drive restarts after a download by `procedure` (-1: where
    // the chunks left it).
    static int WhileRestarting(package::DownloadProcedure procedure);

    static constexpr int kCommitting = 45;      // while the drive commits the image
    static constexpr int kQuickFinished = 50;   // the quick-chunk download finished
    static constexpr int kRestarted = 48;       // the ten ticks of the restart wait are over
    static constexpr int kReidentifying = 60;   // the drive answered again: the bar is full

private:
    platform::Shell& shell_;
    const ModelFamily& family_;
    const package::FirmwarePackage& package_;
    package::DownloadProcedure procedure_ = package::DownloadProcedure::SmallChunks;
    bool framed_ = false;
};

}  // namespace update
