/*
 * Builds the deterministic contents an emulated drive starts with and reads the revision back out
 * of its flash. DriveSeed hashes a drive's id, or else its address and model letter, with 64-bit
 * FNV-1a; FillerByte turns that seed, a stream number and an index into a byte through the
 * splitmix64 finaliser, and FillerBlock and FillFlashPattern build parameter blocks and flash from
 * it. InitialDriveState puts these together: the revision for every device, and for CD-ROM drives
 * the identity block and the flash pattern. FindRevisionTag is used after a restart to take the
 * new revision from written flash.
 */
#include "emulator/DriveState.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace emulator {

namespace {
// The splitmix64 finaliser: a cheap, well-spread mix of a 64-bit value.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

constexpr std::array<std::uint8_t, 7> kRevisionTag{'E', 'M', 'U', 'R', 'E', 'V', ':'};
constexpr std::size_t kRevisionLength = 4;
}  // namespace

std::uint64_t DriveSeed(const DeviceSpec& spec) {
    // Equal ids give equal filler wherever the drives sit, and drives without an id still differ
    // by address.
    if (!spec.id.empty()) return Fnv1a(spec.id);
    const std::string address = std::to_string(spec.adapter) + ":" + std::to_string(spec.target) + ":" +
                                std::to_string(spec.ModelLetter());
    return Fnv1a(address);
}

std::uint8_t FillerByte(std::uint64_t seed, std::uint32_t stream, std::uint32_t index) {
    // Eight consecutive indices share one mixed word, and the stream sits from bit 40 up while
    // index / 8 stays below 2^29, so the two never overlap: index 13 is byte 5 of word 1.
    const std::uint64_t word = Mix(seed ^ (std::uint64_t{stream} << 40) ^ (index / 8));
    // The shift is (index % 8) * 8, so index 13 takes bits 40 to 47.
    return static_cast<std::uint8_t>(word >> (index % 8 * 8));
}

ParameterBlock FillerBlock(std::uint64_t seed, std::uint16_t block) {
    ParameterBlock bytes;
    // Each block number gets its own stream, so blocks 7 and 8 hold different filler.
    for (std::uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = FillerByte(seed, 0x100u + block, i);
    return bytes;
}

void FillFlashPattern(std::span<std::uint8_t> flash, std::uint64_t seed) {
    const std::uint64_t flashSeed = Mix(seed ^ 0xF1A5F1A5ull);
    for (std::size_t word = 0; word * 8 < flash.size(); ++word) {
        // Setting the high bit of every byte keeps ASCII out of the pattern, which FindRevisionTag
        // relies on.
        std::uint64_t value = Mix(flashSeed ^ word) | 0x8080808080808080ull;
        // The bound stops a partial last word at the end of the flash; bytes are taken low byte
        // first.
        for (std::size_t i = word * 8; i < std::min(flash.size(), word * 8 + 8); ++i, value >>= 8) {
            flash[i] = static_cast<std::uint8_t>(value);
        }
    }
}

DriveState InitialDriveStateWithoutFlash(const DeviceSpec& spec) {
    DriveState state;
    state.revision = spec.Revision();
    if (!spec.IsCdrom()) return state;
    ParameterBlock block = FillerBlock(DriveSeed(spec), kIdentityBlock);
    block[kEditionOffset] = spec.editionLetter;
    std::copy(spec.identity.begin(), spec.identity.end(), block.begin() + kIdentityOffset);
    // The identity block is stored because it differs from the filler.
    state.parameterBlocks.emplace(kIdentityBlock, block);
    return state;
}

DriveState InitialDriveState(const DeviceSpec& spec) {
    DriveState state = InitialDriveStateWithoutFlash(spec);
    if (!spec.IsCdrom()) return state;
    state.flash.resize(kFlashMemorySize);
    FillFlashPattern(state.flash, DriveSeed(spec));
    return state;
}

std::optional<std::string> FindRevisionTag(std::span<const std::uint8_t> flash) {
    // string_view's search goes by memchr to each first byte of the tag, which the flash
    // pattern never holds (its bytes all have the high bit set).
    const std::string_view bytes(reinterpret_cast<const char*>(flash.data()), flash.size());
    const std::size_t found =
        bytes.find(std::string_view(reinterpret_cast<const char*>(kRevisionTag.data()), kRevisionTag.size()));
    if (found == std::string_view::npos) return std::nullopt;
    const std::size_t revision = found + kRevisionTag.size();
    // This cannot underflow, since a match ends inside the flash; a tag in its last nine bytes
    // leaves 2 < 4, so nothing is returned.
    if (bytes.size() - revision < kRevisionLength) return std::nullopt;
    return std::string(bytes.substr(revision, kRevisionLength));
}

}  // namespace emulator
