// A scenario: the adapters and devices an emulator presents, each drive's identity, initial
// state, faults and hostile replies. Tests describe one with ScenarioBuilder; the ASPI library
// reads one from JSON (ScenarioJson.h). Both end in ValidateScenario.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/AspiInterface.h"
#include "protocol/CommandSet.h"
#include "emulator/CommandKind.h"

namespace emulator {

// A scenario that cannot be used; the message names the offending key or value.
class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fixed-format sense essentials: sense key, additional sense code and qualifier.
struct Sense {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool operator==(const Sense&) const = default;
};

// The sense data of the outcomes the drive model reports.
namespace sensecodes = commandset::sense;
inline constexpr Sense kMediumNotPresent{sensecodes::kNotReady, sensecodes::kAscMediumNotPresent, 0x00};
inline constexpr Sense kBecomingReady{sensecodes::kNotReady, sensecodes::kAscNotReady, sensecodes::kAscqBecomingReady};
inline constexpr Sense kPowerOnReset{sensecodes::kUnitAttention, sensecodes::kAscPowerOnReset, 0x00};
inline constexpr Sense kInvalidOperationCode{sensecodes::kIllegalRequest, sensecodes::kAscInvalidOperationCode, 0x00};
inline constexpr Sense kInvalidFieldInCdb{sensecodes::kIllegalRequest, sensecodes::kAscInvalidFieldInCdb, 0x00};

// A failure outside the drive: how the ASPI layer reports the request.
enum class TransportFault {
    Aborted,   // SS_ABORTED
    Error,     // SS_ERR with host adapter status 0x11 and no sense
    Timeout,   // SS_ERR with host adapter status 0x0B (command timeout) and no sense
    NoDevice,  // SS_NO_DEVICE
    Never,     // stays SS_PENDING until the host aborts it
};

// Which commands of a kind a rule applies to: the nth (from 1) and `times` in a row from it,
// -1 meaning every one from the nth on.
struct CommandSelector {
    CommandKind command = CommandKind::Inquiry;
    std::uint32_t nth = 1;
    std::int32_t times = 1;

    bool Selects(std::uint32_t count) const {
        if (count < nth) return false;
        return times < 0 || count - nth < static_cast<std::uint32_t>(times);
    }
};

// Fails the selected commands with CHECK CONDITION and the sense, or with a transport status.
struct FaultRule {
    CommandSelector selector;
    std::optional<Sense> sense;
    std::optional<TransportFault> transport;  // exactly one of sense and transport is set
    // The command takes effect, and then reports the failure: a drive that restarts in the
    // middle of a commit and loses the command's status.
    bool afterEffect = false;
};

// Replaces parts of the selected replies (data-in commands only): `data` is laid over the
// normal reply from `offset` on, and `length`, when set, cuts what the drive sends to that
// many bytes (a short reply).
struct ReplyRule {
    CommandSelector selector{CommandKind::Inquiry, 1, -1};
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> data;
    std::optional<std::uint32_t> length;
};

enum class DiscState {
    None,           // START STOP UNIT: NOT READY, medium not present
    BecomingReady,  // the first `becomingReadyCount` START STOP UNIT: NOT READY, becoming ready
    Ready,
};

inline constexpr std::uint8_t kCdromType = aspi::DTYPE_CDROM;
inline constexpr std::size_t kIdentitySize = 6;
using IdentityBytes = std::array<std::uint8_t, kIdentitySize>;

// A valid identity (each value followed by its complement), the default of every drive.
inline constexpr IdentityBytes kDefaultIdentity{0x4D, 0xB2, 0x52, 0xAD, 0x4B, 0xB4};

struct DeviceSpec {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t type = kCdromType;  // peripheral device type; 5 is a CD/DVD drive
    std::string id;                  // names the drive's files in the state folder; empty: not kept

    std::string vendor = "ORB";              // at most 8 characters
    std::string product = "DVD-RW EMULATED";  // at most 16 characters
    std::optional<std::string> revision;     // 4 characters; default: model letter + "A10"
    std::optional<std::uint8_t> modelLetter; // default: the revision's first character, else 'U'
    std::optional<std::uint32_t> flashSize;  // default: by model letter
    std::uint32_t parameterAreaOffset = 0x070000;  // 24 bits
    std::uint16_t parameterBlockLength = commandset::kParameterBlockLength;
    std::uint8_t editionLetter = 'Y';
    IdentityBytes identity = kDefaultIdentity;

