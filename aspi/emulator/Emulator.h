// The drive emulator: the devices of a scenario behind the ASPI interface. Tests use it in
// process through drive::AspiTransport::InitAspi(AspiLayer&); the ASPI library wnaspi32.so
// wraps one instance.
//
// Requests complete before SendASPI32Command returns, except those for a drive with a
// completion delay: they return SS_PENDING and a worker thread completes them later, writing
// data and sense first and the status byte last. Every entry point may be called from one
// thread while the worker completes requests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "protocol/AspiInterface.h"
#include "drive/AspiLayer.h"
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

// A drive as the emulator holds it, for tests to inspect.
struct DriveSnapshot {
    bool present = true;
    std::string revision;
    std::vector<std::uint8_t> flash;
    std::map<std::uint16_t, ParameterBlock> parameterBlocks;  // written blocks and block 7
    std::int32_t unitAttentionLeft = 0;
    std::vector<CommitRecord> commits;
    std::array<std::uint32_t, kCommandKindCount> commandCounts{};
};

class Emulator final : public drive::AspiLayer {
public:
    // Loads the kept state of every drive with an id; throws StateError for a damaged file.
    explicit Emulator(Scenario scenario, EmulatorOptions options = {});
    // Joins the worker; requests still pending complete as SS_ABORTED without their data.
    ~Emulator() override;
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    std::uint32_t GetASPI32SupportInfo() override;
    std::uint32_t SendASPI32Command(void* request) override;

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
    struct PendingRequest {
        aspi::SRB_ExecSCSICmd* request;
        std::chrono::steady_clock::time_point due;
    };

    std::uint8_t HostAdapterInquiry(aspi::SRB_HAInquiry& request) const;
    std::uint8_t DeviceType(aspi::SRB_GDEVBlock& request);
    std::uint8_t Execute(aspi::SRB_ExecSCSICmd& request);
    std::uint8_t Abort(aspi::SRB_Abort& request);
    std::uint8_t Complete(aspi::SRB_ExecSCSICmd& request);
    std::uint8_t Deliver(aspi::SRB_ExecSCSICmd& request, const CommandResult& result, LogEntry& entry);
    void Keep(const Device& device, const CommandResult& result);
    void Record(const LogEntry& entry);
    Device* Find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
    void RunWorker();

    Scenario scenario_;
    std::optional<StateStore> store_;
    std::map<std::uint16_t, Device> devices_;  // keyed by adapter << 8 | target

    mutable std::mutex mutex_;
    bool logging_ = false;
    std::vector<LogEntry> log_;
    std::ofstream logFile_;
    std::filesystem::path logPath_;

    std::condition_variable wake_;
    std::vector<PendingRequest> pending_;
    bool stopping_ = false;
    std::thread worker_;  // only when a drive completes late
};

}  // namespace emulator
