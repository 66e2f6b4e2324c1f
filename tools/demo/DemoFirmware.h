// The demo firmware release: synthetic raw and framed images that the drive emulator accepts.
// The bytes are pseudo-random except at the few positions the program and the emulator read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/Result.h"

namespace demo {

// The emulated drive takes its revision after a flash from the first "EMUREV:" tag in its
// flash, followed by four characters.
inline constexpr std::string_view kRevisionTag = "EMUREV:";
inline constexpr std::size_t kRawTagOffset = 0x2040;      // inside every family's image range
inline constexpr std::size_t kPayloadTagOffset = 0x40;    // frame offset 0x60

struct DemoFirmwareOptions {
    std::string revision = "UB12";
    std::array<std::uint8_t, 6> identity = {0x4D, 0xB2, 0x52, 0xAD, 0x4B, 0xB4};
    std::uint32_t payloadLength = 0x10001;          // odd on purpose: the download rounds it up
    std::uint32_t parameterAreaOffset = 0x070000;   // what the emulated drives report
};

// Refuses options that would put a field outside its image or on top of another field.
packing::Result<packing::Done> CheckOptions(const DemoFirmwareOptions& options);

// The raw image: 2 MiB, the identity at parameterAreaOffset + 0x3FA, the revision tag at 0x2040.
std::vector<std::uint8_t> MakeRawImage(const DemoFirmwareOptions& options);

// The framed image: the 32-byte header and a payload of payloadLength bytes with the tag at 0x40.
std::vector<std::uint8_t> MakeFramedImage(const DemoFirmwareOptions& options);

}  // namespace demo
