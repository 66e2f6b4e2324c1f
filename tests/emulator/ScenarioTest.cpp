// Scenario files: the demo's contract, the shipped examples, and the errors that name the key.
#include <gtest/gtest.h>

#include <fstream>

#include "EmulatorTestSupport.h"
#include "emulator/ScenarioJson.h"

namespace {

using namespace emulator;

// The folder comes from the EMULATOR_SCENARIOS definition given to the build, so these tests read
// the scenario files that ship.
const std::filesystem::path kScenarios = EMULATOR_SCENARIOS;

TEST(Scenario, TheDemoMatchesTheDemoFirmware) {
    // The demo declares two adapters, a disk of type 0 at adapter 0 target 0 listed first, then
    // two drives that differ only in id, address, product and identity.
    const Scenario demo = LoadScenarioFile(kScenarios / "demo.json");
    ASSERT_EQ(demo.adapters.size(), 2u);
    ASSERT_EQ(demo.devices.size(), 3u);
    EXPECT_FALSE(demo.log);
    const DeviceSpec& disk = demo.devices[0];
    EXPECT_EQ(disk.adapter, 0);
    EXPECT_EQ(disk.target, 0);
    EXPECT_EQ(disk.type, 0);
    struct Expected {
        const char* id;
        std::uint8_t adapter, target;
        const char* product;
        IdentityBytes identity;
    };
    const Expected drives[] = {
        {"demo-a", 0, 1, "DVD-RW DU-1650A", {0x4D, 0xB2, 0x52, 0xAD, 0x4B, 0xB4}},
        {"demo-b", 1, 0, "DVD-RW DU-1650B", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Devices keep their file order, so devices[i + 1] skips the disk at the head of the list.
    for (std::size_t i = 0; i < 2; ++i) {
        const DeviceSpec& drive = demo.devices[i + 1];
        const Expected& expected = drives[i];
        EXPECT_EQ(drive.id, expected.id);
        EXPECT_EQ(drive.adapter, expected.adapter);
        EXPECT_EQ(drive.target, expected.target);
        EXPECT_TRUE(drive.IsCdrom());
        EXPECT_EQ(drive.vendor, "ORB");
        EXPECT_EQ(drive.product, expected.product);
        // Revision and ModelLetter are read through accessors because either can be derived from
        // the other when the file gives only one, as the defaults test shows.
        EXPECT_EQ(drive.Revision(), "UB10");
        EXPECT_EQ(drive.ModelLetter(), 'U');
        EXPECT_EQ(drive.parameterAreaOffset, 0x070000u);
        EXPECT_EQ(drive.parameterBlockLength, 128);
        EXPECT_EQ(drive.editionLetter, 'Y');
        EXPECT_EQ(drive.identity, expected.identity);
        EXPECT_EQ(drive.unitAttention, 2);
        EXPECT_EQ(drive.disc, DiscState::Ready);
        EXPECT_TRUE(drive.vendorUnique);
        EXPECT_TRUE(drive.faults.empty());
    }
}

// Every .json file in the scenarios folder must parse; other files are skipped, and the final
// check fails if the folder held no scenario at all.
TEST(Scenario, EveryShippedScenarioLoads) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kScenarios)) {
        if (entry.path().extension() != ".json") continue;
        EXPECT_NO_THROW(LoadScenarioFile(entry.path())) << entry.path();
        ++count;
    }
    EXPECT_GE(count, 1);
}

