/*
 * Puts the devices of a scenario behind the request server as its transport. The constructor
 * builds one Device for each device in the scenario, loading kept state. ListDrives gives the
 * server its numbered drives and fills drives_, which Present, TimingOf, Execute and Claim index.
 * For each request the server asks TimingOf, then Execute, which leaves in current_ what Ended
 * later writes to the log; Keep saves drive state after a command that changed it. Every entry
 * point takes mutex_, since the server's worker may complete a request while another thread calls
 * in.
 */
#include "emulator/Emulator.h"

#include "protocol/AspiDriveClaim.h"
#include "protocol/CommandSet.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace emulator {

namespace {

constexpr std::uint8_t kDirectionMask = aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT;
// Reported as the largest transfer of every drive.
constexpr std::uint32_t kMaxTransferLength = 0x10000;

std::uint16_t Address(std::uint8_t adapter, std::uint8_t target) {
    // Adapter in the high byte, target in the low one: adapter 1, target 3 gives 0x0103, the key
    // of devices_.
    return static_cast<std::uint16_t>(adapter << 8 | target);
}

// Fixed-format sense data, as a drive sends it.
std::array<std::uint8_t, commandset::sense::kLength> FixedSense(const Sense& sense) {
    namespace fixed = commandset::sense;
    std::array<std::uint8_t, fixed::kLength> bytes{};
    bytes[0] = fixed::kFixedCurrent;
    bytes[fixed::kKeyByte] = sense.key;
    // The field counts the bytes after the 8-byte header.
    bytes[fixed::kAdditionalLength] = fixed::kLength - 8;
    bytes[fixed::kAsc] = sense.asc;
    bytes[fixed::kAscq] = sense.ascq;
    return bytes;
}

// Whether `next` has the drives of `now`: the bus the request server listed stays true.
bool SameDrives(const Scenario& now, const Scenario& next) {
    // Adapters are compared only by their number of targets.
    const auto sameAdapter = [](const AdapterSpec& a, const AdapterSpec& b) { return a.targets == b.targets; };
    const auto sameDevice = [](const DeviceSpec& a, const DeviceSpec& b) {
        // Only these fields must match, so a new scenario may change everything else a device
        // does.
        return a.adapter == b.adapter && a.target == b.target && a.type == b.type && a.ModelLetter() == b.ModelLetter() &&
               a.id == b.id;
    };
    // The four-iterator form of std::equal also requires the same number of adapters and devices.
    return std::equal(now.adapters.begin(), now.adapters.end(), next.adapters.begin(), next.adapters.end(), sameAdapter) &&
           std::equal(now.devices.begin(), now.devices.end(), next.devices.begin(), next.devices.end(), sameDevice);
}

// A log entry for the request as it arrived; the outcome is added when it completes.
LogEntry EntryFor(const aspi::SRB_ExecSCSICmd& request) {
    LogEntry entry;
    entry.adapter = request.SRB_HaId;
    entry.target = request.SRB_Target;
    std::copy_n(request.CDBByte, entry.cdb.size(), entry.cdb.begin());
    entry.direction = request.SRB_Flags & kDirectionMask;
    entry.transferLength = request.SRB_BufLen;
    // An entry that moved no data keeps the offset basis as its digest.
    entry.digest = kFnvOffsetBasis;
    return entry;
}

std::uint8_t FlagOf(aspi_common::Direction direction) {
    switch (direction) {
        case aspi_common::Direction::In: return aspi::SRB_DIR_IN;
        case aspi_common::Direction::Out: return aspi::SRB_DIR_OUT;
        case aspi_common::Direction::None: break;
    }
    return 0;
}

}  // namespace

