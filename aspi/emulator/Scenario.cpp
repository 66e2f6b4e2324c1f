/*
 * Derives a device's defaults, checks a whole scenario before use and offers a fluent builder for
 * tests. DeviceSpec's accessors fill unset fields in a chain: the model letter comes from the
 * explicit letter or the revision, and the revision and flash size come from that letter.
 * ScenarioBuilder keeps devices in a deque and hands out DeviceBuilders that hold references into
 * it. The setters only store values, and every check waits until Build copies the state into a
 * Scenario and runs ValidateScenario on it.
 */
#include "emulator/Scenario.h"

#include <set>
#include <string_view>
#include <utility>

namespace emulator {

namespace {
constexpr std::uint8_t kFallbackModelLetter = 'U';

std::string DeviceName(std::size_t index) { return "devices[" + std::to_string(index) + "]"; }

// Shared by fault and reply rules. Since Selects treats any negative `times` as every command, -2
// would act like -1, and 0 would select nothing, so both are refused.
void CheckSelector(const CommandSelector& selector, const std::string& where) {
    if (selector.command == CommandKind::Other) throw ScenarioError(where + ".command: not a command of the drive");
    if (selector.nth == 0) throw ScenarioError(where + ".nth: counts from 1");
    if (selector.times == 0 || selector.times < -1) throw ScenarioError(where + ".times: must be -1 or at least 1");
}
}  // namespace

// Takes the explicit letter first, then the revision's first byte ("N123" gives 'N'), else 'U'. An
// empty revision string is skipped rather than read.
std::uint8_t DeviceSpec::ModelLetter() const {
    if (modelLetter) return *modelLetter;
    if (revision && !revision->empty()) return static_cast<std::uint8_t>((*revision)[0]);
    return kFallbackModelLetter;
}

// An explicit revision is returned as given. Otherwise the letter plus "A10" always makes four
// characters, and a non-printable letter such as 0x05 shows as '?' ("?A10").
std::string DeviceSpec::Revision() const {
    if (revision) return *revision;
    const std::uint8_t letter = ModelLetter();
    const char shown = letter >= 0x20 && letter < 0x7F ? static_cast<char>(letter) : '?';
    return std::string(1, shown) + "A10";
}

std::uint32_t DeviceSpec::FlashSize() const { return flashSize ? *flashSize : DefaultFlashSize(ModelLetter()); }

// Letters not listed get the same size as 'B', 'D' and 'L'.
std::uint32_t DefaultFlashSize(std::uint8_t modelLetter) {
    switch (modelLetter) {
        case 'E': case 'M': case 'F': return 0x20000;
        case 'N': case 'S': case 'V': return 0x40000;
        case 'W': case 'C': return 0x10000;
        case 'U': case 'A': case 'G': case 'R': case 'J': return 0x80000;
        case 'H': return 0x100000;
        case 'B': case 'D': case 'L': return 0x200000;
        default: return 0x200000;
    }
}

// These are substring tests, so "a..b" is refused as well as "..".
bool IsPlainId(const std::string& id) {
    return !id.empty() && id.find('/') == std::string::npos && id.find("..") == std::string::npos &&
           id.find('\0') == std::string::npos;
}

// Walks the devices in order and throws at the first problem, so the message names the earliest
// bad device and key. The sets collect the (adapter, target) pairs and ids seen so far to catch
// repeats.
void ValidateScenario(const Scenario& scenario) {
    if (scenario.adapters.size() > 255) throw ScenarioError("adapters: at most 255 adapters");
    std::set<std::pair<unsigned, unsigned>> addresses;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
        const DeviceSpec& device = scenario.devices[i];
        const std::string name = DeviceName(i);
        // Adapters are indexed from 0: with two adapters, adapter 2 is refused.
        if (device.adapter >= scenario.adapters.size()) {
            throw ScenarioError(name + ".adapter: no adapter " + std::to_string(device.adapter) + " (the scenario has " +
                                std::to_string(scenario.adapters.size()) + ")");
        }
        if (!addresses.emplace(device.adapter, device.target).second) {
            throw ScenarioError(name + ".target: adapter " + std::to_string(device.adapter) + " target " +
                                std::to_string(device.target) + " already holds a device");
        }
        if (device.type > 0x1F) throw ScenarioError(name + ".type: a peripheral device type is 0 to 31");
        // Empty ids are skipped, so any number of devices may go without files in the state
        // folder.
        if (!device.id.empty()) {
            if (!IsPlainId(device.id)) throw ScenarioError(name + ".id: \"" + device.id + "\" is not a plain name (no '/' or '..')");
            if (!ids.insert(device.id).second) throw ScenarioError(name + ".id: \"" + device.id + "\" is used twice");
        }
        if (device.vendor.size() > 8) throw ScenarioError(name + ".vendor: at most 8 characters");
        if (device.product.size() > 16) throw ScenarioError(name + ".product: at most 16 characters");
        // Only an explicit revision can fail here, since a derived one is always four characters.
        if (device.Revision().size() != 4) throw ScenarioError(name + ".revision: exactly 4 characters");
        if (device.parameterAreaOffset > 0xFFFFFF) throw ScenarioError(name + ".parameterAreaOffset: a 24-bit value");
        if (device.unitAttention < -1) throw ScenarioError(name + ".unitAttention: -1 or a count");
        for (std::size_t f = 0; f < device.faults.size(); ++f) {
            const FaultRule& fault = device.faults[f];
            const std::string where = name + ".faults.fail[" + std::to_string(f) + "]";
            CheckSelector(fault.selector, where);
            // Throws when both are set or neither is; the builder's Fail overloads always set
            // exactly one.
            if (fault.sense.has_value() == fault.transport.has_value()) {
                throw ScenarioError(where + ": give either \"sense\" or \"status\"");
            }
        }
        for (std::size_t r = 0; r < device.replies.size(); ++r) {
            const ReplyRule& reply = device.replies[r];
            const std::string where = name + ".replies[" + std::to_string(r) + "]";
            CheckSelector(reply.selector, where);
            if (!IsDataInCommand(reply.selector.command)) {
                throw ScenarioError(where + ".command: " + std::string(CommandKindName(reply.selector.command)) +
                                    " sends no reply data");
            }
            // Summed in 64 bits so a large offset cannot wrap. Offset 65530 with 8 data bytes ends
            // at 65538 and is refused; 65528 with 8 ends exactly at 65536 and passes.
            if (std::uint64_t{reply.offset} + reply.data.size() > 0x10000) {
                throw ScenarioError(where + ".data: reaches past 65536 bytes");
            }
            if (reply.length && *reply.length > 0x10000) throw ScenarioError(where + ".length: at most 65536");
        }
        // 600000 ms is ten minutes; the message uses the scenario's key name for this field.
        if (device.completionDelay.count() < 0 || device.completionDelay > std::chrono::minutes(10)) {
            throw ScenarioError(name + ".faults.completionDelayMs: 0 to 600000");
        }
    }
}

