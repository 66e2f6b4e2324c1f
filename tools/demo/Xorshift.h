// A small fixed-seed pseudo-random byte source, so that the demo images are the same on every
// machine and every run.
#pragma once

#include <cstdint>

namespace demo {

class Xorshift64 {
public:
    explicit Xorshift64(std::uint64_t seed) : state_(seed ? seed : 1) {}

    std::uint64_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }

    // Eight bytes a step, lowest byte first.
    std::uint8_t NextByte() {
        if (left_ == 0) {
            word_ = Next();
            left_ = 8;
        }
        const auto byte = static_cast<std::uint8_t>(word_);
        word_ >>= 8;
        --left_;
        return byte;
    }

private:
    std::uint64_t state_;
    std::uint64_t word_ = 0;
    int left_ = 0;
};

}  // namespace demo
