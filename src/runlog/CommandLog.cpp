/*
 * Turns each command the transport reports into a CommandRecord of plain bytes and numbers, taking
 * sense bytes and a result category only when the command did not complete, and passes it with its
 * end time to the run's log, whose line is made later from the record alone.
 */
#include "runlog/CommandLog.h"

#include <algorithm>

#include "protocol/ResultCategory.h"

namespace runlog {

void CommandLog::CommandExecuted(const aspi::SRB_ExecSCSICmd& block, bool completed,
                                 std::chrono::steady_clock::time_point started,
                                 std::chrono::steady_clock::time_point ended) {
    CommandRecord record;
    record.adapter = block.SRB_HaId;
    record.target = block.SRB_Target;
    // Clamped so a larger SRB_CDBLen never claims more CDB bytes than the record's array holds.
    record.cdbLength = static_cast<std::uint8_t>(std::min<std::size_t>(block.SRB_CDBLen, aspi::kCdbSize));
    record.direction = block.SRB_Flags & (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT);
    record.status = aspi::LoadStatus(&block);
    record.completed = completed;
    record.length = block.SRB_BufLen;
    std::copy_n(block.CDBByte, record.cdb.size(), record.cdb.begin());
    if (!completed) {
        std::copy_n(block.SenseArea, record.sense.size(), record.sense.begin());
        record.category = protocol::CategoryOf(record.status, block.SRB_HaStat, block.SRB_TargStat, record.sense);
    }
    record.took = ended - started;
    log_.Command(record, ended);
}

}  // namespace runlog
