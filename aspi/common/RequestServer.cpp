/*
 * Serves ASPI requests for one layer: SendASPI32Command lists the drives once and dispatches on
 * the command code, and each handler fills in the request and writes its status byte last. Execute
 * checks a request, then either carries it at once under transportMutex_ or queues it with a due
 * time and an order number for the worker thread. The worker takes the earliest due entry and
 * marks it as in flight so that Abort can reach it. It carries the entry under transportMutex_,
 * then stores the status and signals with no lock held. queueMutex_ guards the queue, the
 * in-flight request and the stop flag.
 */
#include "RequestServer.h"

#include <algorithm>
#include <cstring>

#include "CompletionSignal.h"
#include "LayerText.h"
#include "RequestRules.h"
#include "protocol/AspiDriveClaim.h"
#include "protocol/CommandSet.h"
#include "protocol/ResultCategory.h"

namespace aspi_common {

namespace {

// SCSI BUSY, told apart from other non-GOOD statuses only for its message.
constexpr std::uint8_t kStatusBusy = 0x08;
// The due time of requests the transport calls Never; the worker does not take them, and sleeps
// while only these remain.
constexpr auto kNever = std::chrono::steady_clock::time_point::max();

Direction DirectionOf(const aspi::SRB_ExecSCSICmd& request) {
    // No data means no direction, whatever the flags say; with data, a request without SRB_DIR_OUT
    // counts as a read.
    if (request.SRB_BufLen == 0) return Direction::None;
    return (request.SRB_Flags & aspi::SRB_DIR_OUT) ? Direction::Out : Direction::In;
}

std::span<const std::uint8_t> CdbOf(const aspi::SRB_ExecSCSICmd& request) {
    // Clamped to the CDB array, so the length alone cannot make this read past it.
    return {request.CDBByte, std::min<std::size_t>(request.SRB_CDBLen, aspi::kCdbSize)};
}

std::string BytesMoved(std::uint32_t moved, std::uint32_t length) {
    return std::to_string(moved) + " of " + std::to_string(length) + " bytes";
}

ScsiOutcome Ended(std::uint8_t status, std::uint8_t adapterStatus, std::string problem) {
    ScsiOutcome outcome;
    outcome.status = status;
    outcome.adapterStatus = adapterStatus;
    outcome.problem = std::move(problem);
    return outcome;
}

}  // namespace

ScsiOutcome Interpret(const TransportCommand& command, const TransportResult& result) {
    // The transport's count is capped at the command length, so a larger count cannot push the
    // fill below out of the buffer or hide a short transfer.
    const std::uint32_t moved = std::min(result.moved, command.length);
    // Bytes the drive did not send read as zeros, never as what the buffer held before.
    if (command.direction == Direction::In && command.data != nullptr) {
        // Example: 512 bytes asked for and 100 moved clears bytes 100 through 511.
        std::fill(command.data + moved, command.data + command.length, 0);
    }
    switch (result.end) {
        case TransportEnd::Completed: break;
        // Transport failures return before the SCSI status is looked at, leaving targetStatus zero
        // and no sense.
        case TransportEnd::Failed: return Ended(aspi::SS_ERR, result.adapterStatus, result.problem);
        case TransportEnd::TimedOut:
            return Ended(aspi::SS_ERR, aspi::HASTAT_COMMAND_TIMEOUT,
                         result.problem.empty() ? std::string("the command timed out") : result.problem);
        case TransportEnd::Aborted: return Ended(aspi::SS_ABORTED, aspi::HASTAT_OK, result.problem);
        case TransportEnd::Gone:
            return Ended(aspi::SS_NO_DEVICE, aspi::HASTAT_OK,
                         result.problem.empty() ? std::string("the device has gone away") : result.problem);
    }

    ScsiOutcome outcome;
    outcome.targetStatus = result.scsiStatus;
    if (result.scsiStatus == kStatusGood) {
        // A drive that took fewer bytes than it was sent and still says GOOD has not stored
        // what the caller meant to write; a short reply to a read whose length the program
        // relies on is no reply.
        if (command.direction == Direction::Out && moved < command.length) {
            return Ended(aspi::SS_ERR, aspi::HASTAT_DO_DU, "the device took only " + BytesMoved(moved, command.length));
        }
        // A short read is accepted for commands whose reply may vary in length; only commands the
        // command set marks as needing a whole reply fail.
        if (command.direction == Direction::In && moved < command.length &&
            commandset::NeedsWholeReply(command.cdb.data(), command.cdb.size())) {
            return Ended(aspi::SS_ERR, aspi::HASTAT_DO_DU, "the device sent only " + BytesMoved(moved, command.length));
        }
        outcome.status = aspi::SS_COMP;
        return outcome;
    }
    outcome.status = aspi::SS_ERR;
    if (result.scsiStatus == aspi::STATUS_CHKCOND) {
        // Only CHECK CONDITION carries sense; other statuses leave the sense zero and give problem
        // text instead, so Carry reports them.
        outcome.sense = ToFixedSense(std::span(result.sense.data(), result.senseLength));
    } else {
        outcome.problem = result.scsiStatus == kStatusBusy
                              ? std::string("the device is busy")
                              : "the device answered with SCSI status " + std::to_string(result.scsiStatus);
    }
    return outcome;
}

RequestServer::RequestServer(Transport& transport, std::ostream& diagnostics, std::function<void()> beforeWorkerStarts)
    : transport_(transport), diagnostics_(diagnostics), beforeWorkerStarts_(std::move(beforeWorkerStarts)) {}

RequestServer::~RequestServer() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    // After the join no worker touches the queue; entries left over get SS_ABORTED but are not
    // signalled.
    std::lock_guard lock(queueMutex_);
    for (const Waiting& waiting : waiting_) aspi::StoreStatus(waiting.request, aspi::SS_ABORTED);
    waiting_.clear();
}

