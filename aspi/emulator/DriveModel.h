// How one emulated device answers a command: a CD/DVD drive of any model family with the
// standard and vendor-unique commands, or a plain device of another type that answers
// INQUIRY. Faults and hostile replies are laid on top by Device.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "emulator/CommandKind.h"
#include "emulator/DriveState.h"
#include "emulator/Scenario.h"

namespace emulator {

// One command as the device sees it. For data-out commands the device reads `buffer`; for
// data-in commands it returns the bytes to place there.
struct CommandRequest {
    std::span<const std::uint8_t> cdb;  // SRB_CDBLen bytes
    std::uint8_t direction = 0;         // SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT)
    const std::uint8_t* buffer = nullptr;
    std::uint32_t length = 0;           // SRB_BufLen
};

enum class Outcome {
    Good,
    CheckCondition,  // SS_ERR, target status 0x02, sense data
    Aborted,         // SS_ABORTED
    HostError,       // SS_ERR, host adapter status 0x11, no sense
    Timeout,         // SS_ERR, host adapter status 0x0B: the system gave up on the command
    NoDevice,        // SS_NO_DEVICE
};

struct CommandResult {
    Outcome outcome = Outcome::Good;
    Sense sense;
    std::vector<std::uint8_t> dataIn;  // Good only: placed at the start of the host's buffer
    std::uint32_t bytesOut = 0;        // Good only: bytes taken from the host's buffer
    bool stateChanged = false;         // revision or blocks changed: keep the record
    bool flashCommitted = false;       // a restart: keep the flash as well

    static CommandResult Check(Sense sense) {
        CommandResult result;
        result.outcome = Outcome::CheckCondition;
        result.sense = sense;
        return result;
    }
};

// A completed CommitImage or FinishDownload, as the drive received it.
struct CommitRecord {
    CommandKind command = CommandKind::CommitImage;
    std::uint8_t mode = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

class DriveModel {
public:
    DriveModel(DeviceSpec spec, DriveState state);

    const DeviceSpec& Spec() const { return spec_; }

    CommandResult Execute(CommandKind kind, const CommandRequest& request);

    const DriveState& State() const { return state_; }
    // Hands the state over, leaving this model without one (it is replaced next).
    DriveState TakeState() { return std::move(state_); }
    const std::vector<CommitRecord>& Commits() const { return commits_; }
    std::int32_t UnitAttentionLeft() const { return unitAttentionLeft_; }

    // The 36 bytes of standard INQUIRY data.
    std::vector<std::uint8_t> InquiryData() const;
    // A parameter block as the drive holds it.
    ParameterBlock Block(std::uint16_t number) const;

private:
    CommandResult ExecuteDrive(CommandKind kind, const CommandRequest& request);
    CommandResult ExecutePlain(CommandKind kind, const CommandRequest& request);
    CommandResult Inquiry(const CommandRequest& request) const;
    CommandResult TestUnitReady();
    CommandResult StartStopUnit();
    CommandResult ReadDriveIdentity(const CommandRequest& request) const;
    CommandResult ReadFlashSize(const CommandRequest& request) const;
    CommandResult ReadVendorInfo(const CommandRequest& request) const;
    CommandResult ReadParameterBlock(const CommandRequest& request) const;
    CommandResult WriteParameterBlock(const CommandRequest& request);
    CommandResult ReadImageData(const CommandRequest& request) const;
    CommandResult WriteImageData(const CommandRequest& request);
    CommandResult Restart(CommitRecord record);

    DeviceSpec spec_;
    std::uint64_t seed_;
    DriveState state_;
    std::uint32_t becomingReadyLeft_;
    std::int32_t unitAttentionLeft_ = 0;
    std::vector<CommitRecord> commits_;
};

}  // namespace emulator
