/*
 * Maps the update's events to progress-bar positions. OnPhase keeps the download procedure and its
 * framing when a drive's chunks begin, and the two static mappings turn each chunk and the restart
 * wait into a position; a negative position leaves the bar where it is.
 */
#include "update/WindowProgress.h"

namespace update {

using package::DownloadProcedure;

// Chunk numbers start at 1. For example, chunk 31 gives index 30, which is position 1 for
// SmallChunks, 2 for QuickChunks and 150 for BootPreserving.
int WindowProgress::AfterChunk(DownloadProcedure procedure, bool framed, std::uint32_t chunk) {
    // Positions follow the chunk's index from 0; it stays below the chunk count of a 2 MiB slot,
    // so every position fits an int.
    const auto index = static_cast<int>(chunk - 1);
    switch (procedure) {
        case DownloadProcedure::SmallChunks: return index / 30;
        case DownloadProcedure::QuickChunks: return index / 15;
        case DownloadProcedure::Committed: return 10;
        case DownloadProcedure::DiscStopping: return framed ? -1 : index * 5;
        case DownloadProcedure::BootPreserving: return index * 5;
    }
    // Reached only for a value outside the listed procedures, so the bar stays where it is.
    return -1;
}

int WindowProgress::WhileRestarting(DownloadProcedure procedure) {
    switch (procedure) {
        case DownloadProcedure::SmallChunks: return -1;
        case DownloadProcedure::QuickChunks: return kQuickFinished;
        case DownloadProcedure::Committed:
        case DownloadProcedure::DiscStopping:
        case DownloadProcedure::BootPreserving: return kCommitting;
    }
    return -1;
}

void WindowProgress::OnPhase(const PhaseBegins& phase) {
    switch (phase.phase) {
        case Phase::Chunks:
            // Without a family row the previous drive's procedure stays, or SmallChunks before any
            // drive.
            if (family_.row != nullptr) procedure_ = family_.row->procedure;
            framed_ = procedure_ == DownloadProcedure::DiscStopping &&
                      package_.Record().ImageMode == package::kImageModeFramed;
            shell_.PrepareProgress();
            return;
        case Phase::Commit: shell_.SetProgressPosition(kCommitting); return;
        case Phase::RestartWait:
            // SmallChunks gives -1, so the bar stays where its last chunk left it.
            if (const int position = WhileRestarting(procedure_); position >= 0) shell_.SetProgressPosition(position);
            return;
        case Phase::Reidentification: shell_.SetProgressPosition(kReidentifying); return;
        case Phase::Checks:
        case Phase::BootAreaRead:
        case Phase::Finish: return;
    }
}

void WindowProgress::OnChunkWritten(const ChunkWritten& chunk) {
    if (const int position = AfterChunk(procedure_, framed_, chunk.chunk); position >= 0) {
        shell_.SetProgressPosition(position);
    }
}

void WindowProgress::OnRestartTick(const RestartTick& tick) {
    // Only the last tick of the wait moves the bar.
    if (tick.tick == tick.ticks) shell_.SetProgressPosition(kRestarted);
}

}  // namespace update