void RequestServer::EnsureListed() {
    // The listing happens on the first call that needs it, and concurrent first calls wait for it
    // to finish; each unopened-drive line is reported with itself as its key.
    std::call_once(listed_, [this] {
        bus_ = transport_.ListDrives();
        for (const std::string& line : bus_.unopened) Report(line, line);
    });
}

std::uint32_t RequestServer::GetASPI32SupportInfo() {
    EnsureListed();
    return aspi::PackSupportInfo(static_cast<std::uint8_t>(bus_.adapters.size()), aspi::SS_COMP);
}

std::uint32_t RequestServer::SendASPI32Command(void* request) {
    if (request == nullptr) return aspi::SS_ERR;
    EnsureListed();
    switch (static_cast<aspi::SRB_Header*>(request)->SRB_Cmd) {
        case aspi::SC_HA_INQUIRY: return InquireAdapter(*static_cast<aspi::SRB_HAInquiry*>(request));
        case aspi::SC_GET_DEV_TYPE: return GetDeviceType(*static_cast<aspi::SRB_GDEVBlock*>(request));
        case aspi::SC_EXEC_SCSI_CMD: return Execute(*static_cast<aspi::SRB_ExecSCSICmd*>(request));
        case aspi::SC_ABORT_SRB: return Abort(*static_cast<aspi::SRB_Abort*>(request));
        default:
            aspi::StoreStatus(request, aspi::SS_INVALID_CMD);
            return aspi::SS_INVALID_CMD;
    }
}

std::uint32_t RequestServer::ClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                                        std::uint32_t size) {
    EnsureListed();
    base::Result<base::Done> taken = base::Passed();
    if (const auto drive = Find(adapter, target, 0)) {
        // Not while a command is with the drive: the transport carries one thing at a time.
        std::lock_guard transport(transportMutex_);
        taken = transport_.Claim(*drive, claim != aspi::kClaimRelease);
    } else {
        taken = base::Result<base::Done>::Refuse("there is no drive at adapter " + std::to_string(adapter) + " target " +
                                                 std::to_string(target));
    }
    if (taken) {
        aspi::CopyClaimReason("", 0, reason, size);
        return aspi::kClaimDone;
    }
    aspi::CopyClaimReason(taken.reason().data(), static_cast<std::uint32_t>(taken.reason().size()), reason, size);
    return aspi::kClaimRefused;
}

