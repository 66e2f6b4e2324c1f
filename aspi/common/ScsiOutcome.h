// What one SCSI command sent by a layer of ours came to, in ASPI terms: the request's status,
// the adapter's and the target's status bytes, the sense in fixed format and, for a transport
// failure, why.
#pragma once

#include <cstdint>
#include <string>

#include "SenseData.h"
#include "protocol/AspiInterface.h"

namespace aspi_common {

// The SCSI status byte of a command that completed.
inline constexpr std::uint8_t kStatusGood = 0x00;

struct ScsiOutcome {
    std::uint8_t status = aspi::SS_ERR;
    std::uint8_t adapterStatus = 0;  // SRB_HaStat
    std::uint8_t targetStatus = 0;   // SRB_TargStat: the SCSI status byte
    FixedSense sense{};              // this command's sense data; zero when it brought none
    std::string problem;             // a transport failure worth telling; empty otherwise
};

}  // namespace aspi_common
