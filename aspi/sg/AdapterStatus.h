// How a failure below the SCSI status shows in SRB_HaStat: the published ASPI host adapter
// statuses, and the Linux host and driver statuses mapped onto them.
#pragma once

#include <cstdint>
#include <string>

namespace sgaspi {

inline constexpr std::uint8_t HASTAT_OK = 0x00;
inline constexpr std::uint8_t HASTAT_TIMEOUT = 0x09;
inline constexpr std::uint8_t HASTAT_COMMAND_TIMEOUT = 0x0B;
inline constexpr std::uint8_t HASTAT_MESSAGE_REJECT = 0x0D;
inline constexpr std::uint8_t HASTAT_BUS_RESET = 0x0E;
inline constexpr std::uint8_t HASTAT_PARITY_ERROR = 0x0F;
inline constexpr std::uint8_t HASTAT_REQUEST_SENSE_FAILED = 0x10;
inline constexpr std::uint8_t HASTAT_SEL_TO = 0x11;
inline constexpr std::uint8_t HASTAT_DO_DU = 0x12;
inline constexpr std::uint8_t HASTAT_BUS_FREE = 0x13;
inline constexpr std::uint8_t HASTAT_PHASE_ERR = 0x14;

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
