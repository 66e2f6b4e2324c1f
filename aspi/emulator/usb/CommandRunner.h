// One emulated drive behind Bulk-Only Transport: each command the host wraps is run on the
// drive emulator as the ASPI request an ASPI layer would send, so the drive answers with the
// same model, scenario, faults, state and request log as in process. The transport's own part
// lives here: REQUEST SENSE answered from the last failed command's sense (usb-storage asks for
// it after every failure), padding of short replies, and a command the host gives up on.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/AspiInterface.h"
#include "protocol/CommandSet.h"
#include "emulator/Emulator.h"
#include "usb/BulkOnly.h"

namespace usbdrive {

struct CommandOutcome {
    // Nothing when the host reset the transport while the command was pending: no status
    // wrapper goes out for it.
    std::optional<CommandStatus> status;
    std::uint32_t residue = 0;
    std::vector<std::uint8_t> dataIn;  // a data-in command: exactly the wrapper's length
    bool answeredByTransport = false;  // REQUEST SENSE, or a command the drive never saw
    std::optional<emulator::LogEntry> entry;  // the emulator's record of the request
    bool restarted = false;  // a completed download: the drive restarts
    bool leftBus = false;    // the emulator says the drive is no longer there
};

class CommandRunner {
public:
    CommandRunner(emulator::Emulator& emulator, std::uint8_t adapter, std::uint8_t target);

    // Runs one command; `dataOut` holds the data stage of a data-out command. Blocks while the
    // emulator leaves the request pending, until it completes or AbortPending() is called.
    CommandOutcome Run(const CommandWrapper& command, std::span<const std::uint8_t> dataOut);

    // The host reset the transport or went away: a pending request is aborted. Any thread.
    void AbortPending();

    // Whether the drive is still on the emulated bus.
    bool Present() const;

    const emulator::DeviceSpec& Spec() const { return spec_; }

private:
    CommandOutcome RequestSense(const CommandWrapper& command);
    std::uint8_t WaitForCompletion(aspi::SRB_ExecSCSICmd& request);

    emulator::Emulator& emulator_;
    std::uint8_t adapter_;
    std::uint8_t target_;
    emulator::DeviceSpec spec_;
    std::vector<std::uint8_t> buffer_;
    std::optional<std::array<std::uint8_t, commandset::sense::kLength>> pendingSense_;
    std::atomic<bool> running_{false};
    std::atomic<bool> abortRequested_{false};
};

}  // namespace usbdrive
