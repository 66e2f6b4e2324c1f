/*
 * Builds the two demo firmware images in memory from a DemoFirmwareOptions. Each image starts as a
 * fixed-seed pseudo-random fill, then gets its fixed fields (identity, frame header fields,
 * revision tag) at set offsets, and finally ScrubChanceTexts breaks any accidental copy of the
 * revision tag or package marker elsewhere. MakeRawImage and MakeFramedImage write at those
 * offsets without bounds checks, so they rely on options that CheckOptions has accepted. Fixed
 * seeds and a deterministic generator mean equal options always give equal bytes.
 */
#include "demo/DemoFirmware.h"

#include <algorithm>

#include "demo/Xorshift.h"
#include "release/PackageLocator.h"
#include "release/TextFormat.h"
#include "protocol/ByteOrder.h"
#include "package/PackageLayout.h"

namespace demo {

namespace {

// One seed per image, so the raw and framed fills differ from each other yet stay the same from
// run to run.
constexpr std::uint64_t kRawSeed = 0x4D415652454B0001;
constexpr std::uint64_t kFramedSeed = 0x4D415652454B0002;

// Half-open byte range [begin, end) that scrubbing must leave untouched.
struct Range {
    std::size_t begin;
    std::size_t end;
    bool Holds(std::size_t at) const { return at >= begin && at < end; }
};

// The tag text plus its four revision characters: 7 + 4 = 11 bytes.
std::size_t TagLength() { return kRevisionTag.size() + 4; }

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint64_t seed) {
    Xorshift64 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = random.NextByte();
    return bytes;
}

// No bounds check: the caller must make sure at + text.size() fits in bytes.
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, std::string_view text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Writes the revision right after the tag text. With the 4-character revision CheckOptions
// demands, this fills exactly TagLength() bytes.
void PutTag(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& revision) {
    Put(bytes, at, kRevisionTag);
    Put(bytes, at + kRevisionTag.size(), revision);
}

// Breaks every chance occurrence of the revision tag (other than the one at `tagAt`) and of the
// package marker by zeroing one of its bytes outside the fixed fields. A zero byte is in neither
// text, so zeroing never makes a new occurrence.
void ScrubChanceTexts(std::vector<std::uint8_t>& bytes, std::size_t tagAt, const std::vector<Range>& fixed) {
    // An occurrence lying wholly inside fixed ranges cannot be broken and stays as it is.
    for (std::string_view text : {kRevisionTag, package::kMarker}) {
        for (std::size_t at : release::FindAll(bytes, text)) {
            // The real tag is the one the emulator must find, so it is kept.
            if (text == kRevisionTag && at == tagAt) continue;
            for (std::size_t i = at; i < at + text.size(); ++i) {
                // Only the first byte outside every fixed range is zeroed, since one changed byte
                // already breaks the match.
                const bool isFixed = std::any_of(fixed.begin(), fixed.end(), [&](Range r) { return r.Holds(i); });
                if (!isFixed) {
                    bytes[i] = 0;
                    break;
                }
            }
        }
    }
}

}  // namespace

// Checks run from the simplest to the layout checks, and the first failure is the only one
// reported.
packing::Result<packing::Done> CheckOptions(const DemoFirmwareOptions& options) {
    using R = packing::Result<packing::Done>;
    if (options.revision.size() != 4 ||
        !std::all_of(options.revision.begin(), options.revision.end(), release::IsPrintableAscii)) {
        return R::Refuse("the revision \"" + release::Printable(options.revision) +
                         "\" must be 4 printable ASCII characters");
    }
    // Compares the six identity bytes with the marker's first six characters.
    if (std::equal(options.identity.begin(), options.identity.end(), package::kMarker.begin(),
                   [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })) {
        return R::Refuse("the identity must not spell the package marker");
    }
    // Done in 64 bits so that an offset near 0xFFFFFFFF plus kIdentityInParameterArea cannot wrap
    // to a small, seemingly valid position.
    const std::uint64_t identityAt = std::uint64_t{options.parameterAreaOffset} + package::kIdentityInParameterArea;
    if (identityAt + 6 > package::kRawSlotSize) {
        return R::Refuse("the parameter area offset " + release::Hex(options.parameterAreaOffset) +
                         " puts the identity outside the 2 MiB raw image");
    }
    // Interval overlap test of [identityAt, identityAt+6) against the tag's [0x2040, 0x204B). For
    // example, identityAt 0x2045 is refused because 0x2045 < 0x204B and 0x204B > 0x2040.
    if (identityAt < kRawTagOffset + TagLength() && identityAt + 6 > kRawTagOffset) {
        return R::Refuse("the parameter area offset " + release::Hex(options.parameterAreaOffset) +
                         " puts the identity on top of the revision tag at " + release::Hex(kRawTagOffset));
    }
    // The payload must reach the end of the tag: at least 0x40 + 11 = 75 bytes.
    if (options.payloadLength < kPayloadTagOffset + TagLength()) {
        return R::Refuse("the payload length " + std::to_string(options.payloadLength) +
                         " leaves no room for the revision tag at payload offset " + release::Hex(kPayloadTagOffset));
    }
    // An odd frame is counted one byte longer, as the download rounds it up to even. So an odd
    // frame exactly the slot size is refused.
    const std::uint64_t frame = std::uint64_t{options.payloadLength} + package::kFrameHeaderSize;
    if (frame + frame % 2 > package::kFramedSlotSize) {
        return R::Refuse("the payload length " + std::to_string(options.payloadLength) +
                         " makes a frame larger than the 1 MiB framed slot");
    }
    return R::Ok({});
}

std::vector<std::uint8_t> MakeRawImage(const DemoFirmwareOptions& options) {
    std::vector<std::uint8_t> raw = RandomBytes(package::kRawSlotSize, kRawSeed);
    const std::size_t identityAt = options.parameterAreaOffset + package::kIdentityInParameterArea;
    std::copy(options.identity.begin(), options.identity.end(), raw.begin() + static_cast<std::ptrdiff_t>(identityAt));
    PutTag(raw, kRawTagOffset, options.revision);
    ScrubChanceTexts(raw, kRawTagOffset,
                     {{identityAt, identityAt + 6}, {kRawTagOffset, kRawTagOffset + TagLength()}});
    return raw;
}

// The first fixed range runs from offset 0 through the end of the identity, so scrubbing keeps the
// signature and identity header bytes intact.
std::vector<std::uint8_t> MakeFramedImage(const DemoFirmwareOptions& options) {
    std::vector<std::uint8_t> frame =
        RandomBytes(package::kFrameHeaderSize + options.payloadLength, kFramedSeed);
    Put(frame, package::kFrameSignatureOffset, package::kFrameSignature);
    std::copy(options.identity.begin(), options.identity.end(), frame.begin() + package::kFrameIdentityOffset);
    // Payload length stored big-endian in the four header bytes at kFramePayloadLengthOffset.
    endian::StoreBE32(options.payloadLength,
                       std::span(frame).subspan(package::kFramePayloadLengthOffset).first<4>());
    const std::size_t tagAt = package::kFrameHeaderSize + kPayloadTagOffset;
    PutTag(frame, tagAt, options.revision);
    ScrubChanceTexts(frame, tagAt,
                     {{0, package::kFrameIdentityOffset + 6},
                      {package::kFramePayloadLengthOffset, package::kFramePayloadLengthOffset + 4},
                      {tagAt, tagAt + TagLength()}});
    return frame;
}

}  // namespace demo
