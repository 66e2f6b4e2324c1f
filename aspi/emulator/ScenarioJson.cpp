/*
 * Turns scenario JSON text into a Scenario, and rejects anything unexpected with a ScenarioError
 * whose message names the offending key by its dotted, indexed path. ParseScenario parses the text
 * and ReadScenario walks the top-level object. ReadDevice and its helpers for faults, replies and
 * disc fill a DeviceSpec. Each JSON object gets its own ObjectReader, which checks every key
 * against an allowed list first, so a misspelled key fails instead of being ignored. Absent
 * optional keys leave the struct's defaults, and ValidateScenario runs once over the finished
 * result.
 */
#include "emulator/ScenarioJson.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/HexBytes.h"

namespace emulator {

namespace {

using nlohmann::json;

// Reads the members of one JSON object, each named by its path for the error messages.
class ObjectReader {
public:
    // Every key is checked up front, so the getters below only need to check type and range.
    // "comment" is allowed in any object, provided it is a string. The reader keeps a reference to
    // `value`, so that JSON must outlive it.
    ObjectReader(const json& value, std::string path, std::initializer_list<std::string_view> allowedKeys)
        : object_(value), path_(std::move(path)) {
        if (!value.is_object()) throw ScenarioError(Where() + "must be an object");
        for (const auto& [key, member] : value.items()) {
            if (key == "comment") {
                if (!member.is_string()) throw ScenarioError(Name(key) + ": must be a string");
                continue;
            }
            if (std::find(allowedKeys.begin(), allowedKeys.end(), key) == allowedKeys.end()) {
                throw ScenarioError(Name(key) + ": unknown key");
            }
        }
    }

    bool Has(std::string_view key) const { return object_.contains(key); }
    // nlohmann's at() throws its own out_of_range for an absent key, so callers test Has first and
    // report "missing" themselves.
    const json& At(std::string_view key) const { return object_.at(std::string(key)); }
    // Builds the path used in messages: path "" with key "disc" gives "disc"; path "devices[1]"
    // with key "identity" gives "devices[1].identity".
    std::string Name(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }

    // An unsigned number up to `max`: a JSON integer or a hexadecimal string such as "0x070000".
    std::uint64_t Unsigned(std::string_view key, std::uint64_t max) const {
        const json& value = At(key);
        std::uint64_t number = 0;
        // nlohmann stores a non-negative integer literal as unsigned, so an integer that is not
        // unsigned must be negative.
        if (value.is_number_unsigned()) {
            number = value.get<std::uint64_t>();
        } else if (value.is_number_integer()) {
            throw ScenarioError(Name(key) + ": must not be negative");
        } else if (value.is_string()) {
            // The hex text goes to ParseHexNumber with the key's path for its messages. The `max`
            // check below applies to both forms, so "0x100" under a max of 0xFF fails.
            number = ParseHexNumber(value.get<std::string>(), Name(key));
        } else {
            // Floating-point numbers, booleans, null, arrays and objects all land here.
            throw ScenarioError(Name(key) + ": must be a number or a \"0x...\" string");
        }
        if (number > max) throw ScenarioError(Name(key) + ": at most " + std::to_string(max));
        return number;
    }

    // A signed count from -1 up.
    std::int32_t Count(std::string_view key) const {
        const json& value = At(key);
        if (!value.is_number_integer()) throw ScenarioError(Name(key) + ": must be an integer");
        const auto number = value.get<std::int64_t>();
        // The range is checked on the 64-bit value before narrowing, so 2147483648 is rejected
        // instead of wrapping negative.
        if (number < -1 || number > std::numeric_limits<std::int32_t>::max()) {
            throw ScenarioError(Name(key) + ": must be -1 or a count");
        }
        return static_cast<std::int32_t>(number);
    }

    std::string String(std::string_view key) const {
        const json& value = At(key);
        if (!value.is_string()) throw ScenarioError(Name(key) + ": must be a string");
        return value.get<std::string>();
    }

    bool Bool(std::string_view key) const {
        const json& value = At(key);
        if (!value.is_boolean()) throw ScenarioError(Name(key) + ": must be true or false");
        return value.get<bool>();
    }