TEST(Scenario, JsonReadsEveryField) {
    // Every key a scenario can hold appears once, and numbers are given both as plain JSON numbers
    // and as "0x" strings to show both forms are read.
    const Scenario scenario = ParseScenario(R"({
      "log": true,
      "adapters": [{"targets": 3}],
      "devices": [{
        "adapter": 0, "target": 2, "type": 5, "id": "x", "vendor": "V", "product": "P", "revision": "eA07",
        "modelLetter": 101, "flashSize": "0x100000", "parameterAreaOffset": 4096, "parameterBlockLength": "0xFFFF",
        "editionLetter": "-", "identity": "0102fdFEfa05", "disc": {"becomingReady": 3}, "unitAttention": -1,
        "vendorUnique": false,
        "faults": {
          "fail": [{"command": "CommitImage", "nth": 2, "times": -1, "sense": {"key": 4, "asc": "0x44", "ascq": 0}},
                   {"command": "Inquiry", "status": "noDevice"}],
          "dropAfter": 9, "completionDelayMs": 7
        },
        "replies": [{"command": "ReadFlashSize", "nth": 3, "times": 2, "offset": 1, "data": "AB", "length": 2}]
      }]
    })");
    ASSERT_EQ(scenario.devices.size(), 1u);
    EXPECT_TRUE(scenario.log);
    EXPECT_EQ(scenario.adapters[0].targets, 3);
    const DeviceSpec& d = scenario.devices[0];
    EXPECT_EQ(d.target, 2);
    // modelLetter given as the number 101 is taken as a character code, which the accessor returns
    // as 'e'.
    EXPECT_EQ(d.ModelLetter(), 'e');
    EXPECT_EQ(d.FlashSize(), 0x100000u);
    EXPECT_EQ(d.parameterAreaOffset, 4096u);
    // The string "0xFFFF" is read as hex, 65535, the largest value this key is shown to take.
    EXPECT_EQ(d.parameterBlockLength, 0xFFFF);
    EXPECT_EQ(d.editionLetter, '-');
    // Identity hex is read without separators and in either case, so "0102fdFEfa05" becomes 01 02
    // FD FE FA 05.
    EXPECT_EQ(d.identity, (IdentityBytes{0x01, 0x02, 0xFD, 0xFE, 0xFA, 0x05}));
    // A disc object with becomingReady sets both the state and the count, here 3, kept in
    // becomingReadyCount.
    EXPECT_EQ(d.disc, DiscState::BecomingReady);
    EXPECT_EQ(d.becomingReadyCount, 3u);
    // unitAttention accepts -1; the error table shows -2 is refused.
    EXPECT_EQ(d.unitAttention, -1);
    EXPECT_FALSE(d.vendorUnique);
    ASSERT_EQ(d.faults.size(), 2u);
    EXPECT_EQ(d.faults[0].selector.command, CommandKind::CommitImage);
    EXPECT_EQ(d.faults[0].selector.nth, 2u);
    // times of -1 is stored unchanged; the error table shows 0 is refused.
    EXPECT_EQ(d.faults[0].selector.times, -1);
    EXPECT_EQ(d.faults[0].sense, (Sense{4, 0x44, 0}));
    EXPECT_EQ(d.faults[1].selector.times, 1) << "a fault fails one command unless told";
    // The second fault gives a status instead of sense, and "noDevice" maps to
    // TransportFault::NoDevice.
    EXPECT_EQ(d.faults[1].transport, TransportFault::NoDevice);
    EXPECT_EQ(d.dropAfter, 9u);
    EXPECT_EQ(d.completionDelay, std::chrono::milliseconds(7));
    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0].selector.nth, 3u);
    EXPECT_EQ(d.replies[0].offset, 1u);
    // The data "AB" is a single hex byte, and length 2 is stored on its own rather than taken from
    // the data's size.
    EXPECT_EQ(d.replies[0].data, std::vector<std::uint8_t>{0xAB});
    EXPECT_EQ(d.replies[0].length, 2u);
}

