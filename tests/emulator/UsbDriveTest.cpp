// The USB drive's transport part, without a USB bus: Bulk-Only wrappers, and commands run on
// the emulator as a host's storage driver sends them (whole CDBs, REQUEST SENSE after a
// failure, short replies, a command the host gives up on, a drive that leaves the bus).
#include <gtest/gtest.h>

#include <thread>

#include "emulator/Emulator.h"
#include "usb/BulkOnly.h"
#include "usb/CommandRunner.h"

namespace {

using namespace usbdrive;
using emulator::CommandKind;

// Builds a 31-byte command wrapper: four signature bytes, the tag 0x12345678 little-endian, the
// data length little-endian (0x20000 gives 00 00 02 00), the flags byte with 0x80 for data in, a
// zero LUN, the CDB length, then the CDB padded with zeros to 16 bytes.
std::vector<std::uint8_t> Wrapper(std::uint32_t length, bool in, std::vector<std::uint8_t> cdb) {
    std::vector<std::uint8_t> bytes{0x55, 0x53, 0x42, 0x43, 0x78, 0x56, 0x34, 0x12};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    bytes.push_back(in ? 0x80 : 0x00);
    bytes.push_back(0);
    bytes.push_back(static_cast<std::uint8_t>(cdb.size()));
    cdb.resize(16, 0);
    bytes.insert(bytes.end(), cdb.begin(), cdb.end());
    return bytes;
}

TEST(BulkOnly, ACommandWrapperCarriesTheWholeCdb) {
    const std::vector<std::uint8_t> cdb{0xF3, 0x0F, 0x80, 0, 0, 0, 0x10, 0, 0, 0x01, 0xF0, 0x00};
    // The 12-byte CDB comes back whole, together with the tag, the data length and the direction
    // read from the wrapper.
    const auto parsed = ParseCommandWrapper(Wrapper(0x20000, true, cdb));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->tag, 0x12345678u);
    EXPECT_EQ(parsed->dataLength, 0x20000u);
    EXPECT_TRUE(parsed->dataIn);
    EXPECT_EQ(parsed->cdb, cdb);
}

// Each copy breaks one rule: byte 3 is the last signature byte, byte 12 the flags, byte 14 the CDB
// length (0 and 17 are outside 1 to 16), and dropping the last byte leaves 30 bytes.
TEST(BulkOnly, MeaninglessWrappersAreRefused) {
    struct Case { const char* what; std::vector<std::uint8_t> bytes; };
    auto badSignature = Wrapper(0, false, {0});
    badSignature[3] = 0x44;
    auto reservedFlags = Wrapper(0, false, {0});
    reservedFlags[12] = 0x01;
    auto noCdb = Wrapper(0, false, {0});
    noCdb[14] = 0;
    auto longCdb = Wrapper(0, false, {0});
    longCdb[14] = 17;
    auto shortWrapper = Wrapper(0, false, {0});
    shortWrapper.pop_back();
    for (const Case& c : {Case{"signature", badSignature}, Case{"reserved flags", reservedFlags}, Case{"no CDB", noCdb},
                          Case{"CDB of 17", longCdb}, Case{"30 bytes", shortWrapper}}) {
        EXPECT_FALSE(ParseCommandWrapper(c.bytes)) << c.what;
    }
}

TEST(BulkOnly, StatusWrapper) {
    // The status wrapper is 13 bytes: a signature, the tag little-endian, the residue 0x100 as 00
    // 01 00 00, then the status byte, 1 for Failed.
    const auto bytes = MakeStatusWrapper(0x12345678, 0x100, CommandStatus::Failed);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              (std::vector<std::uint8_t>{0x55, 0x53, 0x42, 0x53, 0x78, 0x56, 0x34, 0x12, 0x00, 0x01, 0, 0, 1}));
}

// Runs commands on one emulator with the in-memory log on, through a runner for adapter 0 target
// 0.
struct Rig {
    explicit Rig(emulator::ScenarioBuilder& builder)
        : emulator(builder.Build(), {.stateFolder = {}, .logFile = {}, .log = true}), runner(emulator, 0, 0) {}

    CommandOutcome Run(std::vector<std::uint8_t> cdb, std::uint32_t length = 0, bool in = false,
                       std::vector<std::uint8_t> dataOut = {}) {
        // Run builds a wrapper as a host would and parses it back, so every command also passes
        // through ParseCommandWrapper before the runner sees it.
        return runner.Run(*ParseCommandWrapper(Wrapper(length, in, std::move(cdb))), dataOut);
    }

    emulator::Emulator emulator;
    CommandRunner runner;
};

// The builder is returned unbuilt so a test could add to it before Rig calls Build.
emulator::ScenarioBuilder OneDrive() {
    emulator::ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').UnitAttention(1);
    return builder;
}

TEST(CommandRunner, AVendorWriteReachesTheFlashWithItsData) {
    auto builder = OneDrive();
    Rig rig(builder);
    const std::vector<std::uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8};
    // The address 0x10000 appears big-endian as 01 00 00 in bytes 5 to 7 and the length 8 in byte
    // 9, matching the eight data bytes sent.
    const auto outcome = rig.Run({0xF3, 0x0F, 0x82, 0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0, 0}, 8, false, data);
    EXPECT_EQ(outcome.status, CommandStatus::Passed);
    EXPECT_EQ(outcome.residue, 0u);
    ASSERT_TRUE(outcome.entry);
    EXPECT_EQ(outcome.entry->moved, 8u);
    const auto flash = rig.emulator.Snapshot(0, 0)->flash;
    EXPECT_EQ(std::vector<std::uint8_t>(flash.begin() + 0x10000, flash.begin() + 0x10008), data);
}