using DeviceBuilder = ScenarioBuilder::DeviceBuilder;

// The setters only record values; lengths, ranges and duplicates are checked later, in Build.
DeviceBuilder& DeviceBuilder::Id(std::string id) { spec_.id = std::move(id); return *this; }
DeviceBuilder& DeviceBuilder::Vendor(std::string vendor) { spec_.vendor = std::move(vendor); return *this; }
DeviceBuilder& DeviceBuilder::Product(std::string product) { spec_.product = std::move(product); return *this; }
DeviceBuilder& DeviceBuilder::Revision(std::string revision) { spec_.revision = std::move(revision); return *this; }
DeviceBuilder& DeviceBuilder::FlashSize(std::uint32_t size) { spec_.flashSize = size; return *this; }
DeviceBuilder& DeviceBuilder::Edition(std::uint8_t letter) { spec_.editionLetter = letter; return *this; }
DeviceBuilder& DeviceBuilder::Identity(const IdentityBytes& identity) { spec_.identity = identity; return *this; }
DeviceBuilder& DeviceBuilder::UnitAttention(std::int32_t count) { spec_.unitAttention = count; return *this; }
DeviceBuilder& DeviceBuilder::VendorUnique(bool supported) { spec_.vendorUnique = supported; return *this; }
DeviceBuilder& DeviceBuilder::LeavesBusOnRestart(bool leaves) { spec_.leavesBusOnRestart = leaves; return *this; }
DeviceBuilder& DeviceBuilder::ClaimRefused(std::string reason) { spec_.claimRefused = std::move(reason); return *this; }
DeviceBuilder& DeviceBuilder::DataDisc() { spec_.dataDisc = true; return *this; }
DeviceBuilder& DeviceBuilder::DropAfter(std::uint32_t command) { spec_.dropAfter = command; return *this; }
// Rules are appended, so one device's replies keep the order they were given.
DeviceBuilder& DeviceBuilder::Reply(ReplyRule rule) { spec_.replies.push_back(std::move(rule)); return *this; }

