/*
 * Translates a Linux host status into an ASPI host adapter status byte, and into a phrase for
 * messages; both switch over the same DID_ constants.
 */
#include "AdapterStatus.h"

#include "protocol/HexText.h"

namespace sgaspi {

std::uint8_t AdapterStatusForHost(std::uint16_t hostStatus) {
    switch (hostStatus) {
        case DID_OK: return HASTAT_OK;
        case DID_NO_CONNECT:
        // A device that did not answer and a missing target both read as a selection timeout.
        case DID_BAD_TARGET: return HASTAT_SEL_TO;
        case DID_BUS_BUSY: return HASTAT_BUS_FREE;
        case DID_TIME_OUT:
        case DID_ABORT: return HASTAT_COMMAND_TIMEOUT;
        case DID_PARITY: return HASTAT_PARITY_ERROR;
        case DID_RESET: return HASTAT_BUS_RESET;
        // DID_ERROR and any unnamed status, such as 0x0B, fall here.
        default: return HASTAT_PHASE_ERR;
    }
}

std::string DescribeHostStatus(std::uint16_t hostStatus) {
    switch (hostStatus) {
        case DID_NO_CONNECT: return "the device did not answer (DID_NO_CONNECT)";
        case DID_BUS_BUSY: return "the bus stayed busy (DID_BUS_BUSY)";
        case DID_TIME_OUT: return "the command timed out (DID_TIME_OUT)";
        case DID_BAD_TARGET: return "the target is not there (DID_BAD_TARGET)";
        case DID_ABORT: return "the command was aborted (DID_ABORT)";
        case DID_PARITY: return "a parity error occurred (DID_PARITY)";
        case DID_ERROR: return "the host adapter reported an error (DID_ERROR)";
        case DID_RESET: return "the bus or device was reset (DID_RESET)";
        // Any status without a phrase is shown by its number through hextext::Hex.
        default: return "the host adapter reported status " + hextext::Hex(hostStatus, 2);
    }
}

}  // namespace sgaspi
