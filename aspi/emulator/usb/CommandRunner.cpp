/*
 * Turns each Bulk-Only command wrapper into an ASPI SCSI execute request for one emulated adapter
 * and target, waits for the emulator to finish it, and maps the ASPI status onto the status,
 * residue and data the transport reports. REQUEST SENSE on LUN 0 never reaches the emulator: it is
 * answered from the sense kept by the last CHECK CONDITION, which Run stores and RequestSense
 * hands out and clears. One buffer is reused for every request's data, so Run takes one command at
 * a time, while AbortPending may come from another thread and only acts while running_ is set.
 */
#include "usb/CommandRunner.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "protocol/CommandSet.h"
#include "emulator/CommandKind.h"

namespace usbdrive {

namespace {

namespace sense = commandset::sense;
// ASPI target status of a check condition: only then is the sense area copied for the next REQUEST
// SENSE.
constexpr std::uint8_t kCheckCondition = 0x02;
constexpr std::size_t kSenseLength = sense::kLength;
// The longest transfer usb-storage sends by default (240 sectors of 512 bytes), with room.
constexpr std::size_t kBufferSize = 0x20000;

}  // namespace

// Throws std::invalid_argument when the scenario lists no device at this adapter and target;
// otherwise the first matching DeviceSpec is copied into spec_.
CommandRunner::CommandRunner(emulator::Emulator& emulator, std::uint8_t adapter, std::uint8_t target)
    : emulator_(emulator), adapter_(adapter), target_(target), buffer_(kBufferSize) {
    const auto& devices = emulator.ScenarioSpec().devices;
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const emulator::DeviceSpec& device) {
        return device.adapter == adapter && device.target == target;
    });
    if (found == devices.end()) {
        throw std::invalid_argument("the scenario has no device at adapter " + std::to_string(adapter) + " target " +
                                    std::to_string(target));
    }
    spec_ = *found;
}

bool CommandRunner::Present() const {
    // No snapshot for this address counts as absent, the same as a snapshot whose present flag is
    // false.
    const auto snapshot = emulator_.Snapshot(adapter_, target_);
    return snapshot && snapshot->present;
}

void CommandRunner::AbortPending() {
    // The abort is only flagged while a command is running, so an abort arriving between commands
    // cannot cancel the next one; Run also clears the flag before each request.
    if (running_) abortRequested_ = true;
}

CommandOutcome CommandRunner::RequestSense(const CommandWrapper& command) {
    // Fixed-format sense of the last failed command, once; "no sense" otherwise.
    std::array<std::uint8_t, kSenseLength> bytes{};
    // The kept sense is handed out once, so a second REQUEST SENSE in a row gets the no-sense
    // block.
    if (pendingSense_) {
        bytes = *pendingSense_;
        pendingSense_.reset();
    } else {
        // The additional-length byte counts the bytes after the first eight, so an 18-byte block
        // would carry 10.
        bytes[0] = sense::kFixedCurrent;
        bytes[sense::kAdditionalLength] = kSenseLength - 8;
    }
    CommandOutcome outcome;
    outcome.answeredByTransport = true;
    outcome.status = CommandStatus::Passed;
    // The allocation length is CDB byte 4; a CDB of four bytes or fewer gets 0 and so no sense
    // bytes.
    const std::size_t allocation = command.cdb.size() > 4 ? command.cdb[4] : 0;
    // Example: 96 bytes expected with allocation length 8 gives 8 sense bytes at the front of a
    // 96-byte zero-filled reply and residue 88.
    const std::size_t length = std::min<std::size_t>({bytes.size(), allocation, command.dataLength});
    outcome.dataIn.assign(command.dataIn ? command.dataLength : 0, 0);
    std::copy_n(bytes.begin(), std::min(length, outcome.dataIn.size()), outcome.dataIn.begin());
    // For a wrapper that is not data-in the reply is empty, and the residue is the whole expected
    // length.
    outcome.residue = command.dataLength - static_cast<std::uint32_t>(std::min(length, outcome.dataIn.size()));
    return outcome;
}

