/*
 * Works out the flash geometry and image mode for the chosen model family and writes them into the
 * package's version record. ChooseModelFamily looks up the family row from the default drive's
 * model letter. It then applies the row's rule: fixed values from the row, a choice by flash size
 * and target version, or framed only. The last two rules read the drive's flash size, and a
 * mismatch is refused with the incompatible-firmware box.
 */
#include "update/ModelFamily.h"

#include <tuple>

#include "messages/MessageTable.h"

namespace update {

using namespace package;

namespace {

// The framed image is flashed when its header carries the whole signature; the frame length
// is taken from the header either way.
void MakeFramedChoice(FirmwarePackage& package) {
    VersionRecord& record = package.Record();
    const auto header = package.FramedHeaderSignature();
    // Each header byte equal to the record's signature byte at that position adds one to
    // SignatureMatchCount, added to the count the record already holds.
    for (std::size_t i = 0; i < kFrameSignatureSize; ++i) {
        if (header[i] == static_cast<std::uint8_t>(record.FramedImageSignature[i])) ++record.SignatureMatchCount;
    }
    // A partial match leaves ImageMode as it was; the size and chunk below are set in every case.
    if (record.SignatureMatchCount == kFrameSignatureSize) record.ImageMode = kImageModeFramed;
    record.ImageStart = 0;
    // The download covers header plus payload from offset 0: a payload of N bytes gives an image
    // of N plus the header size.
    record.ImageSize = package.FramedPayloadLength() + static_cast<std::uint32_t>(kFrameHeaderSize);
    record.ChunkSize = kDiscStoppingChunkSize;
}

std::uint32_t ReadFlashSize(std::uint8_t drive, drive::DriveCommands& commands) {
    drive::FlashSizeReply reply;
    // Not tested: the size is built from whatever the reply holds.
    std::ignore = commands.ReadFlashSize(drive, reply);
    return reply.FlashSize();
}

FamilyOutcome Refuse(platform::Shell& shell) {
    shell.ShowMessage(messages::BoxOf(messages::Message::FirmwareIncompatible));
    return FamilyOutcome::Refused;
}

}  // namespace

FamilyOutcome ChooseModelFamily(ModelFamily& family, FirmwarePackage& package, const drive::DriveIdentityReply& identity,
                                std::uint8_t drive, drive::DriveCommands& commands, platform::Shell& shell) {
    // The letter is stored even when no family is found, so the caller still has it after
    // Unsupported.
    family.FamilyLetter = identity.ModelLetter();
    family.row = FindFamily(family.FamilyLetter);
    if (family.row == nullptr) {
        shell.ShowMessage(messages::BoxOf(messages::Message::ModelNotSupported));
        return FamilyOutcome::Unsupported;
    }

    VersionRecord& record = package.Record();
    switch (family.row->rule) {
        case GeometryRule::Fixed:
            record.ImageStart = family.row->imageStart;
            record.ImageSize = family.row->imageSize;
            record.ChunkSize = family.row->chunkSize;
            break;
        case GeometryRule::ByFlashAndTarget:
            record.FlashSize = ReadFlashSize(drive, commands);
            // With version 29, for example, a 2 MiB part is refused and any other part keeps the
            // package's geometry. With 30 or above, the flash size picks framed or raw.
            if (package.Targets().VersionNumber < 30) {
                // An older target never goes onto a 2 MiB part; on other parts the package's
                // own geometry stays.
                if (record.FlashSize == kTwoMegabyteFlash) return Refuse(shell);
            } else if (record.FlashSize == kTwoMegabyteFlash) {
                MakeFramedChoice(package);
            } else {
                // Raw mode always flashes the full raw slot from offset 0.
                record.ImageMode = kImageModeRaw;
                record.ImageStart = 0;
                record.ImageSize = kRawSlotSize;
                record.ChunkSize = kDiscStoppingChunkSize;
            }
            break;
        case GeometryRule::FramedOnly:
            record.FlashSize = ReadFlashSize(drive, commands);
            // A family that only takes framed images is refused on any part other than 2 MiB.
            if (record.FlashSize != kTwoMegabyteFlash) return Refuse(shell);
            MakeFramedChoice(package);
            break;
    }
    return FamilyOutcome::Chosen;
}

}  // namespace update
