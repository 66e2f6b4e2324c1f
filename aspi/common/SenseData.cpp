/*
 * Converts the sense data a drive returned into the 18-byte fixed format. Fixed-format input is
 * copied, then cut or zero-padded. Descriptor-format input has its key, code and qualifier moved
 * to their fixed places. Its descriptors are then walked one by one, and each is copied into the
 * fixed fields only when it fits them.
 */
#include "SenseData.h"

#include <algorithm>

#include "protocol/CommandSet.h"

namespace aspi_common {

namespace {

using commandset::sense::kFixedCurrent;
constexpr std::uint8_t kFixedDeferred = 0x71;
constexpr std::uint8_t kDescriptorCurrent = 0x72;
constexpr std::uint8_t kDescriptorDeferred = 0x73;

// Descriptor types of descriptor-format sense data.
constexpr std::uint8_t kInformationDescriptor = 0x00;
constexpr std::uint8_t kCommandSpecificDescriptor = 0x01;
constexpr std::uint8_t kSenseKeySpecificDescriptor = 0x02;
constexpr std::uint8_t kStreamCommandsDescriptor = 0x04;

// The 64-bit big-endian value at `field`, when it fits the four bytes of the fixed format.
bool Fits32(const std::uint8_t* field) { return std::all_of(field, field + 4, [](std::uint8_t b) { return b == 0; }); }

FixedSense FromDescriptorFormat(std::span<const std::uint8_t> sense) {
    FixedSense fixed{};
    // Bit 7 is masked off, so 0x72 with or without it becomes current fixed sense; 0x73 becomes
    // deferred.
    fixed[0] = (sense[0] & 0x7F) == kDescriptorCurrent ? kFixedCurrent : kFixedDeferred;
    fixed[2] = sense.size() > 1 ? sense[1] & 0x0F : 0;
    fixed[7] = kFixedSenseLength - 8;  // additional sense length
    fixed[12] = sense.size() > 2 ? sense[2] : 0;
    fixed[13] = sense.size() > 3 ? sense[3] : 0;

    // Descriptors end at byte 8 plus the additional length in byte 7, but never past the bytes
    // received; with 7 bytes or fewer, none is read. Example: 20 bytes with byte 7 = 0x14 stop at
    // 20, not 28.
    const std::size_t end = sense.size() > 7 ? std::min<std::size_t>(sense.size(), 8u + sense[7]) : 0;
    for (std::size_t at = 8; at + 2 <= end;) {
        const std::uint8_t type = sense[at];
        const std::size_t length = 2u + sense[at + 1];
        // A descriptor that runs past the end stops the walk instead of being read in part.
        if (at + length > end) break;
        const std::uint8_t* d = &sense[at];
        // The information field is taken only when its VALID bit is set and its upper four bytes
        // are zero.
        if (type == kInformationDescriptor && length >= 12 && (d[2] & 0x80) && Fits32(d + 4)) {
            fixed[0] |= 0x80;  // VALID: bytes 3-6 hold the information field
            std::copy(d + 8, d + 12, fixed.begin() + 3);
        } else if (type == kCommandSpecificDescriptor && length >= 12 && Fits32(d + 4)) {
            std::copy(d + 8, d + 12, fixed.begin() + 8);
        } else if (type == kSenseKeySpecificDescriptor && length >= 7) {
            std::copy(d + 4, d + 7, fixed.begin() + 15);
        } else if (type == kStreamCommandsDescriptor && length >= 4) {
            fixed[2] |= d[3] & 0xE0;  // FILEMARK, EOM, ILI
        }
        at += length;
    }
    return fixed;
}

}  // namespace

FixedSense ToFixedSense(std::span<const std::uint8_t> sense) {
    if (sense.empty()) return {};
    const std::uint8_t responseCode = sense[0] & 0x7F;
    if (responseCode == kDescriptorCurrent || responseCode == kDescriptorDeferred) {
        return FromDescriptorFormat(sense);
    }
    FixedSense fixed{};
    std::copy_n(sense.begin(), std::min(sense.size(), fixed.size()), fixed.begin());
    return fixed;
}

}  // namespace aspi_common
