// What an ASPI layer of ours asks of the system underneath it: the drives there are, one CDB
// carried to a drive, and, where the system can, an abort. The request server does the ASPI
// side of every request once for every layer; a layer implements only this.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"
#include "protocol/AspiInterface.h"

namespace aspi_common {

// The longest transfer an adapter reports when none of its drives says (the program sends at
// most 64 KiB).
inline constexpr std::uint32_t kDefaultMaxTransfer = 65536;

struct TransportAdapter {
    std::string identifier;    // HA_Identifier: "Linux host 2", "Port 1 path 0"
    std::uint8_t targets = 1;  // the target count the adapter reports
};

// One drive the transport can carry commands to; ASPI reaches it at LUN 0.
struct TransportDrive {
    unsigned adapter = 0;
    unsigned target = 0;
    std::uint8_t type = aspi::DTYPE_CDROM;  // peripheral device type
    std::uint32_t maxTransfer = kDefaultMaxTransfer;
    std::uint16_t alignmentMask = 0;  // the buffer alignment the adapter needs (0: none)
    std::string name;                 // how explanations name it: "/dev/sg1 (... at SCSI 2:0:0:0)"
};

struct TransportBus {
    std::string managerId;  // HA_ManagerId
    std::vector<TransportAdapter> adapters;
    std::vector<TransportDrive> drives;  // drive i is the transport's drive i
    // Devices that are there but could not be opened: one explanation each, with the remedy.
    std::vector<std::string> unopened;
};

enum class Direction : std::uint8_t { None, In, Out };

// One command as it goes to a drive; already checked (CDB length, one direction, a buffer for
// the data, at most the drive's transfer length).
struct TransportCommand {
    std::span<const std::uint8_t> cdb;
    Direction direction = Direction::None;
    std::uint8_t* data = nullptr;  // the caller's buffer: bytes to send, or room for the reply
    std::uint32_t length = 0;
    std::chrono::seconds timeout{};
};

// How a command ended below the ASPI layer.
enum class TransportEnd : std::uint8_t {
    Completed,  // the drive answered with a SCSI status
    Failed,     // no answer: an adapter or system error
    TimedOut,   // the system gave up on the command and aborted it
    Aborted,    // the layer ended the request as aborted
    Gone,       // the drive is not there (any more)
};

struct TransportResult {
    TransportEnd end = TransportEnd::Failed;
    std::uint8_t scsiStatus = 0;  // Completed: the status byte
    // Completed with CHECK CONDITION: the sense bytes as the drive sent them, either format.
    std::array<std::uint8_t, 64> sense{};
    std::uint8_t senseLength = 0;
    // The bytes the drive took or sent; the residual count is length - moved.
    std::uint32_t moved = 0;
    // Failed: the host adapter status nearest to what happened.
    std::uint8_t adapterStatus = aspi::HASTAT_PHASE_ERR;
    // Not completed: words for the explanation ("the command timed out in the sg driver").
    std::string problem;

    // A command that did not complete: how it ended, the nearest adapter status, and why.
    static TransportResult NotCompleted(TransportEnd end, std::uint8_t adapterStatus, std::string problem) {
        TransportResult result;
        result.end = end;
        result.adapterStatus = adapterStatus;
        result.problem = std::move(problem);
        return result;
    }

    void SetSense(std::span<const std::uint8_t> bytes) {
        senseLength = static_cast<std::uint8_t>(std::min(bytes.size(), sense.size()));
        std::copy_n(bytes.begin(), senseLength, sense.begin());
    }
};

// When a drive answers a command: at once (every real system call returns with the answer),
// after a while, or never until it is aborted (drives the emulator plays).
struct Timing {
    enum class Kind : std::uint8_t { Now, After, Never };
    Kind kind = Kind::Now;
    std::chrono::steady_clock::duration delay{};
};

class Transport {
public:
    virtual ~Transport() = default;

    // The adapters and drives, once, at the layer's first request.
    virtual TransportBus ListDrives() = 0;

    // Carries the command to drive `drive` and waits for its end. Data in goes straight into
    // `command.data`; the server zeroes what the drive did not send.
    virtual TransportResult Execute(std::size_t drive, const TransportCommand& command) = 0;

    // Asks the system to end the command in flight on the drive; false when it cannot (the
    // command then ends as it ends, and the abort request still completes).
    virtual bool Abort(std::size_t /*drive*/) { return false; }

    // Whether the drive is still there, for the device type request.
    virtual bool Present(std::size_t /*drive*/) { return true; }

    // When the drive will answer this command; asked once per command, before Execute, and for
    // a request that signals its end possibly while another command is in flight.
    virtual Timing TimingOf(std::size_t /*drive*/, std::span<const std::uint8_t> /*cdb*/) { return {}; }

    // Told how every execute request ended, once its status is known: `sent` when it reached
    // the drive through Execute, not when it was refused (no such adapter or drive, a request
    // that cannot be sent) or aborted while it waited. A layer that keeps a record of every
    // request (the emulator) writes it here.
    virtual void Ended(const aspi::SRB_ExecSCSICmd& /*request*/, std::uint8_t /*status*/, bool /*sent*/) {}

    // Takes the drive for the program alone while its firmware is written (`claim`), or gives
    // it back: passed when done (or when the system has nothing to take), else refused with
    // why it could not be taken, in a few words. Default: nothing to take.
    virtual base::Result<base::Done> Claim(std::size_t /*drive*/, bool /*claim*/) { return base::Passed(); }
};

}  // namespace aspi_common