std::optional<std::size_t> RequestServer::Find(unsigned adapter, unsigned target, unsigned lun) const {
    // Only LUN 0 is served; the first drive matching the adapter and target is taken.
    if (lun != 0) return std::nullopt;
    for (std::size_t i = 0; i < bus_.drives.size(); ++i) {
        if (bus_.drives[i].adapter == adapter && bus_.drives[i].target == target) return i;
    }
    return std::nullopt;
}

std::uint8_t RequestServer::InquireAdapter(aspi::SRB_HAInquiry& request) {
    // With no adapters listed, every id is refused.
    if (request.SRB_HaId >= bus_.adapters.size()) {
        aspi::StoreStatus(&request, aspi::SS_INVALID_HA);
        return aspi::SS_INVALID_HA;
    }
    const unsigned adapter = request.SRB_HaId;
    // The adapter reports the tightest limits among its drives. Example: drives of 65536 and
    // 131072 bytes with masks 0x0001 and 0x0003 give 65536 and 0x0003; an adapter with no drives
    // keeps kDefaultMaxTransfer and mask 0.
    std::uint32_t maxTransfer = kDefaultMaxTransfer;
    std::uint16_t alignmentMask = 0;
    for (const TransportDrive& drive : bus_.drives) {
        if (drive.adapter != adapter) continue;
        maxTransfer = std::min(maxTransfer, drive.maxTransfer);
        alignmentMask = std::max(alignmentMask, drive.alignmentMask);
    }
    request.HA_Count = static_cast<std::uint8_t>(bus_.adapters.size());
    request.HA_SCSI_ID = kAdapterScsiId;
    aspi_rules::CopyName(request.HA_ManagerId, bus_.managerId);
    aspi_rules::CopyName(request.HA_Identifier, bus_.adapters[adapter].identifier);
    std::memset(request.HA_Unique, 0, sizeof request.HA_Unique);
    // Bytes 0-1: buffer alignment mask, byte 2: the residual count is offered, byte 3:
    // targets, bytes 4-7: longest transfer, little-endian.
    request.HA_Unique[0] = static_cast<std::uint8_t>(alignmentMask);
    request.HA_Unique[1] = static_cast<std::uint8_t>(alignmentMask >> 8);
    request.HA_Unique[2] = 1;
    request.HA_Unique[3] = bus_.adapters[adapter].targets;
    for (int i = 0; i < 4; ++i) request.HA_Unique[4 + i] = static_cast<std::uint8_t>(maxTransfer >> (8 * i));
    aspi::StoreStatus(&request, aspi::SS_COMP);
    return aspi::SS_COMP;
}

std::uint8_t RequestServer::GetDeviceType(aspi::SRB_GDEVBlock& request) {
    std::uint8_t status = aspi::SS_COMP;
    if (request.SRB_HaId >= bus_.adapters.size()) {
        status = aspi::SS_INVALID_HA;
    } else if (const auto drive = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun);
               drive && transport_.Present(*drive)) {
        request.SRB_DeviceType = bus_.drives[*drive].type;
    } else {
        status = aspi::SS_NO_DEVICE;
    }
    aspi::StoreStatus(&request, status);
    return status;
}

std::uint8_t RequestServer::Refuse(aspi::SRB_ExecSCSICmd& request, std::uint8_t status) {
    // The transport hears of the end with false here, whereas requests that were carried pass
    // true.
    transport_.Ended(request, status, false);
    request.SRB_HaStat = aspi::HASTAT_OK;
    request.SRB_TargStat = 0;
    // A failed request leaves its own sense data (none here), never an earlier command's.
    std::memset(request.SenseArea, 0, std::min<std::size_t>(request.SRB_SenseLen, sizeof request.SenseArea));
    // The caller learns this from the return value: a request refused at once is not signalled.
    aspi::StoreStatus(&request, status);
    return status;
}

