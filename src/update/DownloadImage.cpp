/*
 * Sends a firmware image to one drive by the procedure its model's row names. CheckGeometry
 * refuses a package whose chunks, start or frame would not fit, and the procedures rely on its
 * checks. DownloadImage picks one of five procedures. Each enters phases and reports every chunk
 * through the context's events, sends commands through the context's command set, and reports a
 * failed or refused step through events and shell. Two procedures end with a finish command and
 * three with a commit, and they treat a failed commit differently.
 */
#include "update/DownloadImage.h"

#include <algorithm>
#include <tuple>

#include "update/OutcomeReport.h"

namespace update {

namespace {

using messages::Message;
using package::DownloadProcedure;

struct RawChunkPlan {
    Message failureMessage;
    FailedStep failedStep;
    bool pausedByteCounted;  // one tick after each chunk, chunks counted in 8 bits
};

constexpr std::uint32_t kMaxCommandLength = commandset::kMaxImageCommandLength;

void EnterPhase(const DownloadContext& c, Phase phase) { c.events.OnPhase({c.drive, phase}); }

void Fail(const DownloadContext& c, FailedStep step, Message message, const drive::CommandOutcome& failed) {
    ReportFailure(c.events, c.shell, c.drive, step, failed, messages::BoxOf(message));
}

void Refuse(const DownloadContext& c, Refusal refusal, Message message) {
    ReportRefusal(c.events, c.shell, c.drive, refusal, messages::BoxOf(message));
}

// Commits the image (the commit phase).
drive::CommandOutcome CommitRange(const DownloadContext& c) {
    const auto& record = c.package.Record();
    EnterPhase(c, Phase::Commit);
    // Commits from ImageStart for ImageSize − ImageStart bytes: a start of 0x100 and a size of
    // 0x8000 give 0x7F00. Only procedures for which CheckGeometry refuses a start past the size
    // call this, so the length does not wrap.
    return c.commands.CommitImage(c.drive, record.ImageStart, record.ImageSize - record.ImageStart, 0);
}

bool SendRawChunks(const DownloadContext& c, const RawChunkPlan& plan) {
    const auto& record = c.package.Record();
    // Whole chunks only: a size of 0x8000 or 0x8800 with chunks of 0x1000 both give 8.
    const std::uint32_t count = record.ImageSize / record.ChunkSize;
    // Counted in 8 bits, only the low byte of the count is sent.
    const std::uint32_t sentCount = plan.pausedByteCounted ? count & 0xFFu : count;

    for (std::uint32_t n = 0; n < sentCount; ++n) {
        const std::uint32_t address = record.ImageStart + n * record.ChunkSize;
        const auto bytes = c.package.RawImage(address, record.ChunkSize);
        if (!bytes) {  // CheckGeometry keeps every chunk inside the slot; never send past it
            Refuse(c, Refusal::Geometry, Message::GeometryRefused);
            return false;
        }
        if (const auto written = c.commands.WriteImageData(c.drive, address, *bytes); !written) {
            Fail(c, plan.failedStep, plan.failureMessage, written);
            return false;
        }
        // Chunk numbers start at 1 and count against the number actually sent, which is what
        // UpdateLog picks its first, last and tenth lines from.
        c.events.OnChunkWritten({c.drive, n + 1, sentCount});
        if (plan.pausedByteCounted) c.shell.WaitTicks(1);
    }
    return true;
}

bool SendFramedChunks(const DownloadContext& c) {
    const auto& record = c.package.Record();
    // An odd frame also sends the byte after it, so that every chunk has an even length.
    std::uint32_t remaining = record.ImageSize + (record.ImageSize & 1u);
    // A size of 0x2001 with chunks of 0x1000 makes remaining 0x2002 and count 3, sent as 0x1000,
    // 0x1000 and 2 bytes.
    const std::uint32_t count = (remaining + record.ChunkSize - 1) / record.ChunkSize;
    std::uint32_t n = 0;
    while (remaining > 0) {
        const std::uint32_t address = record.ImageStart + n * record.ChunkSize;
        const std::uint32_t length = std::min(remaining, record.ChunkSize);
        const auto bytes = c.package.FramedImage(address, length);
        if (!bytes) {
            Refuse(c, Refusal::Geometry, Message::GeometryRefused);
            return false;
        }
        if (const auto written = c.commands.WriteImageData(c.drive, address, *bytes); !written) {
            Fail(c, FailedStep::Chunk, Message::ChunkFailed, written);
            return false;
        }
        c.events.OnChunkWritten({c.drive, n + 1, count});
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
    // A stopDiscRepeats of 0 or less tries nothing and returns false. Any refusal other than the
    // two handled below is retried at once.
    for (int attempt = 0; attempt < c.stopDiscRepeats; ++attempt) {
        const drive::CommandOutcome stopped = c.commands.StartStopUnit(c.drive, 0, 0);
        if (stopped) return true;
        const drive::FixedSense& why = stopped.sense;
        const bool notReady = why.SenseKey() == sense::kNotReady;
        if (notReady && why.Asc() == sense::kAscMediumNotPresent && why.Ascq() == 0x00) return true;
        // A drive still becoming ready gets one tick before the next try.
        if (notReady && why.Asc() == sense::kAscNotReady && why.Ascq() == sense::kAscqBecomingReady) c.shell.WaitTicks(1);
    }
    return false;
}

// Raw chunks, then the drive is told the download is finished. The two procedures that end so
// differ in what a failed chunk is called and in a pause before the finish.
DownloadOutcome ChunksThenFinish(const DownloadContext& c, const RawChunkPlan& plan, int ticksBeforeFinish) {
    EnterPhase(c, Phase::Chunks);
    if (!SendRawChunks(c, plan)) return DownloadOutcome::Failed;
    // SmallChunks pauses 5 ticks here, QuickChunks none.
    if (ticksBeforeFinish > 0) c.shell.WaitTicks(ticksBeforeFinish);
    EnterPhase(c, Phase::Finish);
    if (const auto finished = c.commands.FinishDownload(c.drive); !finished) {
        Fail(c, FailedStep::Finish, Message::FinishFailed, finished);
        // A failed finish also asks for the window to close, which a failed chunk does not.
        c.shell.RequestWindowClose();
        return DownloadOutcome::Failed;
    }
    return DownloadOutcome::Sent;
}

DownloadOutcome SmallChunkProcedure(const DownloadContext& c) {
    return ChunksThenFinish(c, {Message::ChunkFailed, FailedStep::Chunk, false}, 5);
}

DownloadOutcome QuickChunkProcedure(const DownloadContext& c) {
    return ChunksThenFinish(c, {Message::QuickChunkFailed, FailedStep::QuickChunk, false}, 0);
}

DownloadOutcome CommittedProcedure(const DownloadContext& c) {
    EnterPhase(c, Phase::Chunks);
    if (!SendRawChunks(c, {Message::ChunkFailed, FailedStep::Chunk, false})) return DownloadOutcome::Failed;
    // The drive may restart in the middle of the commit, so a failed commit does not end the
    // download: the restart wait and the revision the drive reports afterwards judge it.
    return CommitRange(c) ? DownloadOutcome::Sent : DownloadOutcome::CompletionFailed;
}

DownloadOutcome DiscStoppingProcedure(const DownloadContext& c) {
    // The disc is stopped before any phase begins; a drive that will not stop is refused rather
    // than failed.
    if (!StopDisc(c)) {
        Refuse(c, Refusal::DiscDidNotStop, Message::DiscDidNotStop);
        return DownloadOutcome::Failed;
    }
    EnterPhase(c, Phase::Chunks);
    // The record's ImageMode chooses framed sending, the same test CheckGeometry uses to check
    // this procedure's image against the framed slot.
    const bool sent = c.package.Record().ImageMode == package::kImageModeFramed
                          ? SendFramedChunks(c)
                          : SendRawChunks(c, {Message::ChunkFailed, FailedStep::Chunk, false});
    if (!sent) return DownloadOutcome::Failed;
    return CommitRange(c) ? DownloadOutcome::Sent : DownloadOutcome::CompletionFailed;  // judged as above
}

DownloadOutcome BootPreservingProcedure(const DownloadContext& c) {
    const auto& record = c.package.Record();
    // The drive keeps its own first bytes: read them and write them straight back.
    if (record.ImageStart > c.bootArea.size()) {  // CheckGeometry keeps it within a 16-bit length
        Refuse(c, Refusal::Geometry, Message::GeometryRefused);
        return DownloadOutcome::Failed;
    }
    // The drive's first ImageStart bytes are read from address 0 into the context's buffer and
    // written back unchanged before any chunk; the guard above keeps first() within the buffer.
    const auto bootArea = c.bootArea.first(record.ImageStart);
    EnterPhase(c, Phase::BootAreaRead);
    if (const auto read = c.commands.ReadImageData(c.drive, 0, bootArea); !read) {
        Fail(c, FailedStep::BootRead, Message::BootReadFailed, read);
        return DownloadOutcome::Failed;
    }
    if (const auto written = c.commands.WriteImageData(c.drive, 0, bootArea); !written) {
        Fail(c, FailedStep::BootWrite, Message::ChunkFailed, written);
        return DownloadOutcome::Failed;
    }
    EnterPhase(c, Phase::Chunks);
    // The only procedure that pauses a tick after each chunk.
    if (!SendRawChunks(c, {Message::ChunkFailed, FailedStep::Chunk, true})) return DownloadOutcome::Failed;
    // Unlike Committed and DiscStopping, a failed commit here is reported as a failure and closes
    // the window.
    if (const auto committed = CommitRange(c); !committed) {
        Fail(c, FailedStep::Commit, Message::CommitFailed, committed);
        c.shell.RequestWindowClose();
        return DownloadOutcome::Failed;
    }
    return DownloadOutcome::Sent;
}

}  // namespace

base::Result<base::Done> CheckGeometry(const ModelFamily& family, const package::FirmwarePackage& package) {
    const auto& r = package.Record();
    // Checked first, since every later test reads the row's procedure; a zero chunk size is
    // refused before anything divides by it.
    if (family.row == nullptr) return base::Result<base::Done>::Refuse("the drive model has no download procedure");
    if (r.ChunkSize == 0) return base::Result<base::Done>::Refuse("the chunk size is 0");
    if (r.ChunkSize > kMaxCommandLength) return base::Result<base::Done>::Refuse("the chunk size does not fit a 16-bit length");

    const DownloadProcedure procedure = family.row->procedure;
    const bool framed = procedure == DownloadProcedure::DiscStopping && r.ImageMode == package::kImageModeFramed;
    if (framed) {
        // Framed: the frame, header included and rounded up to even, must fit the slot, and so
        // must the start plus the even-rounded image. Sums are 64-bit so the 32-bit fields cannot
        // wrap past the limit.
        const std::uint64_t frame = std::uint64_t{package.FramedPayloadLength()} + package::kFrameHeaderSize;
        const std::uint64_t sent = std::uint64_t{r.ImageSize} + (r.ImageSize & 1u);
        if (frame + (frame & 1u) > package::kFramedSlotSize || std::uint64_t{r.ImageStart} + sent > package::kFramedSlotSize) {
            return base::Result<base::Done>::Refuse("the framed image runs past the end of its slot");
        }
    } else {
        // Raw: at least one whole chunk, and neither the image nor the start plus its whole chunks
        // may pass the slot; a start of 0x100 with 8 chunks of 0x1000 ends at 0x8100.
        const std::uint64_t count = r.ImageSize / r.ChunkSize;
        if (count == 0) return base::Result<base::Done>::Refuse("the image is smaller than one chunk");
        if (r.ImageSize > package::kRawSlotSize || std::uint64_t{r.ImageStart} + count * r.ChunkSize > package::kRawSlotSize) {
            return base::Result<base::Done>::Refuse("the raw image runs past the end of its slot");
        }
        // More than 255 chunks would not survive the 8-bit count SendRawChunks sends for this
        // procedure.
        if (procedure == DownloadProcedure::BootPreserving && count > 0xFF) return base::Result<base::Done>::Refuse("too many chunks for this model");
    }
    // SmallChunks and QuickChunks never commit, so only the other procedures need the start at or
    // before the end.
    if (procedure != DownloadProcedure::SmallChunks && procedure != DownloadProcedure::QuickChunks &&
        r.ImageStart > r.ImageSize) {
        return base::Result<base::Done>::Refuse("the image starts after its end");
    }
    // The preserved area is read, and written back, in one command each.
    if (procedure == DownloadProcedure::BootPreserving && r.ImageStart > kMaxCommandLength) {
        return base::Result<base::Done>::Refuse("the preserved area does not fit a 16-bit length");
    }
    return base::Passed();
}


DownloadOutcome DownloadImage(const DownloadContext& c) {
    // Expects a row, which CheckGeometry requires.
    switch (c.family.row->procedure) {
        case DownloadProcedure::SmallChunks: return SmallChunkProcedure(c);
        case DownloadProcedure::QuickChunks: return QuickChunkProcedure(c);
        case DownloadProcedure::Committed: return CommittedProcedure(c);
        case DownloadProcedure::DiscStopping: return DiscStoppingProcedure(c);
        case DownloadProcedure::BootPreserving: return BootPreservingProcedure(c);
    }
    return DownloadOutcome::Failed;
}

}  // namespace update
