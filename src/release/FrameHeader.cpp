/*
 * Decodes a framed image's header into a FrameHeader, counting the matching signature bytes
 * instead of stopping at the first difference, and deriving the frame and download lengths from
 * the big-endian payload length.
 */
#include "release/FrameHeader.h"

#include <cassert>

#include "protocol/ByteOrder.h"

namespace release {

FrameHeader ReadFrameHeader(std::span<const std::uint8_t> frame) {
    assert(frame.size() >= package::kFrameHeaderSize);
    FrameHeader header;
    for (std::size_t i = 0; i < package::kFrameSignatureSize; ++i) {
        if (frame[package::kFrameSignatureOffset + i] == static_cast<std::uint8_t>(package::kFrameSignature[i])) {
            ++header.signatureMatches;
        }
    }
    header.identity = package::OemIdentity::From(frame.subspan(package::kFrameIdentityOffset).first<6>());
    header.payloadLength = endian::LoadBE32(frame.subspan(package::kFramePayloadLengthOffset).first<4>());
    // 64-bit sums: a length near 4 GiB must not wrap round to a small frame.
    header.frameLength = std::uint64_t{header.payloadLength} + package::kFrameHeaderSize;
    // An odd frame gains one padding byte, e.g. a payload of 5 gives a frame of 37 and a download
    // of 38.
    header.downloadLength = header.frameLength + (header.frameLength % 2);
    return header;
}

}  // namespace release