std::uint8_t RequestServer::Execute(aspi::SRB_ExecSCSICmd& request) {
    // SS_PENDING is written first, so a caller polling the status byte does not read an old
    // completion while the request is checked or queued.
    aspi::StoreStatus(&request, aspi::SS_PENDING);
    if (request.SRB_HaId >= bus_.adapters.size()) return Refuse(request, aspi::SS_INVALID_HA);
    const auto drive = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun);
    if (!drive || !transport_.Present(*drive)) return Refuse(request, aspi::SS_NO_DEVICE);
    const TransportDrive& where = bus_.drives[*drive];
    // A rejection is reported once per drive and problem, keyed by the drive name plus the problem
    // text.
    if (const auto problem = aspi_rules::RequestProblem(request, where.maxTransfer)) {
        Report(where.name + *problem, "wnaspi32: refused to send command " + aspi_rules::CdbText(request) + " to " +
                                          where.name + ": " + *problem + ".");
        return Refuse(request, aspi::SS_ERR);
    }

    // A request that signals its end is only queued here: it never waits for a command in
    // flight, which may not end before its caller's next step (an abort of this very request).
    const bool signalled = WantsSignal(request);
    std::unique_lock transport(transportMutex_, std::defer_lock);
    // Only a polled request takes the transport lock here: it waits behind any command in flight
    // and then runs without the worker cutting in.
    if (!signalled) transport.lock();
    const Timing timing = transport_.TimingOf(*drive, CdbOf(request));
    // A polled request for a drive that is not ready now falls through and is queued, so it also
    // gets SS_PENDING.
    if (timing.kind == Timing::Kind::Now && !signalled) {
        const std::uint8_t status = Carry(request, *drive);
        transport_.Ended(request, status, true);
        transport.unlock();
        // Stored after the lock is released, because once the caller sees this byte it may reuse
        // the request.
        aspi::StoreStatus(&request, status);
        return status;
    }
    if (transport.owns_lock()) transport.unlock();

    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(queueMutex_);
    // The due time starts as now, so a signalled request whose drive is ready goes ahead of
    // later-due entries; nextOrder_ keeps equal due times in arrival order.
    Waiting waiting{&request, *drive, now, nextOrder_++};
    if (timing.kind == Timing::Kind::After) waiting.due = now + timing.delay;
    if (timing.kind == Timing::Kind::Never) waiting.due = kNever;
    waiting_.push_back(waiting);
    // The worker is started under the queue lock by the first queued request, so it is started
    // once, and beforeWorkerStarts_ runs at most once.
    if (!worker_.joinable()) {
        if (beforeWorkerStarts_) beforeWorkerStarts_();
        worker_ = std::thread([this] { RunWorker(); });
    }
    wake_.notify_all();
    return aspi::SS_PENDING;
}

std::uint8_t RequestServer::Carry(aspi::SRB_ExecSCSICmd& request, std::size_t drive) {
    TransportCommand command;
    command.cdb = CdbOf(request);
    command.direction = DirectionOf(request);
    // A zero length gives a null data pointer, whatever the caller left in SRB_BufPointer.
    command.data = request.SRB_BufLen > 0 ? request.SRB_BufPointer : nullptr;
    command.length = request.SRB_BufLen;
    command.timeout = aspi_rules::CommandTimeout(command.cdb);

    const TransportResult result = transport_.Execute(drive, command);
    const ScsiOutcome outcome = Interpret(command, result);

    request.SRB_HaStat = outcome.adapterStatus;
    request.SRB_TargStat = outcome.targetStatus;
    // A failed request leaves its own sense data (zero when it brought none), never the sense
    // of an earlier command; a successful one leaves the sense area as it was.
    if (outcome.status != aspi::SS_COMP) {
        // At most 18 bytes are copied, fewer when the caller's sense length is smaller; a zero
        // SRB_SenseLen copies none.
        const std::size_t length = std::min<std::size_t>(request.SRB_SenseLen, kFixedSenseLength);
        std::copy_n(outcome.sense.begin(), length, request.SenseArea);
    }
    if ((request.SRB_Flags & aspi::SRB_ENABLE_RESIDUAL_COUNT) && result.end == TransportEnd::Completed) {
        // The residual is what the drive did not move, written back into SRB_BufLen only for
        // completed transfers. Example: 512 requested and 200 moved leaves 312.
        request.SRB_BufLen = command.length - std::min(result.moved, command.length);
    }
    if (!outcome.problem.empty()) {
        // Only outcomes with problem text are reported; CHECK CONDITION failures carry sense
        // instead and stay silent here.
        const protocol::ResultCategory category = protocol::CategoryOf(
            outcome.status, outcome.adapterStatus, outcome.targetStatus, std::span(outcome.sense.data(), outcome.sense.size()));
        const std::string& name = bus_.drives[drive].name;
        Report(name + outcome.problem, "wnaspi32: command " + aspi_rules::CdbText(request) + " to " + name + " failed (" +
                                           protocol::CategoryKey(category) + "): " + outcome.problem + ".");
    }
    return outcome.status;
}

