// What became of one drive command, taken right after it ended: whether it completed (what
// ExecuteCommand returned), how it ended, the sense data it brought and the command block
// sent. A caller that must know why a command failed reads it here, from that command alone.
#pragma once

#include <cstdint>
#include <vector>

#include "drive/CommandResult.h"
#include "drive/Replies.h"
#include "protocol/ResultCategory.h"

namespace drive {

struct [[nodiscard]] CommandOutcome {
    bool completed = false;
    protocol::ResultCategory category = protocol::ResultCategory::TransportError;
    FixedSense sense{};               // all zero when the command brought none
    std::vector<std::uint8_t> cdb{};  // the CDB bytes as sent

    explicit operator bool() const { return completed; }
    // GOOD, CHECK CONDITION or no answer, as the category says.
    CommandResult Result() const { return ResultOf(category); }
};

}  // namespace drive
