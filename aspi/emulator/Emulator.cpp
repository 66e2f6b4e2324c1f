#include "emulator/Emulator.h"

#include "protocol/CommandSet.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace emulator {

namespace {

constexpr std::uint8_t kDirectionMask = aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT;

constexpr std::uint8_t kHostScsiId = 7;
constexpr std::uint32_t kMaxTransferLength = 0x10000;
constexpr auto kNever = std::chrono::steady_clock::time_point::max();

std::uint16_t Address(std::uint8_t adapter, std::uint8_t target) {
    return static_cast<std::uint16_t>(adapter << 8 | target);
}

void PutText(std::uint8_t* field, std::size_t width, const char* text) {
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < width; ++i) field[i] = i < length ? static_cast<std::uint8_t>(text[i]) : ' ';
}

// Fixed-format sense data, at most `room` bytes of it.
void WriteSense(std::uint8_t* area, std::size_t room, const Sense& sense) {
    namespace fixed = commandset::sense;
    std::array<std::uint8_t, fixed::kLength> bytes{};
    bytes[0] = fixed::kFixedCurrent;
    bytes[fixed::kKeyByte] = sense.key;
    bytes[fixed::kAdditionalLength] = fixed::kLength - 8;
    bytes[fixed::kAsc] = sense.asc;
    bytes[fixed::kAscq] = sense.ascq;
    std::copy_n(bytes.begin(), std::min(room, bytes.size()), area);
}

// A log entry for the request as it arrived; the outcome is added when it completes.
LogEntry EntryFor(const aspi::SRB_ExecSCSICmd& request) {
    LogEntry entry;
    entry.adapter = request.SRB_HaId;
    entry.target = request.SRB_Target;
    std::copy_n(request.CDBByte, entry.cdb.size(), entry.cdb.begin());
    entry.direction = request.SRB_Flags & kDirectionMask;
    entry.transferLength = request.SRB_BufLen;
    entry.digest = kFnvOffsetBasis;
    return entry;
}

}  // namespace

Emulator::Emulator(Scenario scenario, EmulatorOptions options)
    : scenario_(std::move(scenario)), logging_(options.log || scenario_.log || !options.logFile.empty()),
      logPath_(std::move(options.logFile)) {
    ValidateScenario(scenario_);
    if (!options.stateFolder.empty()) store_.emplace(options.stateFolder);
    bool lateCompletion = false;
    for (const DeviceSpec& spec : scenario_.devices) {
        DriveState state = InitialDriveState(spec);
        if (store_ && spec.IsCdrom() && !spec.id.empty()) store_->Load(spec.id, state);
        devices_.emplace(Address(spec.adapter, spec.target), Device(spec, std::move(state)));
        lateCompletion = lateCompletion || spec.completionDelay.count() > 0;
    }
    if (!logPath_.empty()) {
        logFile_.open(logPath_, std::ios::app);
        if (!logFile_) std::cerr << "mavrek drive emulator: cannot open the request log " << logPath_.string() << "\n";
    }
    if (lateCompletion) worker_ = std::thread([this] { RunWorker(); });
}

Emulator::~Emulator() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(mutex_);
    for (const PendingRequest& pending : pending_) aspi::StoreStatus(pending.request, aspi::SS_ABORTED);
    pending_.clear();
}

std::uint32_t Emulator::GetASPI32SupportInfo() {
    return aspi::PackSupportInfo(static_cast<std::uint8_t>(scenario_.adapters.size()), aspi::SS_COMP);
}

std::uint32_t Emulator::SendASPI32Command(void* request) {
    if (request == nullptr) return aspi::SS_ERR;
    std::lock_guard lock(mutex_);
    switch (static_cast<aspi::SRB_Header*>(request)->SRB_Cmd) {
        case aspi::SC_HA_INQUIRY: return HostAdapterInquiry(*static_cast<aspi::SRB_HAInquiry*>(request));
        case aspi::SC_GET_DEV_TYPE: return DeviceType(*static_cast<aspi::SRB_GDEVBlock*>(request));
        case aspi::SC_EXEC_SCSI_CMD: return Execute(*static_cast<aspi::SRB_ExecSCSICmd*>(request));
        case aspi::SC_ABORT_SRB: return Abort(*static_cast<aspi::SRB_Abort*>(request));
        default:  // as every layer of ours answers a request it does not offer
            aspi::StoreStatus(request, aspi::SS_INVALID_CMD);
            return aspi::SS_INVALID_CMD;
    }
}

