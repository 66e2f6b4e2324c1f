// The program's one way to its drives: loading the ASPI layer, scanning adapters and targets
// for CD/DVD devices, and sending the one command block to a drive of the table.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/AspiInterface.h"
#include "drive/AspiLayer.h"
#include "drive/CommandObserver.h"
#include "drive/CommandResult.h"
#include "protocol/CommandSet.h"
#include "platform/Shell.h"

namespace drive {

inline constexpr std::size_t kTransferBufferSize = 65536;
inline constexpr std::size_t kSenseCopySize = commandset::sense::kLength;
inline constexpr std::size_t kMaxDrives = 8;

struct TransportOptions {
    // Full path of the ASPI library; by default the one in the program's own folder.
    std::string libraryPath = DefaultAspiLibraryPath();
    // How long ExecuteCommand waits for a request to complete before aborting it. The Linux
    // layer completes every request itself, within its own command timeouts (at most 180 s).
    // A CommandBoundLimit may shorten it for a while.
    std::chrono::milliseconds commandBound = std::chrono::seconds(200);
    // Sees every command (the run's log); none by default.
    CommandObserver* observer = nullptr;
    // The program shows the layer's explanations itself (its log, the terminal), so the loaded
    // library is asked for them at once and stops writing them on standard error.
    bool showsLayerExplanations = false;
};

class AspiTransport;

// While it lives, the program waits for no command longer than `limit` (nor longer than the
// transport's own bound); the limit before it holds again afterwards. For a wait that has a
// deadline of its own, so that one command cannot carry it past the deadline.
class CommandBoundLimit {
public:
    CommandBoundLimit(AspiTransport& transport, std::chrono::milliseconds limit);
    ~CommandBoundLimit();
    CommandBoundLimit(const CommandBoundLimit&) = delete;
    CommandBoundLimit& operator=(const CommandBoundLimit&) = delete;

private:
    AspiTransport& transport_;
    std::chrono::milliseconds previous_;
};

class AspiTransport {
public:
    AspiTransport(platform::Shell& shell, TransportOptions options = {});
    AspiTransport(const AspiTransport&) = delete;
    AspiTransport& operator=(const AspiTransport&) = delete;

    // Loads the library at the configured path, then initialises through it.
    bool InitAspi();
    // Initialises through a layer that is already present (an in-process emulator).
    bool InitAspi(AspiLayer& layer);

    bool InquireHostAdapters(std::uint8_t adapterCount);
    bool ScanDevices(std::uint8_t adapterCount);

    // Clears the header fields, the CDB and the sense area: what a command leaves there is
    // never read as the next one's.
    void ClearCommandBlock();
    // Addresses the command block to drive table entry `drive`.
    void PrepareCommand(std::uint8_t drive);
    // Sends CommandBlock, waits for completion (bounded), copies the sense bytes this command
    // brought (zeros when it brought none, or was never sent), pumps messages once; true when
    // the request completed without error.
    [[nodiscard]] bool ExecuteCommand();
    // What became of the last command ExecuteCommand handled; TransportFailure before any.
    CommandResult LastResult() const { return ResultOf(lastCategory_); }
    // The same, in the finer categories; TransportError before any.
    protocol::ResultCategory LastCategory() const { return lastCategory_; }
    // Caps the wait for each command until the returned object is gone.
    [[nodiscard]] CommandBoundLimit LimitCommandBound(std::chrono::milliseconds limit) {
        return CommandBoundLimit(*this, limit);
    }

    // Takes drive table entry `drive` for the program alone while its firmware is written, or
    // gives it back (AspiDriveClaim.h): passed when done, else refused with why it could not
    // be taken. A layer that has nothing to take (no such entry point) always passes.
    base::Result<base::Done> ClaimDrive(std::uint8_t drive, bool claim);

    // Releases the loaded library once; afterwards every command fails without being sent.
    void ReleaseLibrary();
    bool HasLibrary() const { return library_.IsLoaded(); }
    // The layer's explanations of this session so far (empty without a layer, or when it
    // gives none), and the library's path.
    std::string LayerExplanations() const { return layer_ != nullptr ? layer_->Explanations() : std::string(); }
    const std::string& LibraryPath() const { return options_.libraryPath; }
    // Why the library could not be loaded (missing, refused, without its entry points); empty
    // when it was, or when none was asked for.
    const std::string& LibraryError() const { return library_.Error(); }

    std::array<std::uint32_t, kMaxDrives> DriveTable{};
    std::uint8_t DriveCount = 0;
    // CD/DVD devices found beyond the table's eight entries (adapter in bits 8-15, target in
    // bits 0-7): never addressed, but named in the run's record.
    std::vector<std::uint32_t> LeftOutDrives;
    // The drive the user's list selection or the running update names. Commands are addressed
    // explicitly; this is the window's state, not the commands'.
    std::uint8_t CurrentDrive = 0;
    std::uint8_t TargetsPerAdapter = 0;

    aspi::SRB_ExecSCSICmd CommandBlock{};
    alignas(16) std::array<std::uint8_t, kTransferBufferSize> TransferBuffer{};
    std::array<std::uint8_t, kSenseCopySize> SenseCopy{};

private:
    friend class CommandBoundLimit;

    bool InitThroughLayer();
    bool SendCommandBlock();
    bool SendObservedCommandBlock();

    platform::Shell& shell_;
    TransportOptions options_;
    AspiLibrary library_;
    AspiLayer* layer_ = nullptr;
    std::uint8_t commandDrive_ = 0;  // the drive PrepareCommand addressed
    protocol::ResultCategory lastCategory_ = protocol::ResultCategory::TransportError;
    std::chrono::milliseconds boundLimit_ = std::chrono::milliseconds::max();
};

}  // namespace drive