// logging_ is on if the options, the scenario or a log file asks for it. With no diagnostics
// stream the server writes to discard_, which has no buffer and drops all output; discard_ is
// declared before server_ and so already exists here.
Emulator::Emulator(Scenario scenario, EmulatorOptions options, LayerOptions layer)
    : scenario_(std::move(scenario)), logging_(options.log || scenario_.log || !options.logFile.empty()),
      logPath_(std::move(options.logFile)),
      server_(*this, layer.diagnostics != nullptr ? *layer.diagnostics : discard_, std::move(layer.beforeWorkerStarts)) {
    // The scenario is checked before any device is built from it.
    ValidateScenario(scenario_);
    if (!options.stateFolder.empty()) store_.emplace(options.stateFolder);
    for (const DeviceSpec& spec : scenario_.devices) {
        DriveState state = InitialDriveState(spec);
        // Only CD-ROM drives with an id have kept state, loaded into the freshly built initial
        // state.
        if (store_ && spec.IsCdrom() && !spec.id.empty()) store_->Load(spec.id, state);
        devices_.emplace(Address(spec.adapter, spec.target), Device(spec, std::move(state)));
    }
    if (!logPath_.empty()) {
        logFile_.open(logPath_, std::ios::app);
        // A log file that cannot be opened is only reported; the log is still kept in memory.
        if (!logFile_) std::cerr << "mavrek drive emulator: cannot open the request log " << logPath_.string() << "\n";
    }
}

// server_ is the last member, so it is destroyed first and its worker stops before the devices go.
Emulator::~Emulator() = default;

void Emulator::StartOver(Scenario scenario) {
    // Checked before the lock and before any change, so a rejected scenario leaves the emulator as
    // it was.
    ValidateScenario(scenario);
    std::lock_guard lock(mutex_);
    if (!SameDrives(scenario_, scenario)) {
        throw std::invalid_argument("the emulator starts over only with the same drives at the same addresses");
    }
    scenario_ = std::move(scenario);
    for (const DeviceSpec& spec : scenario_.devices) {
        const std::uint16_t address = Address(spec.adapter, spec.target);
        // SameDrives has kept the addresses, so each one is already in devices_.
        Device& device = devices_.at(address);
        // The flash keeps its memory and takes the pattern from a copy: filling 2 MiB afresh
        // would cost more than the update a fuzz input runs.
        std::vector<std::uint8_t> flash = std::move(device.TakeState().flash);
        DriveState state = InitialDriveStateWithoutFlash(spec);
        if (spec.IsCdrom()) {
            // Each address computes its pattern once and copies it on every later StartOver; the
            // seed depends only on the id, address and model letter, which SameDrives holds fixed,
            // so the cached copy stays right.
            auto& initial = initialFlash_[address];
            if (initial.empty()) {
                initial.resize(kFlashMemorySize);
                FillFlashPattern(initial, DriveSeed(spec));
            }
            // Assigning into the vector taken from the device reuses its memory rather than
            // allocating 2 MiB again.
            flash.assign(initial.begin(), initial.end());
            state.flash = std::move(flash);
            // Kept state is loaded after the pattern is in place, as in the constructor.
            if (store_ && !spec.id.empty()) store_->Load(spec.id, state);
        }
        // A new Device replaces the old one in its map node, so the pointers in drives_ still
        // point at it.
        device = Device(spec, std::move(state));
    }
    // Claims and the log start empty, and current_ holds nothing of a request from before.
    claimsTaken_.clear();
    claimed_.clear();
    log_.clear();
    current_ = LogEntry{};
}

std::uint32_t Emulator::GetASPI32SupportInfo() { return server_.GetASPI32SupportInfo(); }

std::uint32_t Emulator::SendASPI32Command(void* request) { return server_.SendASPI32Command(request); }

aspi_common::TransportBus Emulator::ListDrives() {
    std::lock_guard lock(mutex_);
    aspi_common::TransportBus bus;
    bus.managerId = "MAVREK EMULATOR";
    for (const AdapterSpec& adapter : scenario_.adapters) bus.adapters.push_back({"EMULATED BUS", adapter.targets});
    // The server's drive i is the i-th entry of devices_ in ascending address order; std::map
    // nodes stay in place, so these pointers hold until the map changes.
    drives_.clear();
    for (auto& [address, device] : devices_) {
        aspi_common::TransportDrive drive;
        drive.adapter = device.Spec().adapter;
        drive.target = device.Spec().target;
        drive.type = device.Spec().type;
        drive.maxTransfer = kMaxTransferLength;
        drive.name = "emulated drive " + std::to_string(drive.adapter) + ":" + std::to_string(drive.target);
        bus.drives.push_back(std::move(drive));
        drives_.push_back(&device);
    }
    return bus;
}