    // One byte given as a one-character string or a number 0-255 (a model letter may be any byte).
    std::uint8_t Letter(std::string_view key) const {
        const json& value = At(key);
        if (value.is_string()) {
            const auto text = value.get<std::string>();
            // size() counts bytes, so a character that takes more than one UTF-8 byte is rejected;
            // such bytes must be given in number form.
            if (text.size() != 1) throw ScenarioError(Name(key) + ": must be one character");
            return static_cast<std::uint8_t>(text[0]);
        }
        // A string is always taken as the character itself, so "0x41" fails the one-character
        // test. Only a JSON integer goes through Unsigned, which gives negatives and values above
        // 255 the same messages as other numbers.
        if (value.is_number_integer()) return static_cast<std::uint8_t>(Unsigned(key, 0xFF));
        throw ScenarioError(Name(key) + ": must be one character or a byte value");
    }

    std::vector<std::uint8_t> Hex(std::string_view key) const {
        return ParseHexBytes(String(key), Name(key));
    }

    const json& Array(std::string_view key) const {
        const json& value = At(key);
        if (!value.is_array()) throw ScenarioError(Name(key) + ": must be an array");
        return value;
    }

private:
    // Used only by the constructor. At the root the message reads "the scenario must be an
    // object".
    std::string Where() const { return path_.empty() ? std::string("the scenario ") : path_ + ": "; }

