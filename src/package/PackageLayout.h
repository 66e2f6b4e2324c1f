// The layout of the firmware package that every Mavrek build carries in its initialised data,
// shared by the program, the packing tool and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/CommandSet.h"

namespace package {

// The package: marker, raw image slot, framed image slot, version record, without gaps.
inline constexpr std::string_view kMarker = "[[[-->";
inline constexpr std::size_t kMarkerSize = 6;
inline constexpr std::size_t kRawSlotSize = 0x200000;     // 2 MiB
inline constexpr std::size_t kFramedSlotSize = 0x100000;  // 1 MiB
inline constexpr std::size_t kRecordSize = 52;

inline constexpr std::size_t kRawSlotOffset = kMarkerSize;
inline constexpr std::size_t kFramedSlotOffset = kRawSlotOffset + kRawSlotSize;
inline constexpr std::size_t kRecordOffset = kFramedSlotOffset + kFramedSlotSize;
inline constexpr std::size_t kPackageSize = kRecordOffset + kRecordSize;

// The framed image's 32-byte header (numbers big-endian).
inline constexpr std::size_t kFrameHeaderSize = 32;
inline constexpr std::size_t kFrameSignatureOffset = 0;
inline constexpr std::size_t kFrameSignatureSize = 14;
inline constexpr std::size_t kFrameIdentityOffset = 14;
inline constexpr std::size_t kFramePayloadLengthOffset = 26;
inline constexpr std::string_view kFrameSignature = "ORB F/W File  ";
static_assert(kFrameSignature.size() == kFrameSignatureSize);

// Offset of the image's identity from the drive's parameter area: byte 122 of block 7.
inline constexpr std::uint32_t kIdentityInParameterArea =
    commandset::block::kIdentityBlock * commandset::kParameterBlockLength + commandset::block::kIdentity;
static_assert(kIdentityInParameterArea == 0x3FA);

// Fields of the version record (32-bit fields little-endian).
namespace record {
inline constexpr std::size_t kEditionLetter = 0;
inline constexpr std::size_t kTargetVersion = 1;  // 4 characters, then a zero
inline constexpr std::size_t kTargetVersionSize = 4;
inline constexpr std::size_t kImageStart = 12;
inline constexpr std::size_t kImageSize = 16;
inline constexpr std::size_t kChunkSize = 20;
inline constexpr std::size_t kClickCount = 24;
inline constexpr std::size_t kForceFlag = 25;
inline constexpr std::size_t kFlashSize = 28;
inline constexpr std::size_t kAspiLibrary = 32;
inline constexpr std::size_t kImageMode = 36;
inline constexpr std::size_t kSignatureMatchCount = 37;
inline constexpr std::size_t kFrameSignature = 38;  // 14 characters
}  // namespace record

inline constexpr std::uint8_t kImageModeRaw = 1;
inline constexpr std::uint8_t kImageModeFramed = 2;

}  // namespace package