std::uint8_t RequestServer::Abort(aspi::SRB_Abort& request) {
    if (request.SRB_HaId >= bus_.adapters.size()) {
        aspi::StoreStatus(&request, aspi::SS_INVALID_HA);
        return aspi::SS_INVALID_HA;
    }
    aspi::SRB_ExecSCSICmd* aborted = nullptr;
    {
        std::lock_guard lock(queueMutex_);
        // A waiting request is matched by address and taken out of the queue under the lock, so
        // the worker can no longer pick it up.
        const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                        [&](const Waiting& waiting) { return waiting.request == request.SRB_ToAbort; });
        if (found != waiting_.end()) {
            aborted = found->request;
            waiting_.erase(found);
        } else if (inFlight_ != nullptr && inFlight_ == request.SRB_ToAbort) {
            // Already with its drive: it ends as the system ends it.
            transport_.Abort(inFlightDrive_);
        }
    }
    if (aborted != nullptr) {
        // The aborted request ends in the same order as a completion: transport, notice, status
        // byte, then signal.
        transport_.Ended(*aborted, aspi::SS_ABORTED, false);
        const CompletionNotice notice = NoticeOf(*aborted);
        aspi::StoreStatus(aborted, aspi::SS_ABORTED);
        SignalCompletion(notice, aborted);
    }
    // As with ASPI for Win32, the abort request itself always completes; a request that has
    // already completed is left as it is.
    aspi::StoreStatus(&request, aspi::SS_COMP);
    return aspi::SS_COMP;
}

void RequestServer::RunWorker() {
    // The queue lock is held except while a command is carried and while its completion is
    // signalled.
    std::unique_lock lock(queueMutex_);
    while (!stopping_) {
        // The next entry is the earliest due; on a tie, the one queued first.
        const auto next = std::min_element(waiting_.begin(), waiting_.end(), [](const Waiting& a, const Waiting& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        // With nothing runnable, the worker sleeps until Execute queues a request or the
        // destructor stops it; a spurious wake just loops.
        if (next == waiting_.end() || next->due == kNever) {
            wake_.wait(lock);
            continue;
        }
        if (const auto due = next->due; std::chrono::steady_clock::now() < due) {
            // A copy: the queue may grow while the lock is let go, moving what `next` points at.
            wake_.wait_until(lock, due);
            continue;
        }
        // Erased before the lock is released, so an Abort that arrives now finds the request only
        // as inFlight_ and goes to the transport.
        const Waiting taken = *next;
        waiting_.erase(next);
        inFlight_ = taken.request;
        inFlightDrive_ = taken.drive;
        lock.unlock();

        std::uint8_t status;
        {
            std::lock_guard transport(transportMutex_);
            // Holding transportMutex_ keeps this apart from a polled Execute and from ClaimDrive.
            status = Carry(*taken.request, taken.drive);
            transport_.Ended(*taken.request, status, true);
        }
        lock.lock();
        // Cleared before the status is stored, so a later Abort naming this address cannot reach
        // the transport for a command that has already ended.
        inFlight_ = nullptr;
        lock.unlock();
        const CompletionNotice notice = NoticeOf(*taken.request);
        aspi::StoreStatus(taken.request, status);
        // The post routine may send the next request, or free this one: no lock of ours is
        // held, and the request is not touched after.
        SignalCompletion(notice, taken.request);
        lock.lock();
    }
}

void RequestServer::Report(const std::string& key, const std::string& line) {
    std::lock_guard lock(reportMutex_);
    // insert tells whether the key was new, so each key is written only once in the server's
    // lifetime.
    if (reported_.insert(key).second) diagnostics_ << line << "\n";
}

}  // namespace aspi_common