bool Emulator::Present(std::size_t drive) {
    std::lock_guard lock(mutex_);
    // An index past those that ListDrives listed throws std::out_of_range.
    return drives_.at(drive)->Present();
}

aspi_common::Timing Emulator::TimingOf(std::size_t drive, std::span<const std::uint8_t> cdb) {
    std::lock_guard lock(mutex_);
    Device& device = *drives_.at(drive);
    // Only an abort (or the emulator's end) completes a command that never completes.
    if (device.TakeNeverCompleting(cdb)) return {aspi_common::Timing::Kind::Never, {}};
    // A positive delay completes the command after it; otherwise the default timing is returned.
    if (device.Spec().completionDelay.count() > 0) return {aspi_common::Timing::Kind::After, device.Spec().completionDelay};
    return {};
}

aspi_common::TransportResult Emulator::Execute(std::size_t drive, const aspi_common::TransportCommand& command) {
    using aspi_common::TransportEnd;
    std::lock_guard lock(mutex_);
    Device& device = *drives_.at(drive);
    // Reset on every command, so Ended never logs data left over from the one before.
    current_ = LogEntry{};
    current_.digest = kFnvOffsetBasis;
    aspi_common::TransportResult reply;
    // The device may have left the bus while the request waited.
    if (!device.Present()) {
        reply.end = TransportEnd::Gone;
        return reply;
    }
    const std::uint8_t direction = FlagOf(command.direction);
    const CommandResult result = device.Execute(CommandRequest{command.cdb, direction, command.data, command.length});
    switch (result.outcome) {
        case Outcome::Good: {
            reply.end = TransportEnd::Completed;
            reply.scsiStatus = 0;
            if (command.direction == aspi_common::Direction::In) {
                // No more than the host's buffer takes is copied: 36 bytes of INQUIRY data in a
                // 96-byte buffer move 36, in an 8-byte buffer 8.
                const std::size_t in = std::min<std::size_t>(result.dataIn.size(), command.length);
                std::copy_n(result.dataIn.begin(), in, command.data);
                reply.moved = static_cast<std::uint32_t>(in);
                current_.moved = reply.moved;
                // The digest goes only into the request log: without one, hashing every byte
                // would cost more than the rest of the request.
                if (logging_ && in > 0) current_.digest = Fnv1a64(std::span<const std::uint8_t>(command.data, in));
            } else {
                // What the host sends is taken whole.
                reply.moved = command.length;
                // With no bytes taken, the log keeps a zero count and the offset-basis digest.
                if (result.bytesOut > 0) {
                    current_.moved = result.bytesOut;
                    if (logging_) current_.digest = Fnv1a64(std::span<const std::uint8_t>(command.data, result.bytesOut));
                }
            }
            break;
        }
        case Outcome::CheckCondition:
            reply.end = TransportEnd::Completed;
            reply.scsiStatus = aspi::STATUS_CHKCOND;
            reply.SetSense(FixedSense(result.sense));
            current_.sense = result.sense;
            break;
        case Outcome::HostError:
            reply.end = TransportEnd::Failed;
            // A host error is reported as a selection timeout, with no sense.
            reply.adapterStatus = aspi::HASTAT_SEL_TO;
            reply.problem = "the drive did not answer its selection";
            break;
        case Outcome::Timeout: reply.end = TransportEnd::TimedOut; break;
        case Outcome::Aborted: reply.end = TransportEnd::Aborted; break;
        case Outcome::NoDevice: reply.end = TransportEnd::Gone; break;
    }
    // Runs for every outcome; Keep acts only on a result that changed state.
    Keep(device, result);
    return reply;
}

