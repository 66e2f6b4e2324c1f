// One emulator started over for another run: its drives must be exactly what a new emulator
// of the next scenario would hold, however the last run left them.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "EmulatorTestSupport.h"

namespace {

using namespace emulator;
using emulator_test::Bytes;
using emulator_test::EmulatedBus;

// Drive 0 is the same in every scenario, and drive 1 differs only in revision, edition letter and
// unit attention count, so each scenario keeps the layout StartOver accepts.
Scenario TwoDrives(const std::string& revision, std::uint8_t edition, std::int32_t unitAttention) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').Revision("UB10");
    builder.Drive(0, 1, 'U').Revision(revision).Edition(edition).UnitAttention(unitAttention);
    return builder.Build();
}

// Compares all the state StartOver must reset; commits are required to be empty on the restarted
// drive whatever the fresh one holds.
void ExpectSameDrive(const DriveSnapshot& actual, const DriveSnapshot& expected) {
    EXPECT_EQ(actual.present, expected.present);
    EXPECT_EQ(actual.revision, expected.revision);
    EXPECT_TRUE(actual.flash == expected.flash) << "the flash holds the pattern again";
    EXPECT_EQ(actual.parameterBlocks, expected.parameterBlocks);
    EXPECT_EQ(actual.unitAttentionLeft, expected.unitAttentionLeft);
    EXPECT_TRUE(actual.commits.empty());
    EXPECT_EQ(actual.commandCounts, expected.commandCounts);
    EXPECT_EQ(actual.claimed, expected.claimed);
    EXPECT_EQ(actual.claimsTaken, expected.claimsTaken);
}

// Writes block 7, flashes an image that names a new revision and commits it: every part of
// the drive's state changes, and the drive is held.
void FlashTheSecondDrive(EmulatedBus& bus) {
    // The drive is selected and claimed first, so claimed and claimsTaken are among the state
    // StartOver must undo.
    ASSERT_TRUE(bus.Select(0, 1));
    ASSERT_TRUE(bus.emulator.ClaimDrive(0, 1, true));
    ASSERT_TRUE(bus.commands.ReadParameterBlock(128, 7));
    // One byte of the block read back is changed before it is written, so the stored parameter
    // block differs from the start.
    bus.transport.TransferBuffer[7] = 'Q';
    ASSERT_TRUE(bus.commands.WriteParameterBlock(128, 7));
    std::vector<std::uint8_t> image(0x8000, 0x41);
    const auto tag = Bytes("EMUREV:UB99");
    // The tag placed 0x100 bytes into the image is what names the new revision once committed, as
    // the check for UB99 shows.
    std::copy(tag.begin(), tag.end(), image.begin() + 0x100);
    bus.Stage(image);
    ASSERT_TRUE(bus.commands.WriteImageData(0x8000, 0x8000));
    ASSERT_TRUE(bus.commands.CommitImage(0, 0x80000, 0));
    ASSERT_EQ(bus.emulator.Snapshot(0, 1)->revision, "UB99");
}

// Each round dirties drive 1, starts over, and compares both drives with a new emulator of the
// same scenario; the log, enabled once, must come back empty.
TEST(StartOver, EachRunMeetsTheDrivesANewEmulatorWouldHold) {
    EmulatedBus bus(TwoDrives("UB10", 0, 0));
    bus.emulator.EnableLog(true);
    // The second round starts over from the copy of the pattern the first one made.
    const Scenario next[] = {TwoDrives("UB12", 'K', 2), TwoDrives("UB30", 0, 1)};
    for (const Scenario& scenario : next) {
        FlashTheSecondDrive(bus);
        bus.emulator.StartOver(scenario);

        // Built from the same scenario, this emulator is the reference for what a started-over
        // drive must hold.
        const Emulator fresh(scenario);
        for (std::uint8_t target : {0, 1}) {
            SCOPED_TRACE(target);
            ExpectSameDrive(*bus.emulator.Snapshot(0, target), *fresh.Snapshot(0, target));
        }
        EXPECT_TRUE(bus.emulator.Log().empty());
        // ScenarioSpec reports the scenario StartOver was given, not the one the bus was built
        // with.
        EXPECT_EQ(bus.emulator.ScenarioSpec().devices[1].Revision(), scenario.devices[1].Revision());
    }
    // The bus the program scanned still leads to the drives.
    ASSERT_TRUE(bus.Select(0, 1));
    EXPECT_TRUE(bus.commands.Inquiry(36));
    // Bytes 32 to 35 of the INQUIRY reply carry the revision, which must be the last scenario's
    // UB30 rather than the flashed UB99.
    EXPECT_EQ(std::string(bus.transport.TransferBuffer.begin() + 32, bus.transport.TransferBuffer.begin() + 36), "UB30");
}

// Each case builds a valid scenario whose layout differs from the two drives on one adapter:
// another address, model letter, an id, fewer drives, more adapters or another target count.
TEST(StartOver, RefusesOtherDrives) {
    struct Case {
        const char* name;
        std::function<void(ScenarioBuilder&)> build;
    };
    const Case cases[] = {
        {"a drive at another address",
         [](ScenarioBuilder& b) {
             b.Adapters(1);
             b.Drive(0, 0, 'U');
             b.Drive(0, 2, 'U');
         }},
        {"a drive of another model letter",
         [](ScenarioBuilder& b) {
             b.Adapters(1);
             b.Drive(0, 0, 'U');
             b.Drive(0, 1, 'E');
         }},
        {"a drive with an id", [](ScenarioBuilder& b) {
             b.Adapters(1);
             b.Drive(0, 0, 'U');
             // Same address and letter, but a drive with an id is still refused.
             b.Drive(0, 1, 'U').Id("kept");
         }},
        {"one drive fewer", [](ScenarioBuilder& b) {
             b.Adapters(1);
             b.Drive(0, 0, 'U');
         }},
        {"another adapter", [](ScenarioBuilder& b) {
             b.Adapters(2);
             b.Drive(0, 0, 'U');
             b.Drive(0, 1, 'U');
         }},
        {"an adapter with other targets", [](ScenarioBuilder& b) {
             // A single adapter again, but declared with a different target count.
             b.Adapters(1, 4);
             b.Drive(0, 0, 'U');
             b.Drive(0, 1, 'U');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case, so every refusal is checked against an emulator nothing else
        // has touched.
        EmulatedBus bus(TwoDrives("UB10", 0, 0));
        ScenarioBuilder builder;
        c.build(builder);
        EXPECT_THROW(bus.emulator.StartOver(builder.Build()), std::invalid_argument);
        // The device count left at two shows a refused scenario was not partly applied.
        EXPECT_EQ(bus.emulator.ScenarioSpec().devices.size(), 2u) << "the emulator is left as it was";
    }
}

}  // namespace