TEST(Scenario, DefaultsFollowTheModelLetter) {
    const Scenario scenario = ParseScenario(R"({"adapters": [{}], "devices": [
        {"adapter": 0, "target": 0, "modelLetter": "W"},
        {"adapter": 0, "target": 1, "revision": "HB02"},
        {"adapter": 0, "target": 2}]})");
    // An adapter given as an empty object gets 8 targets.
    EXPECT_EQ(scenario.adapters[0].targets, 8);
    // With only modelLetter W, the revision becomes WA10 and the flash size 0x10000.
    EXPECT_EQ(scenario.devices[0].Revision(), "WA10");
    EXPECT_EQ(scenario.devices[0].FlashSize(), 0x10000u);
    // With only the revision HB02, its first letter becomes the model letter, and that model gets
    // a flash of 0x100000.
    EXPECT_EQ(scenario.devices[1].ModelLetter(), 'H');
    EXPECT_EQ(scenario.devices[1].FlashSize(), 0x100000u);
    // With neither key the letter is U, and every other field takes its default, type 5 included.
    EXPECT_EQ(scenario.devices[2].ModelLetter(), 'U');
    const DeviceSpec& d = scenario.devices[2];
    EXPECT_EQ(d.unitAttention, 2);
    EXPECT_EQ(d.parameterBlockLength, 128);
    EXPECT_EQ(d.editionLetter, 'Y');
    EXPECT_EQ(d.identity, kDefaultIdentity);
    EXPECT_TRUE(d.vendorUnique);
    EXPECT_EQ(d.type, 5);
}

// One rejected input: name labels the generated test, json is the text parsed, and message must
// occur somewhere in the error.
struct BadScenario {
    const char* name;
    const char* json;
    const char* message;
};

// Lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(const BadScenario& scenario, std::ostream* out) { *out << scenario.name; }

class ScenarioErrors : public testing::TestWithParam<BadScenario> {};

// Passes only when parsing throws ScenarioError containing the expected text; an accepted input
// fails the test, and an exception of another type escapes and fails it as well.
TEST_P(ScenarioErrors, NameTheProblem) {
    try {
        ParseScenario(GetParam().json);
        ADD_FAILURE() << "accepted: " << GetParam().json;
    } catch (const ScenarioError& error) {
        // A substring check, so each message pins the key path and reason without fixing the words
        // around them.
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos) << error.what();
    }
}

// Wraps the given fields in one adapter with a single device at adapter 0 target 1, using literal
// concatenation; the fields must be key-value pairs because the literal ends with a comma.
#define DEVICE(fields) R"({"adapters": [{}], "devices": [{"adapter": 0, "target": 1, )" fields "}]}"

