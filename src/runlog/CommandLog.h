// The run's log of every command the transport sends: its bytes and how it ended, kept as bytes
// for the log's writer thread to make the line of.
#pragma once

#include "drive/CommandObserver.h"
#include "runlog/RunLog.h"

namespace runlog {

class CommandLog final : public drive::CommandObserver {
public:
    explicit CommandLog(RunLog& log) : log_(log) {}

    void CommandExecuted(const aspi::SRB_ExecSCSICmd& block, bool completed,
                         std::chrono::steady_clock::time_point started,
                         std::chrono::steady_clock::time_point ended) override;

private:
    RunLog& log_;
};

}  // namespace runlog