    const json& object_;
    std::string path_;
};

std::string Indexed(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

// "command" is required and must name a known CommandKind. "nth" defaults to 1, and "times"
// defaults to the caller's value: 1 for fault rules and -1 for reply rules. The 0xFFFFFFFF limit
// makes the cast to uint32 lossless.
CommandSelector ReadSelector(const ObjectReader& reader, std::int32_t defaultTimes) {
    CommandSelector selector;
    if (!reader.Has("command")) throw ScenarioError(reader.Name("command") + ": missing");
    const std::string name = reader.String("command");
    const auto kind = CommandKindFromName(name);
    if (!kind) throw ScenarioError(reader.Name("command") + ": unknown command \"" + name + "\"");
    selector.command = *kind;
    selector.nth = reader.Has("nth") ? static_cast<std::uint32_t>(reader.Unsigned("nth", 0xFFFFFFFF)) : 1;
    selector.times = reader.Has("times") ? reader.Count("times") : defaultTimes;
    return selector;
}

Sense ReadSense(const json& value, const std::string& path) {
    // All three fields are required. "key" is limited to 0x0F while asc and ascq take a full byte,
    // so a key of 0x10 fails with "...sense.key: at most 15".
    ObjectReader reader(value, path, {"key", "asc", "ascq"});
    Sense sense;
    for (const char* key : {"key", "asc", "ascq"}) {
        if (!reader.Has(key)) throw ScenarioError(reader.Name(key) + ": missing");
    }
    sense.key = static_cast<std::uint8_t>(reader.Unsigned("key", 0x0F));
    sense.asc = static_cast<std::uint8_t>(reader.Unsigned("asc", 0xFF));
    sense.ascq = static_cast<std::uint8_t>(reader.Unsigned("ascq", 0xFF));
    return sense;
}

TransportFault ReadTransportFault(const ObjectReader& reader) {
    // The names are matched case-sensitively, so "Timeout" is rejected.
    const std::string status = reader.String("status");
    if (status == "aborted") return TransportFault::Aborted;
    if (status == "error") return TransportFault::Error;
    if (status == "timeout") return TransportFault::Timeout;
    if (status == "noDevice") return TransportFault::NoDevice;
    if (status == "never") return TransportFault::Never;
    throw ScenarioError(reader.Name("status") + ": \"" + status + "\" is not one of aborted, error, timeout, noDevice, never");
}

void ReadFaults(const json& value, const std::string& path, DeviceSpec& device) {
    ObjectReader reader(value, path, {"fail", "dropAfter", "completionDelayMs"});
    if (reader.Has("fail")) {
        const json& rules = reader.Array("fail");
        // Each element of "fail" becomes one FaultRule, appended in array order.
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const std::string rulePath = Indexed(reader.Name("fail"), i);
            ObjectReader rule(rules[i], rulePath, {"command", "nth", "times", "sense", "status", "afterEffect"});
            FaultRule fault;
            fault.selector = ReadSelector(rule, 1);
            if (rule.Has("sense")) fault.sense = ReadSense(rule.At("sense"), rule.Name("sense"));
            if (rule.Has("status")) fault.transport = ReadTransportFault(rule);
            if (rule.Has("afterEffect")) fault.afterEffect = rule.Bool("afterEffect");
            // Exactly one of "sense" and "status" must be present; giving both fails here just as
            // giving neither does.
            if (fault.sense.has_value() == fault.transport.has_value()) {
                throw ScenarioError(rulePath + ": give either \"sense\" or \"status\"");
            }
            device.faults.push_back(fault);
        }
    }
    if (reader.Has("dropAfter")) device.dropAfter = static_cast<std::uint32_t>(reader.Unsigned("dropAfter", 0xFFFFFFFF));
    if (reader.Has("completionDelayMs")) {
        // The delay is capped at 600000 ms, ten minutes.
        device.completionDelay = std::chrono::milliseconds(reader.Unsigned("completionDelayMs", 600000));
    }
}

void ReadReplies(const json& value, const std::string& path, DeviceSpec& device) {
    // Checked by hand, because an ObjectReader only accepts objects.
    if (!value.is_array()) throw ScenarioError(path + ": must be an array");
    for (std::size_t i = 0; i < value.size(); ++i) {
        ObjectReader reader(value[i], Indexed(path, i), {"command", "nth", "times", "offset", "data", "length"});
        ReplyRule reply;
        reply.selector = ReadSelector(reader, -1);
        // offset, data and length are each optional. Offset is capped at 0xFFFF, while length is
        // allowed one more, up to 0x10000.
        if (reader.Has("offset")) reply.offset = static_cast<std::uint32_t>(reader.Unsigned("offset", 0xFFFF));
        if (reader.Has("data")) reply.data = reader.Hex("data");
        if (reader.Has("length")) reply.length = static_cast<std::uint32_t>(reader.Unsigned("length", 0x10000));
        device.replies.push_back(std::move(reply));
    }
}

void ReadDisc(const json& value, const std::string& path, DeviceSpec& device) {
    // The disc is either the string "ready" or "none", or an object {"becomingReady": N}. Any
    // other type fails in the ObjectReader with "must be an object".
    if (value.is_string()) {
        const auto state = value.get<std::string>();
        if (state == "ready") { device.disc = DiscState::Ready; return; }
        if (state == "none") { device.disc = DiscState::None; return; }
        throw ScenarioError(path + ": \"" + state + "\" is not one of ready, none, {\"becomingReady\": N}");
    }
    ObjectReader reader(value, path, {"becomingReady"});
    if (!reader.Has("becomingReady")) throw ScenarioError(reader.Name("becomingReady") + ": missing");
    device.disc = DiscState::BecomingReady;
    device.becomingReadyCount = static_cast<std::uint32_t>(reader.Unsigned("becomingReady", 0xFFFFFFFF));
}

DeviceSpec ReadDevice(const json& value, const std::string& path) {
    ObjectReader reader(value, path,
                        {"adapter", "target", "type", "id", "vendor", "product", "revision", "modelLetter", "flashSize",
                         "parameterAreaOffset", "parameterBlockLength", "editionLetter", "identity", "disc",
                         "unitAttention", "vendorUnique", "leavesBusOnRestart", "claimRefused", "dataDisc", "faults",
                         "replies"});
    DeviceSpec device;
    // Only adapter and target are required; every other key keeps the DeviceSpec default when
    // absent.
    for (const char* key : {"adapter", "target"}) {
        if (!reader.Has(key)) throw ScenarioError(reader.Name(key) + ": missing");
    }
    device.adapter = static_cast<std::uint8_t>(reader.Unsigned("adapter", 0xFF));
    device.target = static_cast<std::uint8_t>(reader.Unsigned("target", 0xFF));
    // A type above 0x1F is rejected.
    if (reader.Has("type")) device.type = static_cast<std::uint8_t>(reader.Unsigned("type", 0x1F));
    if (reader.Has("id")) device.id = reader.String("id");
    if (reader.Has("vendor")) device.vendor = reader.String("vendor");
    if (reader.Has("product")) device.product = reader.String("product");
    if (reader.Has("revision")) device.revision = reader.String("revision");
    if (reader.Has("modelLetter")) device.modelLetter = reader.Letter("modelLetter");
    if (reader.Has("flashSize")) device.flashSize = static_cast<std::uint32_t>(reader.Unsigned("flashSize", 0xFFFFFFFF));
    if (reader.Has("parameterAreaOffset")) {
        device.parameterAreaOffset = static_cast<std::uint32_t>(reader.Unsigned("parameterAreaOffset", 0xFFFFFF));
    }
    if (reader.Has("parameterBlockLength")) {
        device.parameterBlockLength = static_cast<std::uint16_t>(reader.Unsigned("parameterBlockLength", 0xFFFF));
    }
    if (reader.Has("editionLetter")) device.editionLetter = reader.Letter("editionLetter");
    if (reader.Has("identity")) {
        const auto bytes = reader.Hex("identity");
        // The hex text must decode to exactly kIdentitySize bytes before it is copied into the
        // fixed-size identity.
        if (bytes.size() != kIdentitySize) throw ScenarioError(reader.Name("identity") + ": must be 6 hex bytes");
        std::copy(bytes.begin(), bytes.end(), device.identity.begin());
    }
    if (reader.Has("disc")) ReadDisc(reader.At("disc"), reader.Name("disc"), device);
    if (reader.Has("unitAttention")) device.unitAttention = reader.Count("unitAttention");
    if (reader.Has("vendorUnique")) device.vendorUnique = reader.Bool("vendorUnique");
    if (reader.Has("leavesBusOnRestart")) device.leavesBusOnRestart = reader.Bool("leavesBusOnRestart");
    if (reader.Has("claimRefused")) device.claimRefused = reader.String("claimRefused");
    if (reader.Has("dataDisc")) device.dataDisc = reader.Bool("dataDisc");
    if (reader.Has("faults")) ReadFaults(reader.At("faults"), reader.Name("faults"), device);
    if (reader.Has("replies")) ReadReplies(reader.At("replies"), reader.Name("replies"), device);
    return device;
}

Scenario ReadScenario(const json& document) {
    ObjectReader reader(document, "", {"adapters", "devices", "log", "explanations"});
    Scenario scenario;
    // "adapters" is required but may be an empty array. Each element may carry only "targets".
    if (!reader.Has("adapters")) throw ScenarioError("adapters: missing");
    const json& adapters = reader.Array("adapters");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        ObjectReader adapter(adapters[i], Indexed("adapters", i), {"targets"});
        AdapterSpec spec;
        if (adapter.Has("targets")) spec.targets = static_cast<std::uint8_t>(adapter.Unsigned("targets", 0xFF));
        scenario.adapters.push_back(spec);
    }
    if (reader.Has("devices")) {
        const json& devices = reader.Array("devices");
        for (std::size_t i = 0; i < devices.size(); ++i) {
            scenario.devices.push_back(ReadDevice(devices[i], Indexed("devices", i)));
        }
    }
    if (reader.Has("log")) scenario.log = reader.Bool("log");
    if (reader.Has("explanations")) {
        const json& lines = reader.Array("explanations");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].is_string()) throw ScenarioError(Indexed("explanations", i) + ": must be a string");
            scenario.explanations.push_back(lines[i].get<std::string>());
        }
    }
    // This runs after every field is read, so it sees the complete scenario.
    ValidateScenario(scenario);
    return scenario;
}

}  // namespace

Scenario ParseScenario(std::string_view text) {
    json document;
    try {
        document = json::parse(text.begin(), text.end());
    } catch (const json::exception& error) {  // a syntax error, or a number too large to hold
        throw ScenarioError(std::string("not valid JSON: ") + error.what());
    }
    return ReadScenario(document);
}

Scenario LoadScenarioFile(const std::filesystem::path& path) {
    // Binary mode hands the bytes to the parser unchanged.
    std::ifstream file(path, std::ios::binary);
    if (!file) throw ScenarioError(path.string() + ": cannot be read");
    std::ostringstream text;
    text << file.rdbuf();
    // bad() catches a read that failed partway after the file opened.
    if (file.bad()) throw ScenarioError(path.string() + ": cannot be read");
    try {
        return ParseScenario(text.str());
    } catch (const ScenarioError& error) {
        // Only ScenarioError gets the path prefix, for example "s.json: devices[0].adapter:
        // missing".
        throw ScenarioError(path.string() + ": " + error.what());
    }
}

}  // namespace emulator