void Emulator::Ended(const aspi::SRB_ExecSCSICmd& request, std::uint8_t status, bool sent) {
    std::lock_guard lock(mutex_);
    // With the log off nothing is recorded, not even the status.
    if (!logging_) return;
    LogEntry entry = EntryFor(request);
    entry.reached = sent;
    // current_ belongs to this request only if it reached the drive; otherwise the entry keeps no
    // data count, no sense and the offset-basis digest.
    if (sent) {
        entry.moved = current_.moved;
        entry.sense = current_.sense;
        entry.digest = current_.digest;
    }
    entry.status = status;
    Record(entry);
}

void Emulator::Keep(const Device& device, const CommandResult& result) {
    // Only a state change, a store and a drive id together lead to a save.
    if (!result.stateChanged || !store_ || device.Spec().id.empty()) return;
    try {
        // flashCommitted says whether the flash is saved along with the rest of the state.
        store_->Save(device.Spec().id, device.Model().State(), result.flashCommitted);
    } catch (const StateError& error) {
        std::cerr << "mavrek drive emulator: cannot keep the state of drive " << device.Spec().id << ": " << error.what()
                  << "\n";
    }
}

// Called with mutex_ already held, so it takes no lock of its own.
void Emulator::Record(const LogEntry& entry) {
    if (!logging_) return;
    log_.push_back(entry);
    // std::endl flushes each line, so the file holds every request completed so far.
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

base::Result<base::Done> Emulator::ClaimDrive(std::uint8_t adapter, std::uint8_t target, bool claim) {
    std::array<char, 512> reason{};
    if (ClaimDrive(adapter, target, claim ? aspi::kClaimTake : aspi::kClaimRelease, reason.data(),
                   static_cast<std::uint32_t>(reason.size())) == aspi::kClaimDone) {
        return base::Passed();
    }
    return base::Result<base::Done>::Refuse(reason.data());
}

std::uint32_t Emulator::ClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                                   std::uint32_t size) {
    return server_.ClaimDrive(adapter, target, claim, reason, size);
}

base::Result<base::Done> Emulator::Claim(std::size_t drive, bool claim) {
    std::lock_guard lock(mutex_);
    const Device& device = *drives_.at(drive);
    const std::uint16_t address = Address(device.Spec().adapter, device.Spec().target);
    if (!claim) {
        // A release always succeeds, even for a drive that was never claimed, and leaves the count
        // untouched.
        claimed_[address] = false;
        return base::Passed();
    }
    if (device.Spec().claimRefused) return base::Result<base::Done>::Refuse(*device.Spec().claimRefused);
    // Only a change from released to claimed is counted, so two claims in a row count once.
    if (!claimed_[address]) ++claimsTaken_[address];
    claimed_[address] = true;
    return base::Passed();
}

std::optional<DriveSnapshot> Emulator::Snapshot(std::uint8_t adapter, std::uint8_t target) const {
    std::lock_guard lock(mutex_);
    // Found by address rather than by the server's index, so this works before ListDrives has run.
    const auto found = devices_.find(Address(adapter, target));
    if (found == devices_.end()) return std::nullopt;
    const Device& device = found->second;
    DriveSnapshot snapshot;
    snapshot.present = device.Present();
    snapshot.revision = device.Model().State().revision;
    // This copies the whole flash, 2 MiB for a CD-ROM drive.
    snapshot.flash = device.Model().State().flash;
    snapshot.parameterBlocks = device.Model().State().parameterBlocks;
    snapshot.unitAttentionLeft = device.Model().UnitAttentionLeft();
    snapshot.commits = device.Model().Commits();
    for (std::size_t i = 0; i < kCommandKindCount; ++i) snapshot.commandCounts[i] = device.Count(static_cast<CommandKind>(i));
    const std::uint16_t address = Address(adapter, target);
    // contains guards both lookups, since at throws for an address never claimed or released.
    snapshot.claimed = claimed_.contains(address) && claimed_.at(address);
    snapshot.claimsTaken = claimsTaken_.contains(address) ? claimsTaken_.at(address) : 0;
    return snapshot;
}

}  // namespace emulator
