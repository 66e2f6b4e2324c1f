// Something that wants to see every command the transport handles, for the run's log. The
// transport calls it after each command, once the sense bytes are copied; with no observer the
// command path pays one test of a pointer.
#pragma once

#include <chrono>

#include "protocol/AspiInterface.h"

namespace drive {

class CommandObserver {
public:
    virtual ~CommandObserver() = default;

    // `block` is the command block as the layer left it (CDB, direction, length, final status,
    // sense area); `completed` is what ExecuteCommand returns; the command ran from `started`,
    // just before the request was sent, to `ended`, after the messages were pumped.
    virtual void CommandExecuted(const aspi::SRB_ExecSCSICmd& block, bool completed,
                                 std::chrono::steady_clock::time_point started,
                                 std::chrono::steady_clock::time_point ended) = 0;
};

}  // namespace drive
