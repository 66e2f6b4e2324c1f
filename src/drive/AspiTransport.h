// The program's one way to its drives: loading the ASPI layer, scanning adapters and targets
// for CD/DVD devices, and sending the one command block to a drive of the table.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "drive/AspiInterface.h"
#include "drive/AspiLayer.h"
#include "drive/CommandSet.h"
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
    std::chrono::milliseconds commandBound = std::chrono::seconds(200);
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

    void ClearCommandBlock();
    // Addresses the command block to drive table entry `drive`.
    void PrepareCommand(std::uint8_t drive);
    // Sends CommandBlock, waits for completion (bounded), pumps messages once, copies the
    // sense bytes; true when the request completed without error.
    [[nodiscard]] bool ExecuteCommand();

    // Releases the loaded library once; afterwards every command fails without being sent.
    void ReleaseLibrary();
    bool HasLibrary() const { return library_.IsLoaded(); }

    std::array<std::uint32_t, kMaxDrives> DriveTable{};
    std::uint8_t DriveCount = 0;
    // The drive the user's list selection or the running update names. Commands are addressed
    // explicitly; this is the window's state, not the commands'.
    std::uint8_t CurrentDrive = 0;
    std::uint8_t TargetsPerAdapter = 0;

    aspi::SRB_ExecSCSICmd CommandBlock{};
    alignas(16) std::array<std::uint8_t, kTransferBufferSize> TransferBuffer{};
    std::array<std::uint8_t, kSenseCopySize> SenseCopy{};

private:
    bool InitThroughLayer();

    platform::Shell& shell_;
    TransportOptions options_;
    AspiLibrary library_;
    AspiLayer* layer_ = nullptr;
    std::uint8_t commandDrive_ = 0;  // the drive PrepareCommand addressed
};

}  // namespace drive
