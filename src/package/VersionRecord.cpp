/*
 * Converts the 52-byte version record between its packed bytes and a VersionRecord, field by field
 * at the offsets PackageLayout.h names, with 32-bit fields little-endian. Parse and Serialize use
 * the same offsets, so a parsed record serializes back to its bytes except where no field lies.
 */
#include "package/VersionRecord.h"

#include <algorithm>

#include "protocol/ByteOrder.h"

namespace package {

VersionRecord VersionRecord::Parse(std::span<const std::uint8_t, kRecordSize> bytes) {
    VersionRecord r;
    r.EditionLetter = bytes[record::kEditionLetter];
    // All four characters are copied, a zero among them included; TargetVersionText is what stops
    // at the first zero.
    std::copy_n(bytes.begin() + record::kTargetVersion, 4, r.TargetVersion.begin());
    r.ImageStart = endian::LoadLE32(bytes.subspan(record::kImageStart).first<4>());
    r.ImageSize = endian::LoadLE32(bytes.subspan(record::kImageSize).first<4>());
    r.ChunkSize = endian::LoadLE32(bytes.subspan(record::kChunkSize).first<4>());
    r.ClickCount = bytes[record::kClickCount];
    r.ForceFlag = bytes[record::kForceFlag];
    r.FlashSize = endian::LoadLE32(bytes.subspan(record::kFlashSize).first<4>());
    r.ImageMode = bytes[record::kImageMode];
    r.SignatureMatchCount = bytes[record::kSignatureMatchCount];
    std::copy_n(bytes.begin() + record::kFrameSignature, kFrameSignatureSize,
                r.FramedImageSignature.begin());
    return r;
}

std::array<std::uint8_t, kRecordSize> VersionRecord::Serialize() const {
    // Value-initialised, so bytes 5 to 11, 26, 27 and the library field at 32 to 35 stay zero.
    std::array<std::uint8_t, kRecordSize> bytes{};
    bytes[record::kEditionLetter] = EditionLetter;
    std::copy_n(TargetVersion.begin(), 4, bytes.begin() + record::kTargetVersion);
    endian::StoreLE32(ImageStart, std::span(bytes).subspan(record::kImageStart).first<4>());
    endian::StoreLE32(ImageSize, std::span(bytes).subspan(record::kImageSize).first<4>());
    endian::StoreLE32(ChunkSize, std::span(bytes).subspan(record::kChunkSize).first<4>());
    bytes[record::kClickCount] = ClickCount;
    bytes[record::kForceFlag] = ForceFlag;
    endian::StoreLE32(FlashSize, std::span(bytes).subspan(record::kFlashSize).first<4>());
    bytes[record::kImageMode] = ImageMode;
    bytes[record::kSignatureMatchCount] = SignatureMatchCount;
    std::copy_n(FramedImageSignature.begin(), kFrameSignatureSize,
                bytes.begin() + record::kFrameSignature);
    return bytes;
}

VersionRecord DeliveredRecord() {
    VersionRecord r;
    // Only the framed image signature is set; every other field keeps its default, so ImageMode is
    // raw.
    std::copy(kFrameSignature.begin(), kFrameSignature.end(), r.FramedImageSignature.begin());
    return r;
}

}  // namespace package
