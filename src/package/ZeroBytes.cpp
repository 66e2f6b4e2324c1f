#include "package/ZeroBytes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace package {

namespace {

// A page: large enough that the calls cost little next to the compare, small enough to stay cached.
constexpr std::size_t kBlockSize = 4096;
constexpr std::array<std::uint8_t, kBlockSize> kZeroBlock{};

bool BlockIsZero(const std::uint8_t* at, std::size_t size) {
    return std::memcmp(at, kZeroBlock.data(), size) == 0;
}

}  // namespace

bool AllZero(std::span<const std::uint8_t> bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kBlockSize) {
        if (!BlockIsZero(bytes.data() + at, std::min(kBlockSize, bytes.size() - at))) return false;
    }
    return true;
}

std::size_t UsedLength(std::span<const std::uint8_t> bytes) {
    // Drop zero blocks from the end, then zero pieces of the last block that is not, then bytes:
    // after each step the last non-zero byte lies within one step of the end.
    std::size_t end = bytes.size();
    for (const std::size_t step : {kBlockSize, std::size_t{64}, std::size_t{1}}) {
        while (end > 0) {
            const std::size_t size = std::min(end, step);
            if (!BlockIsZero(bytes.data() + end - size, size)) break;
            end -= size;
        }
    }
    return end;
}

}  // namespace package
