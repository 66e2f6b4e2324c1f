// How a failure below the SCSI status shows in SRB_HaStat: the Linux host and driver statuses
// mapped onto the ASPI host adapter statuses.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/AspiInterface.h"

namespace sgaspi {

using aspi::HASTAT_OK;
using aspi::HASTAT_TIMEOUT;
using aspi::HASTAT_COMMAND_TIMEOUT;
using aspi::HASTAT_BUS_RESET;
using aspi::HASTAT_PARITY_ERROR;
using aspi::HASTAT_SEL_TO;
using aspi::HASTAT_DO_DU;
using aspi::HASTAT_BUS_FREE;
using aspi::HASTAT_PHASE_ERR;

// Linux host statuses (sg_io_hdr.host_status) that the layer names.
inline constexpr std::uint16_t DID_OK = 0x00;
inline constexpr std::uint16_t DID_NO_CONNECT = 0x01;
inline constexpr std::uint16_t DID_BUS_BUSY = 0x02;
inline constexpr std::uint16_t DID_TIME_OUT = 0x03;
inline constexpr std::uint16_t DID_BAD_TARGET = 0x04;
inline constexpr std::uint16_t DID_ABORT = 0x05;
inline constexpr std::uint16_t DID_PARITY = 0x06;
inline constexpr std::uint16_t DID_ERROR = 0x07;
inline constexpr std::uint16_t DID_RESET = 0x08;

// Linux driver statuses (low four bits of sg_io_hdr.driver_status).
inline constexpr std::uint16_t DRIVER_TIMEOUT = 0x06;
inline constexpr std::uint16_t DRIVER_SENSE = 0x08;

// The adapter status for a non-zero Linux host status; a failure of the adapter that has no
// closer ASPI name becomes HASTAT_PHASE_ERR.
std::uint8_t AdapterStatusForHost(std::uint16_t hostStatus);

// "the command timed out (DID_TIME_OUT)", for messages.
std::string DescribeHostStatus(std::uint16_t hostStatus);

}  // namespace sgaspi