DeviceBuilder& DeviceBuilder::ParameterArea(std::uint32_t offset, std::uint16_t blockLength) {
    spec_.parameterAreaOffset = offset;
    spec_.parameterBlockLength = blockLength;
    return *this;
}

DeviceBuilder& DeviceBuilder::Disc(DiscState state, std::uint32_t becomingReadyCount) {
    spec_.disc = state;
    spec_.becomingReadyCount = becomingReadyCount;
    return *this;
}

// Sets sense and leaves transport empty, which keeps the one-of rule ValidateScenario checks;
// afterEffect stays false.
DeviceBuilder& DeviceBuilder::Fail(CommandKind kind, std::uint32_t nth, Sense sense, std::int32_t times) {
    spec_.faults.push_back(FaultRule{{kind, nth, times}, sense, std::nullopt});
    return *this;
}

DeviceBuilder& DeviceBuilder::Fail(CommandKind kind, std::uint32_t nth, TransportFault fault, std::int32_t times) {
    spec_.faults.push_back(FaultRule{{kind, nth, times}, std::nullopt, fault});
    return *this;
}

DeviceBuilder& DeviceBuilder::CompleteAfter(std::chrono::milliseconds delay) {
    spec_.completionDelay = delay;
    return *this;
}

// Appends `count` copies, so a second call adds to the adapters already there instead of replacing
// them.
ScenarioBuilder& ScenarioBuilder::Adapters(std::size_t count, std::uint8_t targets) {
    adapters_.insert(adapters_.end(), count, AdapterSpec{targets});
    return *this;
}

ScenarioBuilder& ScenarioBuilder::Log(bool enabled) {
    log_ = enabled;
    return *this;
}

// devices_ is a deque, whose emplace_back leaves references to existing elements valid. A
// DeviceBuilder from an earlier call therefore keeps working after more devices are added.
DeviceBuilder ScenarioBuilder::Drive(std::uint8_t adapter, std::uint8_t target, std::uint8_t modelLetter) {
    DeviceSpec& spec = devices_.emplace_back();
    spec.adapter = adapter;
    spec.target = target;
    spec.modelLetter = modelLetter;
    return DeviceBuilder(spec);
}

// Leaves the model letter unset, so ModelLetter falls back to the revision or 'U'.
DeviceBuilder ScenarioBuilder::Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t type) {
    DeviceSpec& spec = devices_.emplace_back();
    spec.adapter = adapter;
    spec.target = target;
    spec.type = type;
    return DeviceBuilder(spec);
}

// Copies the deque into the Scenario's vector with no explanations and validates the copy. The
// builder is untouched, so Build can be called again.
Scenario ScenarioBuilder::Build() const {
    Scenario scenario{adapters_, {devices_.begin(), devices_.end()}, log_, {}};
    ValidateScenario(scenario);
    return scenario;
}

}  // namespace emulator