TEST(CommandRunner, AFailedCommandsSenseComesWithTheNextRequestSenseOnce) {
    emulator::ScenarioBuilder faulty;
    faulty.Adapters(1);
    // The first ReadDriveIdentity fails with sense key 3, ASC 0x11 and ASCQ 5.
    faulty.Drive(0, 0, 'U').Fail(CommandKind::ReadDriveIdentity, 1, emulator::Sense{0x03, 0x11, 0x05});
    Rig rig(faulty);

    const auto failed = rig.Run({0xF3, 0x0E, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 84, true);
    EXPECT_EQ(failed.status, CommandStatus::Failed);
    EXPECT_EQ(failed.dataIn, std::vector<std::uint8_t>(84, 0)) << "a failed data-in stage is zeros";

    // Answered in fixed-format sense: 0x70 in byte 0, the key in byte 2, the ASC in byte 12 and
    // the ASCQ in byte 13.
    const auto sense = rig.Run({0x03, 0, 0, 0, 18, 0}, 18, true);
    EXPECT_EQ(sense.status, CommandStatus::Passed);
    EXPECT_TRUE(sense.answeredByTransport);
    ASSERT_EQ(sense.dataIn.size(), 18u);
    EXPECT_EQ(sense.dataIn[0], 0x70);
    EXPECT_EQ(sense.dataIn[2], 0x03);
    EXPECT_EQ(sense.dataIn[12], 0x11);
    EXPECT_EQ(sense.dataIn[13], 0x05);

    const auto again = rig.Run({0x03, 0, 0, 0, 18, 0}, 18, true);
    EXPECT_EQ(again.dataIn[2], 0x00) << "the sense is reported once";
    EXPECT_EQ(rig.emulator.Log().size(), 1u) << "REQUEST SENSE is the transport's, not the drive's";
}

TEST(CommandRunner, AShortReplyIsPaddedAndTheResidueSaysHowMuchIsTheDrives) {
    auto builder = OneDrive();
    Rig rig(builder);
    // A kernel's scan asks for 96 bytes of INQUIRY data; the drive has 36.
    const auto outcome = rig.Run({0x12, 0, 0, 0, 96, 0}, 96, true);
    EXPECT_EQ(outcome.status, CommandStatus::Passed);
    // The host asked for 96 bytes and the drive supplied 36, so the residue is 96 - 36 = 60 and
    // the rest is zeros.
    EXPECT_EQ(outcome.residue, 60u);
    ASSERT_EQ(outcome.dataIn.size(), 96u);
    // Byte 8 begins the INQUIRY vendor field, showing the first 36 bytes are the drive's own.
    EXPECT_EQ(outcome.dataIn[8], 'O');
    EXPECT_EQ(std::vector<std::uint8_t>(outcome.dataIn.begin() + 36, outcome.dataIn.end()), std::vector<std::uint8_t>(60, 0));
}

TEST(CommandRunner, ACommandTheHostGivesUpOnIsAbortedWithoutAStatus) {
    emulator::ScenarioBuilder builder;
    builder.Adapters(1);
    // The TEST UNIT READY never completes on its own, so only AbortPending can end the Run below.
    builder.Drive(0, 0, 'U').Fail(CommandKind::TestUnitReady, 1, emulator::TransportFault::Never);
    Rig rig(builder);
    // Run blocks on the never-completing command, so the abort has to come from another thread, 30
    // ms later.
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        rig.runner.AbortPending();  // a port or Bulk-Only reset
    });
    const auto outcome = rig.Run({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    host.join();
    // An empty status means the command ended with no status wrapper, yet the log entry still
    // records it as aborted.
    EXPECT_FALSE(outcome.status);
    ASSERT_TRUE(outcome.entry);
    EXPECT_EQ(outcome.entry->status, aspi::SS_ABORTED);
    EXPECT_EQ(rig.Run({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).status, CommandStatus::Passed) << "the next one runs";
}

TEST(CommandRunner, ARestartAndADriveThatLeavesTheBus) {
    emulator::ScenarioBuilder builder;
    builder.Adapters(1);
    // The drive leaves the bus after its second command.
    builder.Drive(0, 0, 'U').DropAfter(2);
    Rig rig(builder);
    const auto commit = rig.Run({0xF3, 0x0F, 0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(commit.status, CommandStatus::Passed);
    // The commit reports a restart, but the drive is still on the bus afterwards.
    EXPECT_TRUE(commit.restarted);
    EXPECT_FALSE(commit.leftBus);

    rig.Run({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // the second command: the drive drops after it
    const auto gone = rig.Run({0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, 36, true);
    // The third command finds the drive gone: a phase error, leftBus set, and the runner no longer
    // reports the drive present.
    EXPECT_EQ(gone.status, CommandStatus::PhaseError);
    EXPECT_TRUE(gone.leftBus);
    EXPECT_FALSE(rig.runner.Present());
}

}  // namespace
