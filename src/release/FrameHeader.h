// What the 32-byte header of a framed image says about the frame.
#pragma once

#include <cstdint>
#include <span>

#include "package/OemIdentity.h"
#include "package/PackageLayout.h"

namespace release {

struct FrameHeader {
    int signatureMatches = 0;             // how many of the 14 signature bytes are equal
    package::OemIdentity identity;        // bytes 14-19
    std::uint32_t payloadLength = 0;      // bytes 26-29, big-endian
    std::uint64_t frameLength = 0;        // header and payload
    std::uint64_t downloadLength = 0;     // the frame rounded up to an even length, as it is sent

    bool HasSignature() const { return signatureMatches == static_cast<int>(package::kFrameSignatureSize); }
    bool FitsSlot() const { return downloadLength <= package::kFramedSlotSize; }
};

// Reads the header at the start of `frame`, which holds at least kFrameHeaderSize bytes.
FrameHeader ReadFrameHeader(std::span<const std::uint8_t> frame);

}  // namespace release