std::uint8_t CommandRunner::WaitForCompletion(aspi::SRB_ExecSCSICmd& request) {
    std::uint8_t status;
    // Polls the request's status every millisecond while it is pending; AbortPending sets
    // abortRequested_ from another thread to end the wait.
    while ((status = aspi::LoadStatus(&request)) == aspi::SS_PENDING) {
        if (abortRequested_) {
            // The abort names this very request, and the status read straight after the emulator
            // handles it is returned as is.
            aspi::SRB_Abort abort{};
            abort.SRB_Cmd = aspi::SC_ABORT_SRB;
            abort.SRB_HaId = adapter_;
            abort.SRB_ToAbort = &request;
            emulator_.SendASPI32Command(&abort);
            return aspi::LoadStatus(&request);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

CommandOutcome CommandRunner::Run(const CommandWrapper& command, std::span<const std::uint8_t> dataOut) {
    // A data-in flag with zero length counts as no data stage.
    const bool dataIn = command.dataLength > 0 && command.dataIn;
    // REQUEST SENSE for LUN 0 is answered here without touching the emulator or buffer_.
    if (!command.cdb.empty() && command.cdb[0] == commandset::kRequestSense && command.lun == 0) return RequestSense(command);

    CommandOutcome outcome;
    // Longer than buffer_ or for any LUN but 0: the emulator never sees it, a data-in reply of at
    // most buffer_'s size is zero-filled, and the residue is the whole length.
    if (command.dataLength > buffer_.size() || command.lun != 0) {
        // Not a command this drive can take: the host is told to reset.
        outcome.answeredByTransport = true;
        outcome.status = CommandStatus::PhaseError;
        outcome.residue = command.dataLength;
        if (dataIn) outcome.dataIn.assign(std::min<std::size_t>(command.dataLength, buffer_.size()), 0);
        return outcome;
    }

    aspi::SRB_ExecSCSICmd request{};
    request.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    request.SRB_HaId = adapter_;
    request.SRB_Target = target_;
    // No data gives flags 0; otherwise the wrapper's direction picks in or out.
    request.SRB_Flags = command.dataLength == 0 ? 0 : dataIn ? aspi::SRB_DIR_IN : aspi::SRB_DIR_OUT;
    request.SRB_BufLen = command.dataLength;
    request.SRB_BufPointer = buffer_.data();
    request.SRB_SenseLen = kSenseLength;
    request.SRB_CDBLen = static_cast<std::uint8_t>(command.cdb.size());
    std::copy(command.cdb.begin(), command.cdb.end(), request.CDBByte);
    // Zeroing the expected length first keeps a previous command's bytes out of a short reply and
    // out of an out stage the host sent short.
    std::fill_n(buffer_.begin(), command.dataLength, 0);
    // For data-out, at most the expected length is copied from the received stage; a shorter stage
    // leaves zeros behind it.
    if (!dataIn) std::copy_n(dataOut.begin(), std::min<std::size_t>(dataOut.size(), command.dataLength), buffer_.begin());

    // The flag is cleared before running_ is raised, so only an abort requested during this
    // request counts.
    abortRequested_ = false;
    running_ = true;
    emulator_.SendASPI32Command(&request);
    const std::uint8_t status = WaitForCompletion(request);
    running_ = false;
    // The emulator's last log entry is kept only if its CDB bytes match the start of this
    // request's CDB, so a record of some other request is not attached.
    outcome.entry = emulator_.LastLogEntry();
    if (outcome.entry && std::equal(outcome.entry->cdb.begin(), outcome.entry->cdb.end(), request.CDBByte) == false) {
        outcome.entry.reset();  // not this request's record
    }
    // Without a matching record no bytes count as moved.
    const std::uint32_t moved = outcome.entry ? outcome.entry->moved : 0;

    if (dataIn) {
        // A short reply is padded; the residue tells the host how much of it is the drive's.
        outcome.dataIn.assign(buffer_.begin(), buffer_.begin() + command.dataLength);
        // A request that did not complete returns an all-zero reply of the expected length.
        if (status != aspi::SS_COMP) std::fill(outcome.dataIn.begin(), outcome.dataIn.end(), 0);
    }
    switch (status) {
        case aspi::SS_COMP: {
            outcome.status = CommandStatus::Passed;
            // Example: 36 bytes expected, 20 moved gives residue 16, and bytes 20 to 35 of the
            // reply are zeroed; more moved than expected is capped, giving residue 0.
            outcome.residue = command.dataLength - std::min(moved, command.dataLength);
            if (dataIn) std::fill(outcome.dataIn.begin() + (command.dataLength - outcome.residue), outcome.dataIn.end(), 0);
            const auto kind = emulator::ClassifyCdb(command.cdb);
            // Only a passed commit-image or finish-download CDB marks a restart; UsbFunction
            // decides from the device spec whether the drive then leaves the bus.
            outcome.restarted = kind == emulator::CommandKind::CommitImage || kind == emulator::CommandKind::FinishDownload;
            break;
        }
        case aspi::SS_ERR:
            outcome.residue = command.dataLength;
            if (request.SRB_TargStat == kCheckCondition) {
                outcome.status = CommandStatus::Failed;
                std::array<std::uint8_t, kSenseLength> bytes{};
                std::copy_n(request.SenseArea, kSenseLength, bytes.begin());
                // Replaces any sense still kept, so REQUEST SENSE reports the latest check
                // condition.
                pendingSense_ = bytes;
            } else {
                outcome.status = CommandStatus::PhaseError;  // a failure below the drive
            }
            break;
        case aspi::SS_NO_DEVICE:
            outcome.residue = command.dataLength;
            outcome.status = CommandStatus::PhaseError;
            // UsbFunction takes the drive off the bus after sending this status and brings it back
            // only if Present() still reports it.
            outcome.leftBus = true;
            break;
        case aspi::SS_ABORTED:
        default:
            outcome.residue = command.dataLength;
            // Aborted because the host gave up: it expects no status. Aborted by a scenario
            // fault: the host is told to reset.
            if (!abortRequested_) outcome.status = CommandStatus::PhaseError;
            break;
    }
    // Leaves the flag clear between commands.
    abortRequested_ = false;
    return outcome;
}

}  // namespace usbdrive
