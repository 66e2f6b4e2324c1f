// The drive emulator: the devices of a scenario behind the ASPI interface. Tests use it in
// process through the program's drive::AspiTransport::InitAspi(aspi::AspiLayer&); the ASPI library wnaspi32.so
// wraps one instance.
//
// The ASPI side of a request is the request server every layer of ours shares; the emulator
// is its transport, with drives that may answer late: a request for a drive with a completion
// delay returns SS_PENDING and the server's worker completes it later, writing data and sense
// first and the status byte last. Every entry point may be called from one thread while the
// worker completes requests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "RequestServer.h"
#include "Transport.h"
#include "protocol/AspiInterface.h"
#include "protocol/AspiLayer.h"
#include "emulator/Device.h"
#include "emulator/RequestLog.h"
#include "emulator/Scenario.h"
#include "emulator/StateStore.h"

namespace emulator {

struct EmulatorOptions {
    // Where drives with an id keep their state between runs; empty: nothing is kept.
    std::filesystem::path stateFolder;
    // Where the request log is appended as JSON lines; empty: no file. A file turns the log on.
    std::filesystem::path logFile;
    // Records requests from the start, as the scenario's "log": true does.
    bool log = false;
};

// The emulator as an ASPI layer: where its explanations go, and what runs before its worker.
struct LayerOptions {
    // Where the layer's explanations go (a request it refused); none when null.
    std::ostream* diagnostics = nullptr;
    // Runs once, before the first request that completes later starts the worker thread.
    std::function<void()> beforeWorkerStarts;
};

// A drive as the emulator holds it, for tests to inspect.
struct DriveSnapshot {
    bool present = true;
    std::string revision;
    std::vector<std::uint8_t> flash;
    std::map<std::uint16_t, ParameterBlock> parameterBlocks;  // written blocks and block 7
    std::int32_t unitAttentionLeft = 0;
    std::vector<CommitRecord> commits;
    std::array<std::uint32_t, kCommandKindCount> commandCounts{};
    bool claimed = false;         // taken for an update and not yet given back
    std::uint32_t claimsTaken = 0;
};

class Emulator final : public aspi::AspiLayer, private aspi_common::Transport {
public:
    // Loads the kept state of every drive with an id; throws StateError for a damaged file.
    explicit Emulator(Scenario scenario, EmulatorOptions options = {}, LayerOptions layer = {});
    // Joins the worker; requests still pending complete as SS_ABORTED without their data.
    ~Emulator() override;
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Starts every drive over as a new emulator of `scenario` would find it (kept state read
    // again), keeping the memory the drives already hold: a fuzz target runs thousands of
    // updates against one emulator. The scenario may change what the drives report and do, not
    // which drives there are: the same adapters, and devices of the same type, model letter and
    // id at the same addresses, or std::invalid_argument. The log and the claims start empty.
    // No request may be waiting.
    void StartOver(Scenario scenario);

    std::uint32_t GetASPI32SupportInfo() override;
    std::uint32_t SendASPI32Command(void* request) override;
    // Taken unless the scenario says the drive is held (DeviceSpec::claimRefused).
    base::Result<base::Done> ClaimDrive(std::uint8_t adapter, std::uint8_t target, bool claim) override;
    // The library's entry point MavrekAspiClaimDrive.
    std::uint32_t ClaimDrive(std::uint8_t adapter, std::uint8_t target, std::uint32_t claim, char* reason,
                             std::uint32_t size);

    void EnableLog(bool enabled);
    std::vector<LogEntry> Log() const;
    // The entry of the request completed last, when the log is on.
    std::optional<LogEntry> LastLogEntry() const;
    void ClearLog();

    // The scenario the emulator was made from.
    const Scenario& ScenarioSpec() const { return scenario_; }

    // The device at that address, or nothing when the scenario has none there.
    std::optional<DriveSnapshot> Snapshot(std::uint8_t adapter, std::uint8_t target) const;

private:
    // The transport under the request server.
    aspi_common::TransportBus ListDrives() override;
    aspi_common::TransportResult Execute(std::size_t drive, const aspi_common::TransportCommand& command) override;
    bool Present(std::size_t drive) override;
    aspi_common::Timing TimingOf(std::size_t drive, std::span<const std::uint8_t> cdb) override;
    void Ended(const aspi::SRB_ExecSCSICmd& request, std::uint8_t status, bool sent) override;
    base::Result<base::Done> Claim(std::size_t drive, bool claim) override;

    void Keep(const Device& device, const CommandResult& result);
    void Record(const LogEntry& entry);

    Scenario scenario_;
    std::optional<StateStore> store_;
    std::map<std::uint16_t, Device> devices_;  // keyed by adapter << 8 | target
    std::vector<Device*> drives_;              // the server's drive i
    std::map<std::uint16_t, std::uint32_t> claimsTaken_;  // by address
    std::map<std::uint16_t, bool> claimed_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> initialFlash_;  // by address, from the first StartOver

    mutable std::mutex mutex_;
    bool logging_ = false;
    std::vector<LogEntry> log_;
    std::ofstream logFile_;
    std::filesystem::path logPath_;
    LogEntry current_;  // the request being carried, until the server tells how it ended

    std::ostream discard_{nullptr};
    aspi_common::RequestServer server_;  // last: stops before the drives go
};

}  // namespace emulator
