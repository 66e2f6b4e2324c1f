// Tells a wait's listener each tick once, in order, however many ticks one pass of the
// window's message loop counted.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/Shell.h"

namespace platform {

class TickCounter {
public:
    TickCounter(std::int32_t ticks, const TickReport& eachTick) : ticks_(ticks), eachTick_(eachTick) {}

    // The wait has counted `counted` ticks so far: tells the ones not told yet, never past the
    // wait's own length.
    void Upto(std::int32_t counted) {
        const std::int32_t last = std::min(counted, ticks_);
        while (told_ < last) {
            ++told_;
            if (eachTick_) eachTick_(told_);
        }
    }

private:
    std::int32_t ticks_;
    const TickReport& eachTick_;
    std::int32_t told_ = 0;
};

}  // namespace platform
