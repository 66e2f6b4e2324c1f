// The ASPI side of every request, once for every layer of ours, over the layer's transport:
// the dispatch of SendASPI32Command, the checks, the adapter inquiry, the device type, execute
// and abort, and the completion (data, sense and adapter status first, the status byte last,
// then the post routine or the event the caller asked for).
//
// A request whose caller polls its status byte and whose drive answers at once completes
// before SendASPI32Command returns. One sent with a post routine or an event, or to a drive
// that answers late, returns SS_PENDING and is completed by the server's worker thread, in the
// order the drives answer; until it is sent to its drive it can be aborted. The transport
// carries one command at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ScsiOutcome.h"
#include "Transport.h"
#include "protocol/AspiInterface.h"

namespace aspi_common {

// The initiator's own SCSI id that every adapter reports; the systems underneath do not use it.
inline constexpr std::uint8_t kAdapterScsiId = 7;

// What one command came to in ASPI terms: the short-transfer rule (a write the drive did not
// take whole, or a short reply to a read whose length the program relies on, is a data
// underrun), the sense in fixed format and the status. Zeroes the reply bytes the drive did
// not send.
ScsiOutcome Interpret(const TransportCommand& command, const TransportResult& result);

class RequestServer {
public:
    // `diagnostics` receives the layer's explanations, one line each. `beforeWorkerStarts` runs
    // once, just before the worker thread is started: a Windows library pins itself there,
    // since it could not join the worker while the system unloads it under its loader lock.
    RequestServer(Transport& transport, std::ostream& diagnostics, std::function<void()> beforeWorkerStarts = {});
    // Stops the worker; requests still waiting end as SS_ABORTED, without their data.
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    // Adapter count in bits 0-7, SS_COMP in bits 8-15.
    std::uint32_t GetASPI32SupportInfo();
    // The request's status (SS_PENDING for one completed later), written last into it too.
    std::uint32_t SendASPI32Command(void* request);
    // The optional entry point MavrekAspiClaimDrive (protocol/AspiDriveClaim.h), through the
    // transport's Claim; a drive the layer does not know is refused.
    std::uint32_t ClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                             std::uint32_t size);

private:
    struct Waiting {
        aspi::SRB_ExecSCSICmd* request = nullptr;
        std::size_t drive = 0;
        std::chrono::steady_clock::time_point due;
        std::uint64_t order = 0;
    };

    void EnsureListed();
    std::optional<std::size_t> Find(unsigned adapter, unsigned target, unsigned lun) const;

    std::uint8_t InquireAdapter(aspi::SRB_HAInquiry& request);
    std::uint8_t GetDeviceType(aspi::SRB_GDEVBlock& request);
    std::uint8_t Execute(aspi::SRB_ExecSCSICmd& request);
    std::uint8_t Abort(aspi::SRB_Abort& request);

    // Carries the request to its drive and fills it in, all but the status byte. The caller
    // holds transportMutex_.
    std::uint8_t Carry(aspi::SRB_ExecSCSICmd& request, std::size_t drive);
    // Ends a request that never reached a drive.
    std::uint8_t Refuse(aspi::SRB_ExecSCSICmd& request, std::uint8_t status);
    void RunWorker();
    // Writes one line to the diagnostics, unless the same drive already had the same problem.
    void Report(const std::string& key, const std::string& line);

    Transport& transport_;
    std::ostream& diagnostics_;
    std::function<void()> beforeWorkerStarts_;

    std::once_flag listed_;
    TransportBus bus_;  // set once, read-only after

    std::mutex transportMutex_;  // one command at a time

    std::mutex queueMutex_;
    std::condition_variable wake_;
    std::vector<Waiting> waiting_;
    const aspi::SRB_ExecSCSICmd* inFlight_ = nullptr;  // taken by the worker, not yet ended
    std::size_t inFlightDrive_ = 0;
    std::uint64_t nextOrder_ = 0;
    bool stopping_ = false;
    std::thread worker_;  // started by the first request that completes later

    std::mutex reportMutex_;
    std::set<std::string> reported_;
};

}  // namespace aspi_common
