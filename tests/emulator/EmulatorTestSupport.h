// Helpers for the emulator's tests: an emulated bus driven through the program's own
// transport and command builders, raw request blocks for what the program never sends, and
// a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "TempFolder.h"
#include <span>
#include <string>
#include <vector>

#include "ScriptedShell.h"
#include "TestPlatform.h"
#include "protocol/AspiInterface.h"
#include "drive/AspiTransport.h"
#include "drive/DriveCommands.h"
#include "emulator/Emulator.h"

namespace emulator_test {

// The program's command builders as the emulator's tests use them: aimed at the transport's
// current drive, with the data of every transfer in place in the transfer buffer (the tests
// stage what is written there and read replies from there), so that a test sees the raw bytes.
class SelectedDriveCommands {
public:
    explicit SelectedDriveCommands(drive::AspiTransport& transport) : transport_(transport), commands_(transport) {}

    bool Inquiry(std::uint8_t allocationLength) {
        drive::InquiryReply reply;
        return commands_.Inquiry(Drive(), allocationLength, reply).completed;
    }
    bool TestUnitReady() { return commands_.TestUnitReady(Drive()).completed; }
    bool StartStopUnit(std::uint8_t flags, std::uint8_t immediate) { return commands_.StartStopUnit(Drive(), flags, immediate).completed; }
    bool PreventMediumRemoval() { return commands_.PreventMediumRemoval(Drive()).completed; }
    bool ReadDriveIdentity() {
        drive::DriveIdentityReply reply;
        return commands_.ReadDriveIdentity(Drive(), reply).completed;
    }
    bool ReadFlashSize() {
        drive::FlashSizeReply reply;
        return commands_.ReadFlashSize(Drive(), reply).completed;
    }
    bool ReadVendorInfo() {
        drive::VendorInfoReply reply;
        return commands_.ReadVendorInfo(Drive(), reply).completed;
    }
    bool ReadParameterBlock(std::uint32_t length, std::uint16_t block) {
        drive::ParameterBlock reply;
        return commands_.ReadParameterBlock(Drive(), length, block, reply).completed;
    }
    bool WriteParameterBlock(std::uint32_t length, std::uint16_t block) {
        return commands_.WriteParameterBlock(Drive(), block, Staged(length)).completed;
    }
    bool CommitImage(std::uint32_t start, std::uint32_t length, std::uint8_t mode) {
        return commands_.CommitImage(Drive(), start, length, mode).completed;
    }
    bool ReadImageData(std::uint32_t address, std::uint32_t length) {
        return commands_.ReadImageData(Drive(), address, std::span(transport_.TransferBuffer).first(length)).completed;
    }
    bool WriteImageData(std::uint32_t address, std::uint32_t length) {
        return commands_.WriteImageData(Drive(), address, Staged(length)).completed;
    }
    bool FinishDownload() { return commands_.FinishDownload(Drive()).completed; }

private:
    std::uint8_t Drive() const { return transport_.CurrentDrive; }
    std::span<const std::uint8_t> Staged(std::uint32_t length) const {
        return std::span<const std::uint8_t>(transport_.TransferBuffer).first(length);
    }

    drive::AspiTransport& transport_;
    drive::DriveCommands commands_;
};

using testing_support::TempFolder;

// The emulator behind the program's transport, initialised the way the program does it.
struct EmulatedBus {
    explicit EmulatedBus(emulator::Scenario scenario, emulator::EmulatorOptions options = {})
        : emulator(std::move(scenario), std::move(options)), transport(shell), commands(transport) {
        initialised = transport.InitAspi(emulator);
    }

    // Points CurrentDrive at the drive at that address; false when the scan did not find it.
    bool Select(std::uint8_t adapter, std::uint8_t target) {
        for (std::uint8_t i = 0; i < transport.DriveCount; ++i) {
            if (transport.DriveTable[i] == (std::uint32_t{adapter} << 8 | target)) {
                transport.CurrentDrive = i;
                return true;
            }
        }
        return false;
    }

    std::vector<std::uint8_t> Reply(std::size_t length) const {
        return {transport.TransferBuffer.begin(), transport.TransferBuffer.begin() + static_cast<std::ptrdiff_t>(length)};
    }
    void Stage(const std::vector<std::uint8_t>& bytes) { std::copy(bytes.begin(), bytes.end(), transport.TransferBuffer.begin()); }

    emulator::Sense LastSense() const {
        return {static_cast<std::uint8_t>(transport.SenseCopy[2] & 0x0F), transport.SenseCopy[12], transport.SenseCopy[13]};
    }
    std::uint8_t LastStatus() const { return aspi::LoadStatus(&transport.CommandBlock); }

    emulator::Emulator emulator;
    testing_support::ScriptedShell shell;
    drive::AspiTransport transport;
    SelectedDriveCommands commands;
    bool initialised = false;
};

// One SC_EXEC_SCSI_CMD request with its own buffer, for requests the program never sends.
struct RawExec {
    RawExec(std::uint8_t adapter, std::uint8_t target, const std::vector<std::uint8_t>& cdb,
            std::uint8_t direction = 0, std::uint32_t length = 0)
        : buffer(length, 0xAA) {
        block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
        block.SRB_HaId = adapter;
        block.SRB_Target = target;
        block.SRB_Flags = direction;
        block.SRB_BufLen = length;
        block.SRB_BufPointer = buffer.data();
        block.SRB_SenseLen = 18;
        block.SRB_CDBLen = 12;
        std::copy(cdb.begin(), cdb.end(), block.CDBByte);
        std::fill(std::begin(block.SenseArea), std::end(block.SenseArea), std::uint8_t{0xEE});
    }

    std::uint8_t Send(drive::AspiLayer& layer) { return static_cast<std::uint8_t>(layer.SendASPI32Command(&block)); }
    std::uint8_t Status() const { return aspi::LoadStatus(&block); }
    emulator::Sense SenseData() const { return {block.SenseArea[2], block.SenseArea[12], block.SenseArea[13]}; }

    aspi::SRB_ExecSCSICmd block{};
    std::vector<std::uint8_t> buffer;
};

// A 32-bit value as the four big-endian bytes of a reply.
inline std::vector<std::uint8_t> Be32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

inline std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace emulator_test

namespace emulator {
inline std::ostream& operator<<(std::ostream& out, const Sense& sense) {
    return out << "sense " << int{sense.key} << "/" << std::hex << "0x" << int{sense.asc} << "/0x" << int{sense.ascq}
               << std::dec;
}
}  // namespace emulator