std::uint8_t Emulator::HostAdapterInquiry(aspi::SRB_HAInquiry& request) const {
    if (request.SRB_HaId >= scenario_.adapters.size()) {
        aspi::StoreStatus(&request, aspi::SS_INVALID_HA);
        return aspi::SS_INVALID_HA;
    }
    request.HA_Count = static_cast<std::uint8_t>(scenario_.adapters.size());
    request.HA_SCSI_ID = kHostScsiId;
    PutText(request.HA_ManagerId, sizeof request.HA_ManagerId, "MAVREK EMULATOR");
    PutText(request.HA_Identifier, sizeof request.HA_Identifier, "EMULATED BUS");
    std::memset(request.HA_Unique, 0, sizeof request.HA_Unique);
    request.HA_Unique[3] = scenario_.adapters[request.SRB_HaId].targets;
    for (int i = 0; i < 4; ++i) request.HA_Unique[4 + i] = static_cast<std::uint8_t>(kMaxTransferLength >> (8 * i));
    aspi::StoreStatus(&request, aspi::SS_COMP);
    return aspi::SS_COMP;
}

Device* Emulator::Find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    if (lun != 0) return nullptr;
    const auto found = devices_.find(Address(adapter, target));
    if (found == devices_.end() || !found->second.Present()) return nullptr;
    return &found->second;
}

std::uint8_t Emulator::DeviceType(aspi::SRB_GDEVBlock& request) {
    std::uint8_t status = aspi::SS_COMP;
    if (request.SRB_HaId >= scenario_.adapters.size()) {
        status = aspi::SS_INVALID_HA;
    } else if (const Device* device = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun)) {
        request.SRB_DeviceType = device->Spec().type;
    } else {
        status = aspi::SS_NO_DEVICE;
    }
    aspi::StoreStatus(&request, status);
    return status;
}

std::uint8_t Emulator::Execute(aspi::SRB_ExecSCSICmd& request) {
    if (request.SRB_HaId >= scenario_.adapters.size()) {
        LogEntry entry = EntryFor(request);
        entry.status = aspi::SS_INVALID_HA;
        Record(entry);
        aspi::StoreStatus(&request, aspi::SS_INVALID_HA);
        return aspi::SS_INVALID_HA;
    }
    Device* device = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun);
    const std::size_t cdbLength = std::min<std::size_t>(request.SRB_CDBLen, aspi::kCdbSize);
    if (device != nullptr && device->TakeNeverCompleting(std::span<const std::uint8_t>(request.CDBByte, cdbLength))) {
        // Only an abort (or the emulator's end) completes it.
        aspi::StoreStatus(&request, aspi::SS_PENDING);
        pending_.push_back({&request, kNever});
        return aspi::SS_PENDING;
    }
    if (device != nullptr && device->Spec().completionDelay.count() > 0) {
        aspi::StoreStatus(&request, aspi::SS_PENDING);
        pending_.push_back({&request, std::chrono::steady_clock::now() + device->Spec().completionDelay});
        wake_.notify_all();
        return aspi::SS_PENDING;
    }
    return Complete(request);
}

std::uint8_t Emulator::Complete(aspi::SRB_ExecSCSICmd& request) {
    LogEntry entry = EntryFor(request);
    std::uint8_t status = aspi::SS_NO_DEVICE;
    // The device may have left the bus while the request waited.
    if (Device* device = Find(request.SRB_HaId, request.SRB_Target, request.SRB_Lun)) {
        const std::size_t cdbLength = std::min<std::size_t>(request.SRB_CDBLen, aspi::kCdbSize);
        const CommandRequest command{std::span<const std::uint8_t>(request.CDBByte, cdbLength), entry.direction,
                                     request.SRB_BufPointer, request.SRB_BufLen};
        const CommandResult result = device->Execute(command);
        status = Deliver(request, result, entry);
        Keep(*device, result);
    }
    entry.status = status;
    Record(entry);
    aspi::StoreStatus(&request, status);
    return status;
}

