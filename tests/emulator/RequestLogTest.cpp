// The request log: what each executed request leaves there, in memory and as JSON lines.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "EmulatorTestSupport.h"

namespace {

using namespace emulator;
using emulator_test::EmulatedBus;

// Builds one adapter whose single drive sits at target 1 with no disc, so a command that needs a
// medium fails with sense; log only sets whether the in-memory log starts on.
Scenario LoggedDrive(bool log) {
    ScenarioBuilder builder;
    builder.Adapters(1).Log(log);
    builder.Drive(0, 1, 'U').Disc(DiscState::None);
    return builder.Build();
}

// Pins the hash behind every log digest. The empty input yields the offset basis itself, which is
// why an entry that moved no data carries kFnvOffsetBasis.
TEST(Fnv1a64, KnownValues) {
    EXPECT_EQ(Fnv1a64({}), 0xCBF29CE484222325ull);
    const std::uint8_t a[] = {'a'};
    EXPECT_EQ(Fnv1a64(a), 0xAF63DC4C8601EC8Cull);
    const std::uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a', 'r'};
    EXPECT_EQ(Fnv1a64(foobar), 0x85944171F73967E8ull);
}

TEST(RequestLog, OffUnlessAskedFor) {
    EmulatedBus bus(LoggedDrive(false));
    // Logging is off here, so this INQUIRY leaves nothing; EnableLog records from the next request
    // on, one entry each, and ClearLog drops what was recorded.
    ASSERT_TRUE(bus.commands.Inquiry(36));
    EXPECT_TRUE(bus.emulator.Log().empty());
    bus.emulator.EnableLog(true);
    ASSERT_TRUE(bus.commands.TestUnitReady());
    EXPECT_EQ(bus.emulator.Log().size(), 1u);
    bus.emulator.ClearLog();
    EXPECT_TRUE(bus.emulator.Log().empty());
}

TEST(RequestLog, RecordsEachRequestWithADigestOfTheDataMoved) {
    EmulatedBus bus(LoggedDrive(true));
    // Three commands follow: a data-in read of four bytes, a data-out write of 0x80 staged bytes,
    // and a stop that fails because the drive holds no disc.
    ASSERT_TRUE(bus.commands.ReadFlashSize());
    std::vector<std::uint8_t> chunk(0x80);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    bus.Stage(chunk);
    ASSERT_TRUE(bus.commands.WriteImageData(0x10800, 0x80));
    ASSERT_FALSE(bus.commands.StartStopUnit(0, 0));

    const auto log = bus.emulator.Log();
    ASSERT_EQ(log.size(), 3u) << "the scan's requests are not logged, the three commands are";
    const LogEntry& size = log[0];
    EXPECT_EQ(size.adapter, 0);
    EXPECT_EQ(size.target, 1);
    // The CDB is kept as a fixed 12-byte array, so the bytes a command leaves unset compare as
    // zeros.
    EXPECT_EQ(size.cdb, (std::array<std::uint8_t, 12>{0xF3, 0x0E, 0x10}));
    EXPECT_EQ(size.direction, aspi::SRB_DIR_IN);
    EXPECT_EQ(size.transferLength, 4u);
    EXPECT_EQ(size.moved, 4u);
    EXPECT_EQ(size.status, aspi::SS_COMP);
    const std::uint8_t sizeBytes[] = {0x00, 0x08, 0x00, 0x00};
    // The digest covers the bytes actually moved, here the four the drive returned.
    EXPECT_EQ(size.digest, Fnv1a64(sizeBytes));

    const LogEntry& write = log[1];
    // The address 0x10800 appears big-endian as 01 08 00 in bytes 5 to 7, and the length 0x80 as
    // 00 80 in bytes 8 and 9.
    EXPECT_EQ(write.cdb, (std::array<std::uint8_t, 12>{0xF3, 0x0F, 0x82, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x80}));
    EXPECT_EQ(write.direction, aspi::SRB_DIR_OUT);
    EXPECT_EQ(write.digest, Fnv1a64(chunk));

    const LogEntry& stop = log[2];
    EXPECT_EQ(stop.status, aspi::SS_ERR);
    EXPECT_EQ(stop.sense, (Sense{2, 0x3A, 0}));
    EXPECT_EQ(stop.moved, 0u);
    // A command that moved nothing hashes zero bytes, so its digest is the offset basis.
    EXPECT_EQ(stop.digest, kFnvOffsetBasis);
}

TEST(RequestLog, RecordsTransportOutcomesToo) {
    ScenarioBuilder builder;
    builder.Adapters(1).Log(true);
    // The first INQUIRY to adapter 0 target 0 ends with an aborted transport outcome instead of
    // reaching the drive.
    builder.Drive(0, 0, 'U').Fail(CommandKind::Inquiry, 1, TransportFault::Aborted);
    Emulator emulator(builder.Build());
    // The requests go straight to the emulator with no scan first, so the log holds exactly these
    // three.
    emulator_test::RawExec aborted(0, 0, {0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    // Target 7 holds no device, and adapter 4 does not exist because only one adapter is declared;
    // both outcomes are still logged.
    emulator_test::RawExec nobody(0, 7, {0x00});
    emulator_test::RawExec noAdapter(4, 0, {0x00});
    aborted.Send(emulator);
    nobody.Send(emulator);
    noAdapter.Send(emulator);
    const auto log = emulator.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].status, aspi::SS_ABORTED);
    EXPECT_EQ(log[1].status, aspi::SS_NO_DEVICE);
    EXPECT_EQ(log[1].target, 7);
    EXPECT_EQ(log[2].status, aspi::SS_INVALID_HA);
}

TEST(RequestLog, JsonLinesAreAppendedToTheLogFile) {
    emulator_test::TempFolder folder;
    const auto path = folder / "requests.jsonl";
    // The line already in the file must survive, which shows the log appends rather than
    // truncates.
    std::ofstream(path) << "{\"earlier\":true}\n";
    {
        // The in-memory log is off, yet the log file named in the options still gets one line per
        // request.
        EmulatedBus bus(LoggedDrive(false), EmulatorOptions{{}, path, false});
        ASSERT_TRUE(bus.commands.ReadFlashSize());
        ASSERT_FALSE(bus.commands.StartStopUnit(0, 0));
    }
    // The bus and its emulator were destroyed at the end of the block above, so all their writing
    // is finished before the file is read.
    std::ifstream file(path);
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0]["earlier"].get<bool>());
    EXPECT_EQ(lines[1]["adapter"], 0);
    EXPECT_EQ(lines[1]["target"], 1);
    // In the file the CDB is written as all 12 bytes in uppercase hex, separated by spaces.
    EXPECT_EQ(lines[1]["cdb"], "F3 0E 10 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(lines[1]["direction"], "in");
    EXPECT_EQ(lines[1]["length"], 4);
    EXPECT_EQ(lines[1]["moved"], 4);
    // Status is the numeric status value: 1 for the completed read here and 4 for the failed stop
    // below.
    EXPECT_EQ(lines[1]["status"], 1);
    EXPECT_EQ(lines[1]["digest"].get<std::string>().size(), 16u);
    // A sense field is written only for a command that failed with sense.
    EXPECT_FALSE(lines[1].contains("sense"));
    EXPECT_EQ(lines[2]["direction"], "none");
    EXPECT_EQ(lines[2]["status"], 4);
    EXPECT_EQ(lines[2]["sense"], "02 3A 00");
    // The stop moved no data, so its digest is the offset basis written as 16 hex digits.
    EXPECT_EQ(lines[2]["digest"], "CBF29CE484222325");
}

}  // namespace
