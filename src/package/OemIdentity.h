// The six-byte OEM identity carried by firmware images and by a drive's parameter block 7:
// three values, each followed by its complement.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace package {

struct OemIdentity {
    std::array<std::uint8_t, 6> bytes{};

    static OemIdentity From(std::span<const std::uint8_t, 6> source) {
        OemIdentity identity;
        for (std::size_t i = 0; i < 6; ++i) identity.bytes[i] = source[i];
        return identity;
    }

    // Valid when each value and its complement add up to exactly 255.
    bool IsValid() const {
        for (std::size_t i = 0; i < 6; i += 2) {
            if (unsigned{bytes[i]} + unsigned{bytes[i + 1]} != 255u) return false;
        }
        return true;
    }

    // Two identities are the same when their three values are; complements only prove validity.
    bool SameValuesAs(const OemIdentity& other) const {
        return bytes[0] == other.bytes[0] && bytes[2] == other.bytes[2] && bytes[4] == other.bytes[4];
    }
};

}  // namespace package
