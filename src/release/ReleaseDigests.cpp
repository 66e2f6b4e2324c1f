/*
 * Splits a package into its raw and framed slots at fixed offsets. The raw slot is hashed up to
 * package::UsedLength, and the framed slot up to the frame length its header gives.
 */
#include "release/ReleaseDigests.h"

#include "package/ZeroBytes.h"
#include "release/FrameHeader.h"
#include "release/Sha256.h"

namespace release {

ReleaseDigests DigestsOf(std::span<const std::uint8_t, package::kPackageSize> bytes) {
    const auto raw = bytes.subspan<package::kRawSlotOffset, package::kRawSlotSize>();
    const auto framed = bytes.subspan<package::kFramedSlotOffset, package::kFramedSlotSize>();
    ReleaseDigests digests;
    digests.rawUsed = package::UsedLength(raw);
    digests.raw = Sha256Hex(raw.first(digests.rawUsed));
    const FrameHeader frame = ReadFrameHeader(framed);
    // When the header says the frame does not fit its slot, nothing is hashed and framed stays
    // empty.
    if (frame.FitsSlot()) digests.framed = Sha256Hex(framed.first(static_cast<std::size_t>(frame.frameLength)));
    return digests;
}

}  // namespace release
