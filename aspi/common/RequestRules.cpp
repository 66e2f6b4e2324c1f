/*
 * Decides how long a command may run and whether a request can be sent at all. RequestProblem
 * checks in a fixed order and returns only the first problem it finds, as text.
 */
#include "RequestRules.h"

#include "protocol/CommandSet.h"

namespace aspi_rules {

std::chrono::seconds CommandTimeout(std::span<const std::uint8_t> cdb) {
    // A CDB shorter than three bytes never matches, so it gets the ordinary timeout.
    const bool completesDownload =
        cdb.size() >= 3 && cdb[0] == commandset::kVendorUnique && cdb[1] == commandset::kDownloadGroup &&
        (cdb[2] == commandset::kCommitImage || cdb[2] == commandset::kFinishDownload);
    return completesDownload ? kFlashCommitTimeout : kCommandTimeout;
}

std::optional<std::string> RequestProblem(const aspi::SRB_ExecSCSICmd& request, std::uint32_t maxTransfer) {
    if (request.SRB_CDBLen < 1 || request.SRB_CDBLen > aspi::kCdbSize) {
        return "a CDB length of " + std::to_string(request.SRB_CDBLen) + " (it must be 1 to 16)";
    }
    const std::uint8_t notice = request.SRB_Flags & (aspi::SRB_POSTING | aspi::SRB_EVENT_NOTIFY);
    // Checked before the missing-target case, so a request with both flags and no target is
    // reported for having both flags.
    if (notice == (aspi::SRB_POSTING | aspi::SRB_EVENT_NOTIFY)) return std::string("both a post routine and an event");
    if (notice != 0 && request.SRB_PostProc == nullptr) {
        return notice == aspi::SRB_POSTING ? std::string("posting without a post routine")
                                           : std::string("event notification without an event");
    }
    const std::uint8_t direction = request.SRB_Flags & (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT);
    if (direction == (aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT)) return std::string("both data directions at once");
    // With no data, the buffer and direction are not checked: a zero-length request with a null
    // buffer or no direction passes.
    if (request.SRB_BufLen == 0) return std::nullopt;
    if (request.SRB_BufPointer == nullptr) {
        return std::to_string(request.SRB_BufLen) + " bytes of data without a buffer";
    }
    if (direction == 0) return std::to_string(request.SRB_BufLen) + " bytes of data without a direction";
    if (request.SRB_BufLen > maxTransfer) {
        return "a transfer of " + std::to_string(request.SRB_BufLen) + " bytes; the device accepts at most " +
               std::to_string(maxTransfer);
    }
    return std::nullopt;
}

}  // namespace aspi_rules