// Each error names the path to the offending key, then the reason. Limits shown: targets up to
// 255, parameterAreaOffset up to 16777215 (so "0x1000000" is one too many), sense key up to 15,
// completionDelayMs up to 600000, and a reply's offset plus data must stay within 65536 bytes, so
// offset 65535 with two bytes reaches 65537. The lambda turns each case name into the test name,
// so names use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Json, ScenarioErrors,
    testing::Values(
        BadScenario{"not_json", "{", "not valid JSON"},
        BadScenario{"not_an_object", "[]", "must be an object"},
        BadScenario{"no_adapters", R"({"devices": []})", "adapters: missing"},
        BadScenario{"unknown_top_key", R"({"adapters": [], "drives": []})", "drives: unknown key"},
        BadScenario{"unknown_adapter_key", R"({"adapters": [{"tragets": 8}]})", "adapters[0].tragets: unknown key"},
        BadScenario{"targets_too_big", R"({"adapters": [{"targets": 256}]})", "adapters[0].targets: at most 255"},
        BadScenario{"unknown_device_key", DEVICE(R"("colour": "red")"), "devices[0].colour: unknown key"},
        BadScenario{"adapter_missing", R"({"adapters": [{}], "devices": [{"target": 1}]})", "devices[0].adapter: missing"},
        BadScenario{"adapter_out_of_range", R"({"adapters": [{}], "devices": [{"adapter": 1, "target": 0}]})",
                    "devices[0].adapter: no adapter 1"},
        BadScenario{"type_as_word", DEVICE(R"("type": "cd")"), "devices[0].type: \"cd\" is not a number"},
        BadScenario{"target_as_bool", R"({"adapters": [{}], "devices": [{"adapter": 0, "target": true}]})",
                    "devices[0].target: must be a number or a \"0x...\" string"},
        BadScenario{"negative_number", DEVICE(R"("flashSize": -1)"), "devices[0].flashSize: must not be negative"},
        BadScenario{"bad_hex_number", DEVICE(R"("flashSize": "1M")"), "devices[0].flashSize: \"1M\" is not a number"},
        BadScenario{"offset_beyond_24_bits", DEVICE(R"("parameterAreaOffset": "0x1000000")"),
                    "devices[0].parameterAreaOffset: at most 16777215"},
        BadScenario{"revision_length", DEVICE(R"("revision": "UB1")"), "devices[0].revision: exactly 4 characters"},
        BadScenario{"vendor_too_long", DEVICE(R"("vendor": "ABCDEFGHI")"), "devices[0].vendor: at most 8"},
        BadScenario{"product_too_long", DEVICE(R"("product": "ABCDEFGHIJKLMNOPQ")"), "devices[0].product: at most 16"},
        BadScenario{"model_letter_two_chars", DEVICE(R"("modelLetter": "UB")"), "devices[0].modelLetter: must be one character"},
        BadScenario{"identity_short", DEVICE(R"("identity": "4D B2 52")"), "devices[0].identity: must be 6 hex bytes"},
        BadScenario{"identity_not_hex", DEVICE(R"("identity": "4D B2 52 AD 4B BZ")"), "devices[0].identity: 'Z' is not a hex digit"},
        BadScenario{"identity_odd_digits", DEVICE(R"("identity": "4D B 252 AD 4B B4")"), "devices[0].identity: a byte needs two"},
        BadScenario{"disc_unknown", DEVICE(R"("disc": "spinning")"), "devices[0].disc: \"spinning\" is not one of"},
        BadScenario{"disc_object_key", DEVICE(R"("disc": {"ready": 1})"), "devices[0].disc.ready: unknown key"},
        BadScenario{"unit_attention_below", DEVICE(R"("unitAttention": -2)"), "devices[0].unitAttention: must be -1 or a count"},
        BadScenario{"vendor_unique_type", DEVICE(R"("vendorUnique": 1)"), "devices[0].vendorUnique: must be true or false"},
        BadScenario{"id_with_slash", DEVICE(R"("id": "a/b")"), "devices[0].id: \"a/b\" is not a plain name"},
        BadScenario{"id_with_dots", DEVICE(R"("id": "..")"), "devices[0].id: \"..\" is not a plain name"},
        BadScenario{"id_empty_is_fine_but_dots_inside", DEVICE(R"("id": "a..b")"), "is not a plain name"},
        BadScenario{"same_id_twice",
                    R"({"adapters": [{}], "devices": [{"adapter": 0, "target": 0, "id": "x"}, {"adapter": 0, "target": 1, "id": "x"}]})",
                    "devices[1].id: \"x\" is used twice"},
        BadScenario{"same_address_twice",
                    R"({"adapters": [{}], "devices": [{"adapter": 0, "target": 0}, {"adapter": 0, "target": 0}]})",
                    "devices[1].target: adapter 0 target 0 already holds a device"},
        BadScenario{"faults_not_object", DEVICE(R"("faults": [])"), "devices[0].faults: must be an object"},
        BadScenario{"fault_unknown_command", DEVICE(R"("faults": {"fail": [{"command": "Eject", "sense": {"key": 1, "asc": 0, "ascq": 0}}]})"),
                    "devices[0].faults.fail[0].command: unknown command \"Eject\""},
        BadScenario{"fault_without_command", DEVICE(R"("faults": {"fail": [{"status": "error"}]})"),
                    "devices[0].faults.fail[0].command: missing"},
        BadScenario{"fault_both_outcomes",
                    DEVICE(R"("faults": {"fail": [{"command": "Inquiry", "status": "error", "sense": {"key": 1, "asc": 0, "ascq": 0}}]})"),
                    "devices[0].faults.fail[0]: give either \"sense\" or \"status\""},
        BadScenario{"fault_no_outcome", DEVICE(R"("faults": {"fail": [{"command": "Inquiry"}]})"),
                    "give either \"sense\" or \"status\""},
        BadScenario{"fault_status_unknown", DEVICE(R"("faults": {"fail": [{"command": "Inquiry", "status": "busy"}]})"),
                    "devices[0].faults.fail[0].status: \"busy\" is not one of"},
        BadScenario{"fault_nth_zero", DEVICE(R"("faults": {"fail": [{"command": "Inquiry", "nth": 0, "status": "error"}]})"),
                    "devices[0].faults.fail[0].nth: counts from 1"},
        BadScenario{"fault_times_zero", DEVICE(R"("faults": {"fail": [{"command": "Inquiry", "times": 0, "status": "error"}]})"),
                    "devices[0].faults.fail[0].times: must be -1 or at least 1"},
        BadScenario{"sense_key_too_big", DEVICE(R"("faults": {"fail": [{"command": "Inquiry", "sense": {"key": 16, "asc": 0, "ascq": 0}}]})"),
                    "devices[0].faults.fail[0].sense.key: at most 15"},
        BadScenario{"sense_incomplete", DEVICE(R"("faults": {"fail": [{"command": "Inquiry", "sense": {"key": 2}}]})"),
                    "devices[0].faults.fail[0].sense.asc: missing"},
        BadScenario{"delay_too_long", DEVICE(R"("faults": {"completionDelayMs": 600001})"),
                    "devices[0].faults.completionDelayMs: at most 600000"},
        BadScenario{"reply_for_a_command_without_data", DEVICE(R"("replies": [{"command": "TestUnitReady", "data": "00"}])"),
                    "devices[0].replies[0].command: TestUnitReady sends no reply data"},
        BadScenario{"reply_past_64k", DEVICE(R"("replies": [{"command": "ReadImageData", "offset": 65535, "data": "00 00"}])"),
                    "devices[0].replies[0].data: reaches past 65536 bytes"},
        BadScenario{"comment_not_text", R"({"adapters": [], "comment": 3})", "comment: must be a string"}),
    [](const testing::TestParamInfo<BadScenario>& info) { return std::string(info.param.name); });