std::uint8_t Emulator::Deliver(aspi::SRB_ExecSCSICmd& request, const CommandResult& result, LogEntry& entry) {
    switch (result.outcome) {
        case Outcome::Good: {
            const std::size_t in = std::min<std::size_t>(result.dataIn.size(), request.SRB_BufLen);
            if (in > 0) std::copy_n(result.dataIn.begin(), in, request.SRB_BufPointer);
            // What the drive did not send reads as zeros, and a short reply to a read whose
            // length the host relies on fails as a data underrun, as on a real bus.
            const bool dataIn = (request.SRB_Flags & kDirectionMask) == aspi::SRB_DIR_IN && request.SRB_BufPointer;
            if (dataIn && in < request.SRB_BufLen) {
                std::fill(request.SRB_BufPointer + in, request.SRB_BufPointer + request.SRB_BufLen, 0);
                if (commandset::NeedsWholeReply(request.CDBByte, std::min<std::size_t>(request.SRB_CDBLen, aspi::kCdbSize))) {
                    entry.moved = static_cast<std::uint32_t>(in);
                    request.SRB_HaStat = aspi::HASTAT_DO_DU;
                    request.SRB_TargStat = 0;
                    return aspi::SS_ERR;
                }
            }
            // The digest goes only into the request log: without one, hashing every byte would
            // cost more than the rest of the request.
            if (in > 0) {
                entry.moved = static_cast<std::uint32_t>(in);
                if (logging_) entry.digest = Fnv1a64(std::span<const std::uint8_t>(request.SRB_BufPointer, in));
            } else if (result.bytesOut > 0) {
                entry.moved = result.bytesOut;
                if (logging_) entry.digest = Fnv1a64(std::span<const std::uint8_t>(request.SRB_BufPointer, result.bytesOut));
            }
            request.SRB_HaStat = 0;
            request.SRB_TargStat = 0;
            return aspi::SS_COMP;
        }
        case Outcome::CheckCondition:
            WriteSense(request.SenseArea, std::min<std::size_t>(request.SRB_SenseLen, commandset::sense::kLength), result.sense);
            request.SRB_HaStat = 0;
            request.SRB_TargStat = aspi::STATUS_CHKCOND;
            entry.sense = result.sense;
            return aspi::SS_ERR;
        case Outcome::HostError:
            request.SRB_HaStat = aspi::HASTAT_SEL_TO;
            request.SRB_TargStat = 0;
            return aspi::SS_ERR;
        case Outcome::Aborted:
            return aspi::SS_ABORTED;
        case Outcome::NoDevice:
            return aspi::SS_NO_DEVICE;
    }
    return aspi::SS_ERR;
}

void Emulator::Keep(const Device& device, const CommandResult& result) {
    if (!result.stateChanged || !store_ || device.Spec().id.empty()) return;
    try {
        store_->Save(device.Spec().id, device.Model().State(), result.flashCommitted);
    } catch (const StateError& error) {
        std::cerr << "mavrek drive emulator: cannot keep the state of drive " << device.Spec().id << ": " << error.what()
                  << "\n";
    }
}

std::uint8_t Emulator::Abort(aspi::SRB_Abort& request) {
    if (request.SRB_HaId >= scenario_.adapters.size()) {
        aspi::StoreStatus(&request, aspi::SS_INVALID_HA);
        return aspi::SS_INVALID_HA;
    }
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const PendingRequest& pending) { return pending.request == request.SRB_ToAbort; });
    if (found != pending_.end()) {
        aspi::SRB_ExecSCSICmd& aborted = *found->request;
        pending_.erase(found);
        LogEntry entry = EntryFor(aborted);
        entry.status = aspi::SS_ABORTED;
        Record(entry);
        aspi::StoreStatus(&aborted, aspi::SS_ABORTED);
    }
    // As with ASPI for Win32, the abort request itself always completes.
    aspi::StoreStatus(&request, aspi::SS_COMP);
    return aspi::SS_COMP;
}

void Emulator::RunWorker() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pending_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto next = std::min_element(pending_.begin(), pending_.end(),
                                           [](const PendingRequest& a, const PendingRequest& b) { return a.due < b.due; });
        if (next->due == kNever) {
            wake_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < next->due) {
            wake_.wait_until(lock, next->due);
            continue;
        }
        aspi::SRB_ExecSCSICmd& request = *next->request;
        pending_.erase(next);
        Complete(request);
    }
}

void Emulator::Record(const LogEntry& entry) {
    if (!logging_) return;
    log_.push_back(entry);
    if (logFile_.is_open()) logFile_ << FormatLogLine(entry) << std::endl;
}

void Emulator::EnableLog(bool enabled) {
    std::lock_guard lock(mutex_);
    logging_ = enabled;
}

std::vector<LogEntry> Emulator::Log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::optional<LogEntry> Emulator::LastLogEntry() const {
    std::lock_guard lock(mutex_);
    if (log_.empty()) return std::nullopt;
    return log_.back();
}

void Emulator::ClearLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::optional<DriveSnapshot> Emulator::Snapshot(std::uint8_t adapter, std::uint8_t target) const {
    std::lock_guard lock(mutex_);
    const auto found = devices_.find(Address(adapter, target));
    if (found == devices_.end()) return std::nullopt;
    const Device& device = found->second;
    DriveSnapshot snapshot;
    snapshot.present = device.Present();
    snapshot.revision = device.Model().State().revision;
    snapshot.flash = device.Model().State().flash;
    snapshot.parameterBlocks = device.Model().State().parameterBlocks;
    snapshot.unitAttentionLeft = device.Model().UnitAttentionLeft();
    snapshot.commits = device.Model().Commits();
    for (std::size_t i = 0; i < kCommandKindCount; ++i) snapshot.commandCounts[i] = device.Count(static_cast<CommandKind>(i));
    return snapshot;
}

}  // namespace emulator