    DiscState disc = DiscState::Ready;
    std::uint32_t becomingReadyCount = 0;
    std::int32_t unitAttention = 2;  // TEST UNIT READY answers after a restart; -1: for ever
    bool vendorUnique = true;
    // On a real bus (the USB drive), the drive disconnects when it restarts after a download
    // and connects again, as many USB drives do. The ASPI forms have no bus to leave.
    bool leavesBusOnRestart = false;
    // Why the drive cannot be taken for the update alone ("in use by another program",
    // "mounted at /media/disc"), as the SG_IO layer says it; none: it can be.
    std::optional<std::string> claimRefused;
    // The tray holds a small data disc an operating system can mount (DataDisc.h); without it
    // the drive has no readable disc.
    bool dataDisc = false;

    std::vector<FaultRule> faults;
    std::optional<std::uint32_t> dropAfter;  // the drive leaves the bus after its command N
    std::chrono::milliseconds completionDelay{0};
    std::vector<ReplyRule> replies;

    bool IsCdrom() const { return type == kCdromType; }
    std::uint8_t ModelLetter() const;
    std::string Revision() const;
    std::uint32_t FlashSize() const;
};

struct AdapterSpec {
    std::uint8_t targets = 8;  // reported in HA_Unique[3]
};

struct Scenario {
    std::vector<AdapterSpec> adapters;
    std::vector<DeviceSpec> devices;
    bool log = false;  // record every request from the start
    // Lines the ASPI library gives as its explanations of the session, as the SG_IO layer
    // explains devices it cannot open.
    std::vector<std::string> explanations;
};

// The flash size a drive of that model letter reports when the scenario gives none.
std::uint32_t DefaultFlashSize(std::uint8_t modelLetter);

// Checks what the types alone cannot: adapters and devices in range, no two devices at one
// address, ids that are plain unique names, field lengths, rules that make sense. Throws
// ScenarioError naming the device and key.
void ValidateScenario(const Scenario& scenario);

// Whether an id may name files in the state folder: non-empty, no '/', no "..", no NUL.
bool IsPlainId(const std::string& id);

// Describes a scenario in code:
//   ScenarioBuilder builder;
//   builder.Adapters(2);
//   builder.Drive(0, 1, 'U').Id("a").Fail(CommandKind::WriteImageData, 3, Sense{3, 0x0C, 0});
//   Scenario scenario = builder.Build();
class ScenarioBuilder {
public:
    class DeviceBuilder {
    public:
        explicit DeviceBuilder(DeviceSpec& spec) : spec_(spec) {}
        DeviceBuilder& Id(std::string id);
        DeviceBuilder& Vendor(std::string vendor);
        DeviceBuilder& Product(std::string product);
        DeviceBuilder& Revision(std::string revision);
        DeviceBuilder& FlashSize(std::uint32_t size);
        DeviceBuilder& ParameterArea(std::uint32_t offset, std::uint16_t blockLength);
        DeviceBuilder& Edition(std::uint8_t letter);
        DeviceBuilder& Identity(const IdentityBytes& identity);
        DeviceBuilder& Disc(DiscState state, std::uint32_t becomingReadyCount = 0);
        DeviceBuilder& UnitAttention(std::int32_t count);
        DeviceBuilder& VendorUnique(bool supported);
        DeviceBuilder& LeavesBusOnRestart(bool leaves);
        DeviceBuilder& ClaimRefused(std::string reason);
        DeviceBuilder& DataDisc();
        // Fails `times` commands of the kind from the nth on (-1: all from the nth on).
        DeviceBuilder& Fail(CommandKind kind, std::uint32_t nth, Sense sense, std::int32_t times = 1);
        DeviceBuilder& Fail(CommandKind kind, std::uint32_t nth, TransportFault fault, std::int32_t times = 1);
        DeviceBuilder& DropAfter(std::uint32_t command);
        DeviceBuilder& CompleteAfter(std::chrono::milliseconds delay);
        DeviceBuilder& Reply(ReplyRule rule);
        DeviceSpec& Spec() { return spec_; }

    private:
        DeviceSpec& spec_;
    };

    // Adds `count` adapters reporting `targets` targets each.
    ScenarioBuilder& Adapters(std::size_t count, std::uint8_t targets = 8);
    ScenarioBuilder& Log(bool enabled);
    // Adds a CD/DVD drive of that model letter. The reference stays valid while the builder lives.
    DeviceBuilder Drive(std::uint8_t adapter, std::uint8_t target, std::uint8_t modelLetter);
    // Adds a device of another type (a disk is 0), which answers INQUIRY and nothing more.
    DeviceBuilder Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t type);

    // The scenario, validated; throws ScenarioError.
    Scenario Build() const;

private:
    std::vector<AdapterSpec> adapters_;
    std::deque<DeviceSpec> devices_;
    bool log_ = false;
};

}  // namespace emulator