// A file that cannot be read yields its path and ": cannot be read" as the entire message.
TEST(Scenario, MissingFileIsNamed) {
    try {
        LoadScenarioFile("/nonexistent/scenario.json");
        ADD_FAILURE();
    } catch (const ScenarioError& error) {
        EXPECT_EQ(std::string(error.what()), "/nonexistent/scenario.json: cannot be read");
    }
}

// Errors in a file's content start with the file's path, then the same key path and reason
// ParseScenario would give.
TEST(Scenario, FileErrorsStartWithThePath) {
    emulator_test::TempFolder folder;
    const auto path = folder / "bad.json";
    std::ofstream(path) << R"({"adapters": [{"targets": true}]})";
    try {
        LoadScenarioFile(path);
        ADD_FAILURE();
    } catch (const ScenarioError& error) {
        EXPECT_EQ(std::string(error.what()), path.string() + ": adapters[0].targets: must be a number or a \"0x...\" string");
    }
}

// Build runs the JSON checks too: an id that is not a plain name, a drive on an undeclared adapter
// and a fault counted from 0 all throw ScenarioError.
TEST(Scenario, TheBuilderIsCheckedLikeJson) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').Id("../escape");
    EXPECT_THROW(builder.Build(), ScenarioError);

    ScenarioBuilder noAdapter;
    // No Adapters call was made, so adapter 0 does not exist.
    noAdapter.Drive(0, 0, 'U');
    EXPECT_THROW(noAdapter.Build(), ScenarioError);

    ScenarioBuilder badFault;
    badFault.Adapters(1);
    // The 0 passed here is refused just as nth 0 is in JSON.
    badFault.Drive(0, 0, 'U').Fail(CommandKind::Inquiry, 0, Sense{5, 0x24, 0});
    EXPECT_THROW(badFault.Build(), ScenarioError);
}

}  // namespace
