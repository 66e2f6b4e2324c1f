// The drive table indices of the drives the firmware fits, in the order they were found.
#pragma once

#include <array>
#include <cstdint>

#include "drive/AspiTransport.h"

namespace update {

struct MatchList {
    std::array<std::uint8_t, drive::kMaxDrives> Entries{};
    std::uint8_t MatchCount = 0;

    void Append(std::uint8_t index) {
        if (MatchCount < Entries.size()) Entries[MatchCount++] = index;
    }
};

}  // namespace update
