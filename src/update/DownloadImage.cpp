#include "update/DownloadImage.h"

#include <algorithm>
#include <tuple>

namespace update {

namespace {

using package::DownloadProcedure;

// Where the progress bar goes after chunk n.
enum class ProgressRule { ThirtiethOfChunk, FifteenthOfChunk, Ten, FiveTimesChunk };

// n stays below the chunk count of a 2 MiB slot, so every position fits an int.
int ProgressAfterChunk(ProgressRule rule, std::uint32_t n) {
    const auto chunk = static_cast<int>(n);
    switch (rule) {
        case ProgressRule::ThirtiethOfChunk: return chunk / 30;
        case ProgressRule::FifteenthOfChunk: return chunk / 15;
        case ProgressRule::Ten: return 10;
        case ProgressRule::FiveTimesChunk: return chunk * 5;
    }
    return 0;
}

struct RawChunkPlan {
    const char* failureMessage;
    ProgressRule progress;
    bool pausedByteCounted;  // one tick after each chunk, chunks counted in 8 bits
};

constexpr std::uint32_t kMaxCommandLength = commandset::kMaxImageCommandLength;

void Fail(platform::Shell& shell, const char* message) { shell.ShowMessage(platform::ErrorBox(message)); }

bool SendRawChunks(const DownloadContext& c, const RawChunkPlan& plan) {
    const auto& record = c.package.Record();
    const std::uint32_t count = record.ImageSize / record.ChunkSize;

    auto sendChunk = [&](std::uint32_t n) {
        const std::uint32_t address = record.ImageStart + n * record.ChunkSize;
        const auto bytes = c.package.RawImage(address, record.ChunkSize);
        if (!bytes) {  // CheckGeometry keeps every chunk inside the slot; never send past it
            Fail(c.shell, kGeometryRefused);
            return false;
        }
        if (!c.commands.WriteImageData(c.drive, address, *bytes)) {
            Fail(c.shell, plan.failureMessage);
            return false;
        }
        c.shell.SetProgressPosition(ProgressAfterChunk(plan.progress, n));
        if (plan.pausedByteCounted) c.shell.WaitTicks(1);
        return true;
    };

    if (plan.pausedByteCounted) {
        const auto lowCount = static_cast<std::uint8_t>(count);
        for (std::uint8_t n = 0; n < lowCount; ++n) {
            if (!sendChunk(n)) return false;
        }
    } else {
        for (std::uint32_t n = 0; n < count; ++n) {
            if (!sendChunk(n)) return false;
        }
    }
    return true;
}

bool SendFramedChunks(const DownloadContext& c) {
    const auto& record = c.package.Record();
    // An odd frame also sends the byte after it, so that every chunk has an even length.
    std::uint32_t remaining = record.ImageSize + (record.ImageSize & 1u);
    std::uint32_t n = 0;
    while (remaining > 0) {
        const std::uint32_t address = record.ImageStart + n * record.ChunkSize;
        const std::uint32_t length = std::min(remaining, record.ChunkSize);
        const auto bytes = c.package.FramedImage(address, length);
        if (!bytes) {
            Fail(c.shell, kGeometryRefused);
            return false;
        }
        if (!c.commands.WriteImageData(c.drive, address, *bytes)) {
            Fail(c.shell, kChunkFailed);
            return false;
        }
        if (remaining > record.ChunkSize) {
            ++n;
            remaining -= record.ChunkSize;
        } else {
            remaining = 0;
        }
    }
    return true;
}

// Stops the disc before a download; a missing medium counts as stopped. False when the drive
// kept refusing past the bound.
bool StopDisc(const DownloadContext& c) {
    namespace sense = commandset::sense;
    // Whether the drive locks its tray does not matter to the download.
    std::ignore = c.commands.PreventMediumRemoval(c.drive);
    for (int attempt = 0; attempt < c.stopDiscRepeats; ++attempt) {
        if (c.commands.StartStopUnit(c.drive, 0, 0)) return true;
        const drive::FixedSense why = c.commands.LastSense();
        const bool notReady = why.SenseKey() == sense::kNotReady;
        if (notReady && why.Asc() == sense::kAscMediumNotPresent && why.Ascq() == 0x00) return true;
        if (notReady && why.Asc() == sense::kAscNotReady && why.Ascq() == sense::kAscqBecomingReady) c.shell.WaitTicks(1);
    }
    return false;
}

bool CommitRange(const DownloadContext& c) {
    const auto& record = c.package.Record();
    return c.commands.CommitImage(c.drive, record.ImageStart, record.ImageSize - record.ImageStart, 0);
}

bool SmallChunkProcedure(const DownloadContext& c) {
    c.shell.PrepareProgress();
    if (!SendRawChunks(c, {kChunkFailed, ProgressRule::ThirtiethOfChunk, false})) return false;
    c.shell.WaitTicks(5);
    if (!c.commands.FinishDownload(c.drive)) {
        Fail(c.shell, kFinishFailed);
        c.shell.RequestWindowClose();
        return false;
    }
    return true;
}

bool QuickChunkProcedure(const DownloadContext& c) {
    c.shell.PrepareProgress();
    if (!SendRawChunks(c, {kQuickChunkFailed, ProgressRule::FifteenthOfChunk, false})) return false;
    if (!c.commands.FinishDownload(c.drive)) {
        Fail(c.shell, kFinishFailed);
        c.shell.RequestWindowClose();
        return false;
    }
    c.shell.SetProgressPosition(50);
    return true;
}

bool CommittedProcedure(const DownloadContext& c) {
    c.shell.PrepareProgress();
    if (!SendRawChunks(c, {kChunkFailed, ProgressRule::Ten, false})) return false;
    // The drive may restart in the middle of the commit: the restart wait tells whether it came back.
    std::ignore = CommitRange(c);
    c.shell.SetProgressPosition(45);
    return true;
}

bool DiscStoppingProcedure(const DownloadContext& c) {
    if (!StopDisc(c)) {
        Fail(c.shell, kDiscDidNotStop);
        return false;
    }
    c.shell.PrepareProgress();
    const bool sent = c.package.Record().ImageMode == package::kImageModeFramed
                          ? SendFramedChunks(c)
                          : SendRawChunks(c, {kChunkFailed, ProgressRule::FiveTimesChunk, false});
    if (!sent) return false;
    std::ignore = CommitRange(c);  // as above: the restart wait judges the commit
    c.shell.SetProgressPosition(45);
    return true;
}

bool BootPreservingProcedure(const DownloadContext& c) {
    const auto& record = c.package.Record();
    // The drive keeps its own first bytes: read them and write them straight back.
    if (record.ImageStart > c.bootArea.size()) {  // CheckGeometry keeps it within a 16-bit length
        Fail(c.shell, kGeometryRefused);
        return false;
    }
    const auto bootArea = c.bootArea.first(record.ImageStart);
    if (!c.commands.ReadImageData(c.drive, 0, bootArea)) {
        Fail(c.shell, kBootReadFailed);
        return false;
    }
    if (!c.commands.WriteImageData(c.drive, 0, bootArea)) {
        Fail(c.shell, kChunkFailed);
        return false;
    }
    c.shell.PrepareProgress();
    if (!SendRawChunks(c, {kChunkFailed, ProgressRule::FiveTimesChunk, true})) return false;
    if (!CommitRange(c)) {
        Fail(c.shell, kCommitFailed);
        c.shell.RequestWindowClose();
        return false;
    }
    c.shell.SetProgressPosition(45);
    return true;
}

}  // namespace

std::optional<std::string> CheckGeometry(const ModelFamily& family, const package::FirmwarePackage& package) {
    const auto& r = package.Record();
    if (family.row == nullptr) return "the drive model has no download procedure";
    if (r.ChunkSize == 0) return "the chunk size is 0";
    if (r.ChunkSize > kMaxCommandLength) return "the chunk size does not fit a 16-bit length";

    const DownloadProcedure procedure = family.row->procedure;
    const bool framed = procedure == DownloadProcedure::DiscStopping && r.ImageMode == package::kImageModeFramed;
    if (framed) {
        const std::uint64_t frame = std::uint64_t{package.FramedPayloadLength()} + package::kFrameHeaderSize;
        const std::uint64_t sent = std::uint64_t{r.ImageSize} + (r.ImageSize & 1u);
        if (frame + (frame & 1u) > package::kFramedSlotSize || std::uint64_t{r.ImageStart} + sent > package::kFramedSlotSize) {
            return "the framed image runs past the end of its slot";
        }
    } else {
        const std::uint64_t count = r.ImageSize / r.ChunkSize;
        if (count == 0) return "the image is smaller than one chunk";
        if (r.ImageSize > package::kRawSlotSize || std::uint64_t{r.ImageStart} + count * r.ChunkSize > package::kRawSlotSize) {
            return "the raw image runs past the end of its slot";
        }
        if (procedure == DownloadProcedure::BootPreserving && count > 0xFF) return "too many chunks for this model";
    }
    if (procedure != DownloadProcedure::SmallChunks && procedure != DownloadProcedure::QuickChunks &&
        r.ImageStart > r.ImageSize) {
        return "the image starts after its end";
    }
    if (procedure == DownloadProcedure::BootPreserving && r.ImageStart > kMaxCommandLength) {
        return "the preserved area does not fit a 16-bit length";
    }
    return std::nullopt;
}

std::string GeometryRefusal(const std::string& reason) { return std::string(kGeometryRefused) + "\n(" + reason + ")"; }

bool DownloadImage(const DownloadContext& c) {
    switch (c.family.row->procedure) {
        case DownloadProcedure::SmallChunks: return SmallChunkProcedure(c);
        case DownloadProcedure::QuickChunks: return QuickChunkProcedure(c);
        case DownloadProcedure::Committed: return CommittedProcedure(c);
        case DownloadProcedure::DiscStopping: return DiscStoppingProcedure(c);
        case DownloadProcedure::BootPreserving: return BootPreservingProcedure(c);
    }
    return false;
}

}  // namespace update
