// Initialisation, the device scan and ExecuteCommand over a scripted layer.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include "FakeAspiLayer.h"
#include "ScriptedShell.h"
#include "drive/AspiTransport.h"

namespace {

using testing_support::FakeAspiLayer;
using testing_support::ScriptedShell;

struct InitCase {
    const char* name;
    std::uint8_t adapters;
    std::uint8_t status;
    bool adapterAnswers;
    bool deviceAnswers;
    bool expected;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitAspiTest : public ::testing::TestWithParam<InitCase> {};

// Each row drops one condition that InitAspi depends on. The successful row shows that InitAspi
// can return true without finding a CD/DVD drive. DriveCount stays 0 in every row, because the
// only device ever placed has type 0.
TEST_P(InitAspiTest, FailsOnEachMissingStep) {
    const InitCase& c = GetParam();
    FakeAspiLayer layer;
    layer.adapterCount = c.adapters;
    layer.layerStatus = c.status;
    // Adapter 0 reports a target count of 2, so the scan covers targets 0 and 1 and reaches the
    // device placed at target 1.
    layer.adapters[0] = {c.adapterAnswers, 2};
    if (c.deviceAnswers) layer.devices[{0, 1}] = 0;  // a disk: answers, but is no CD/DVD drive
    ScriptedShell shell;
    drive::AspiTransport transport{shell};
    EXPECT_EQ(transport.InitAspi(layer), c.expected);
    EXPECT_EQ(transport.DriveCount, 0);
}

// The name generator turns each row's name into the generated test's name, so a failing row is
// identified without reading its bytes.
INSTANTIATE_TEST_SUITE_P(
    Steps, InitAspiTest,
    ::testing::Values(InitCase{"NoAdapterEvenWhenReady", 0, aspi::SS_COMP, true, true, false},
                      InitCase{"AdaptersButNotReady", 1, aspi::SS_ERR, true, true, false},
                      InitCase{"NoAdapterAnswers", 1, aspi::SS_COMP, false, true, false},
                      InitCase{"NoDeviceAnswers", 1, aspi::SS_COMP, true, false, false},
                      InitCase{"OnlyANonCdDeviceIsStillSuccess", 1, aspi::SS_COMP, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A scan over a scripted bus: each test lays out adapters and devices, then initialises.
class ScanDevicesTest : public ::testing::Test {
protected:
    FakeAspiLayer layer;
    ScriptedShell shell;
    // The transport receives only the shell at construction and meets the layer in InitAspi, so
    // each test can script the layer's fields first.
    drive::AspiTransport transport{shell};
};

// The devices are inserted out of order to show that the table follows adapter, then target. Each
// entry packs the adapter into the high byte and the target into the low byte: (0,1) is 0x0001,
// (0,5) is 0x0005 and (1,0) is 0x0100. The disk at (0,2) is left out. Neither adapter is in the
// fake's map, so each reports 8 targets.
TEST_F(ScanDevicesTest, FindsCdDrivesInAdapterThenTargetOrder) {
    layer.adapterCount = 2;
    layer.devices[{1, 0}] = aspi::DTYPE_CDROM;
    layer.devices[{0, 5}] = aspi::DTYPE_CDROM;
    layer.devices[{0, 2}] = 0;  // disk
    layer.devices[{0, 1}] = aspi::DTYPE_CDROM;
    ASSERT_TRUE(transport.InitAspi(layer));
    ASSERT_EQ(transport.DriveCount, 3);
    EXPECT_EQ(transport.DriveTable[0], 0x0001u);
    EXPECT_EQ(transport.DriveTable[1], 0x0005u);
    EXPECT_EQ(transport.DriveTable[2], 0x0100u);
}

// Adapter 0 reports 16 targets, adapter 1 reports 4, and adapter 2 does not answer. The last
// answering count, 4, is therefore used for every adapter, including the silent one, which gives 3
// × 4 = 12 device queries.
TEST_F(ScanDevicesTest, EveryAdapterIsAskedUpToTheLastAnsweringAdaptersTargetCount) {
    layer.adapterCount = 3;
    layer.adapters[0] = {true, 16};
    layer.adapters[1] = {true, 4};
    layer.adapters[2] = {false, 0};  // does not answer, so adapter 1's count holds
    layer.devices[{0, 0}] = 0;
    ASSERT_TRUE(transport.InitAspi(layer));
    EXPECT_EQ(transport.TargetsPerAdapter, 4);
    EXPECT_EQ(layer.deviceQueries.size(), 3u * 4u);
}

// A reported count of 0 is read as 8, so target 7 is still scanned and becomes table entry 0x0007.
TEST_F(ScanDevicesTest, ATargetCountOfZeroMeansEight) {
    layer.adapters[0] = {true, 0};
    layer.devices[{0, 7}] = aspi::DTYPE_CDROM;
    ASSERT_TRUE(transport.InitAspi(layer));
    EXPECT_EQ(transport.TargetsPerAdapter, 8);
    ASSERT_EQ(transport.DriveCount, 1);
    EXPECT_EQ(transport.DriveTable[0], 7u);
}

// Nine CD drives are on the bus: targets 0–7 of adapter 0, then target 0 of adapter 1. Only the
// first eight in scan order are kept, so entry 7 is (0,7) and adapter 1's drive is dropped.
TEST_F(ScanDevicesTest, DrivesBeyondEightAreIgnored) {
    layer.adapterCount = 2;
    layer.adapters[0] = {true, 8};
    layer.adapters[1] = {true, 8};
    for (unsigned t = 0; t < 8; ++t) layer.devices[{0, t}] = aspi::DTYPE_CDROM;
    layer.devices[{1, 0}] = aspi::DTYPE_CDROM;
    ASSERT_TRUE(transport.InitAspi(layer));
    EXPECT_EQ(transport.DriveCount, 8);
    EXPECT_EQ(transport.DriveTable[7], 7u);
}

// The bus holds one CD drive at (0,0), so table index 0 is valid and any higher index is outside
// the table.
class ExecuteCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        layer.devices[{0, 0}] = aspi::DTYPE_CDROM;
        ASSERT_TRUE(transport.InitAspi(layer));
    }
    // Every command goes through PrepareCommand and then ExecuteCommand. `drive` is an index into
    // DriveTable, not an adapter or target.
    bool Execute(std::uint8_t drive = 0) {
        transport.PrepareCommand(drive);
        return transport.ExecuteCommand();
    }
    FakeAspiLayer layer;
    ScriptedShell shell;
    // Short, so that a request that never completes fails fast; far above the few milliseconds
    // a completing thread takes, also on a loaded machine or under the sanitizers.
    drive::AspiTransport transport{shell, {.libraryPath = {}, .commandBound = std::chrono::milliseconds(500)}};
};

// Each failing status returns false, yet SenseCopy still receives this command's sense. Byte 12
// carries the loop's status, so each iteration can confirm that it read its own sense and not the
// previous one.
TEST_F(ExecuteCommandTest, EveryStatusButCompleteIsAFailureAndTheSenseIsCopiedAnyway) {
    for (std::uint8_t status : {aspi::SS_ABORTED, aspi::SS_ERR, aspi::SS_INVALID_HA, aspi::SS_NO_DEVICE}) {
        layer.onExecute = [status](aspi::SRB_ExecSCSICmd& block) {
            block.SenseArea[2] = 0x05;
            block.SenseArea[12] = status;
            aspi::StoreStatus(&block, status);
        };
        EXPECT_FALSE(Execute()) << int(status);
        EXPECT_EQ(transport.SenseCopy[2], 0x05);
        EXPECT_EQ(transport.SenseCopy[12], status);
    }
}

// A layer writes sense only when a command fails with it: sense an earlier command left must
// never be read as the answer of a later one.
TEST_F(ExecuteCommandTest, SenseIsOnlyEverTheLastCommandsOwn) {
    // A fixed-format sense (0x70) with key 6 sets byte 17, the last byte of the 18-byte sense
    // area. Together with a CHECK CONDITION target status, this is a full drive answer.
    const auto unitAttention = [](aspi::SRB_ExecSCSICmd& block) {
        block.SenseArea[0] = 0x70;
        block.SenseArea[2] = 0x06;
        block.SenseArea[17] = 0x99;
        block.SRB_TargStat = aspi::STATUS_CHKCOND;
        aspi::StoreStatus(&block, aspi::SS_ERR);
    };
    // The command fails at the adapter with a selection timeout and writes no sense at all.
    const auto lostOnTheBus = [](aspi::SRB_ExecSCSICmd& block) {
        block.SRB_HaStat = aspi::HASTAT_SEL_TO;
        aspi::StoreStatus(&block, aspi::SS_ERR);
    };
    // This all-zero array is what SenseCopy must equal after a command that left no sense behind.
    const std::array<std::uint8_t, drive::kSenseCopySize> noSense{};

    // There are two follow-ups to the unit attention. The null handler lets the fake complete with
    // SS_COMP, and lostOnTheBus fails without sense. Neither may inherit the earlier sense.
    for (const auto& next : std::vector<std::function<void(aspi::SRB_ExecSCSICmd&)>>{nullptr, lostOnTheBus}) {
        layer.onExecute = unitAttention;
        ASSERT_FALSE(Execute());
        ASSERT_EQ(transport.SenseCopy[2], 0x06);
        layer.onExecute = next;
        // The result differs between the two follow-ups, and only the sense is checked here.
        std::ignore = Execute();
        // The fake records the block before its handler runs, so this entry shows what the
        // transport handed over. Its sense area must already be cleared.
        EXPECT_EQ(layer.executed.back().SenseArea[2], 0) << "the layer was handed the old sense";
        EXPECT_EQ(transport.SenseCopy, noSense);
    }
    // Nor when the command is never sent.
    layer.onExecute = unitAttention;
    ASSERT_FALSE(Execute());
    // Index 1 lies outside the one-entry table, so nothing is sent. SenseCopy must still lose the
    // unit attention from the line above.
    EXPECT_FALSE(Execute(1));
    EXPECT_EQ(transport.SenseCopy, noSense);
    EXPECT_EQ(transport.LastResult(), drive::CommandResult::TransportFailure);
}

// How each ending of a command is classified: only a drive's own answer with sense data is a
// CHECK CONDITION; anything without the drive's word is a transport failure.
struct ResultCase {
    const char* name;
    // `status` is stored as the request's final status, and Execute returns true only when it is
    // SS_COMP.
    std::uint8_t status;
    std::uint8_t adapterStatus;
    std::uint8_t targetStatus;
    std::uint8_t responseCode;  // sense byte 0
    drive::CommandResult expected;
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

using drive::CommandResult;
// This is shorthand for the CHECK CONDITION target status that many rows use.
constexpr std::uint8_t kCheck = aspi::STATUS_CHKCOND;

// As the row names state, response codes 0x70–0x73 and 0xF0 count as sense, while 0x00 and 0x7F do
// not. A CHECK CONDITION also fails as transport when the adapter reports an error beside it, when
// the request was aborted, or when the status is unknown.
const ResultCase kResultCases[] = {
    {"Complete", aspi::SS_COMP, 0, 0, 0x00, CommandResult::Good},
    {"FixedSense", aspi::SS_ERR, 0, kCheck, 0x70, CommandResult::CheckCondition},
    {"FixedSenseDeferred", aspi::SS_ERR, 0, kCheck, 0x71, CommandResult::CheckCondition},
    {"FixedSenseWithValidInformation", aspi::SS_ERR, 0, kCheck, 0xF0, CommandResult::CheckCondition},
    {"DescriptorSense", aspi::SS_ERR, 0, kCheck, 0x72, CommandResult::CheckCondition},
    {"DescriptorSenseDeferred", aspi::SS_ERR, 0, kCheck, 0x73, CommandResult::CheckCondition},
    {"CheckConditionWithoutSense", aspi::SS_ERR, 0, kCheck, 0x00, CommandResult::TransportFailure},
    {"CheckConditionWithVendorSense", aspi::SS_ERR, 0, kCheck, 0x7F, CommandResult::TransportFailure},
    {"Busy", aspi::SS_ERR, 0, 0x08, 0x70, CommandResult::TransportFailure},
    {"SelectionTimeout", aspi::SS_ERR, aspi::HASTAT_SEL_TO, 0, 0x00, CommandResult::TransportFailure},
    {"AdapterErrorBesideCheckCondition", aspi::SS_ERR, aspi::HASTAT_COMMAND_TIMEOUT, kCheck, 0x70,
     CommandResult::TransportFailure},
    {"Aborted", aspi::SS_ABORTED, 0, kCheck, 0x70, CommandResult::TransportFailure},
    {"NoDevice", aspi::SS_NO_DEVICE, 0, 0, 0x00, CommandResult::TransportFailure},
    {"InvalidAdapter", aspi::SS_INVALID_HA, 0, 0, 0x00, CommandResult::TransportFailure},
    {"UnknownStatus", 0x05, 0, kCheck, 0x70, CommandResult::TransportFailure},
};

// Reuses ExecuteCommandTest's single-drive setup for each ResultCase row.
class CommandResultTest : public ExecuteCommandTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(CommandResultTest, ClassifiesHowTheCommandEnded) {
    const ResultCase& c = GetParam();
    // Capturing `c` by reference is enough, because the handler runs inside Execute while the
    // parameter is alive.
    layer.onExecute = [&c](aspi::SRB_ExecSCSICmd& block) {
        block.SRB_HaStat = c.adapterStatus;
        block.SRB_TargStat = c.targetStatus;
        block.SenseArea[0] = c.responseCode;
        aspi::StoreStatus(&block, c.status);
    };
    // The boolean and the classification are separate. A CheckCondition row returns false, just as
    // a transport failure does.
    EXPECT_EQ(Execute(), c.status == aspi::SS_COMP);
    EXPECT_EQ(transport.LastResult(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Endings, CommandResultTest, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the three cases follows a successful command, so LastResult has to change away from
// Good. The three cases are an index outside the table, a request left pending until the 500 ms
// bound aborts it, and a released library.
TEST_F(ExecuteCommandTest, CommandsNeverSentAndRequestsNeverCompletedAreTransportFailures) {
    ASSERT_TRUE(Execute());
    EXPECT_FALSE(Execute(1));  // outside the table
    EXPECT_EQ(transport.LastResult(), drive::CommandResult::TransportFailure);

    ASSERT_TRUE(Execute());
    layer.onExecute = [](aspi::SRB_ExecSCSICmd&) {};  // stays pending until aborted
    EXPECT_FALSE(Execute());
    EXPECT_EQ(transport.LastResult(), drive::CommandResult::TransportFailure);

    // Restores the fake's default completion with SS_COMP.
    layer.onExecute = nullptr;
    ASSERT_TRUE(Execute());
    transport.ReleaseLibrary();
    EXPECT_FALSE(Execute());
    EXPECT_EQ(transport.LastResult(), drive::CommandResult::TransportFailure);
}

// A request that completes on the layer's thread after `delay`.
class LateCompletion {
public:
    // The installed handler starts a thread that sleeps for `delay` and then stores SS_COMP into
    // the transport's block. Join runs first, because assigning to a still-joinable std::thread
    // terminates the program.
    explicit LateCompletion(FakeAspiLayer& layer, std::chrono::milliseconds delay) {
        layer.onExecute = [this, delay](aspi::SRB_ExecSCSICmd& block) {
            Join();
            // The block is captured by reference, so the completion lands in the block the
            // transport is waiting on, not in a copy.
            completer_ = std::thread([&block, delay] {
                std::this_thread::sleep_for(delay);
                aspi::StoreStatus(&block, aspi::SS_COMP);
            });
        };
    }
    // Joining here keeps the thread from outliving the layer and the block it writes into.
    ~LateCompletion() { Join(); }
    void Join() {
        if (completer_.joinable()) completer_.join();
    }

private:
    std::thread completer_;
};

// The restart wait caps each command at the time it has left; the cap must hold while it is
// in force, never be widened by a cap inside it, and be lifted when it goes.
TEST(CommandBoundLimitTest, CapsTheWaitWhileInForceAndIsLiftedAfter) {
    // The transport's own bound is 60 s, and the completion always arrives after 300 ms. A 20 ms
    // cap therefore turns each command into an abort, and only the uncapped command at the end
    // succeeds.
    FakeAspiLayer layer;
    layer.devices[{0, 0}] = aspi::DTYPE_CDROM;
    ScriptedShell shell;
    drive::AspiTransport transport{shell, {.libraryPath = {}, .commandBound = std::chrono::seconds(60)}};
    ASSERT_TRUE(transport.InitAspi(layer));
    const auto execute = [&] {
        transport.PrepareCommand(0);
        return transport.ExecuteCommand();
    };
    // Far longer than the cap, far shorter than the transport's own bound.
    LateCompletion late(layer, std::chrono::milliseconds(300));

    {
        // The returned guard holds the cap for as long as it lives in this scope.
        const drive::CommandBoundLimit limit = transport.LimitCommandBound(std::chrono::milliseconds(20));
        EXPECT_FALSE(execute());
        EXPECT_EQ(layer.aborts, 1);
        EXPECT_EQ(transport.LastResult(), drive::CommandResult::TransportFailure);
        // Waits for the late completion, so it cannot write into the block while the next command
        // is being prepared.
        late.Join();
        {
            // A 30 s inner cap must not lift the outer 20 ms one, so this command is also aborted.
            const drive::CommandBoundLimit wider = transport.LimitCommandBound(std::chrono::seconds(30));
            EXPECT_FALSE(execute());
            EXPECT_EQ(layer.aborts, 2);
            late.Join();
        }
        // With the inner guard gone, the outer 20 ms cap still holds.
        EXPECT_FALSE(execute());
        EXPECT_EQ(layer.aborts, 3);
        late.Join();
    }
    // Once every guard has gone, the 60 s bound applies again, the 300 ms completion arrives in
    // time and no abort is added.
    EXPECT_TRUE(execute());
    EXPECT_EQ(layer.aborts, 3);
}

// One pump per ExecuteCommand: two commands give two pumps.
TEST_F(ExecuteCommandTest, PumpsMessagesOnceAfterEachCommand) {
    EXPECT_TRUE(Execute());
    EXPECT_TRUE(Execute());
    EXPECT_EQ(shell.messagePumps, 2);
}

// The status is stored 5 ms later on another thread, after the sense byte, so success also means
// that byte 0 was copied.
TEST_F(ExecuteCommandTest, WaitsForACompletionFromAnotherThread) {
    std::thread completer;
    layer.onExecute = [&](aspi::SRB_ExecSCSICmd& block) {
        completer = std::thread([&block] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            block.SenseArea[0] = 0x70;
            aspi::StoreStatus(&block, aspi::SS_COMP);
        });
    };
    EXPECT_TRUE(Execute());
    EXPECT_EQ(transport.SenseCopy[0], 0x70);
    // The completer stored its status before Execute returned, so this join returns at once.
    completer.join();
}

// After the 500 ms bound, the pending request is aborted once, and the message pump still runs
// exactly once.
TEST_F(ExecuteCommandTest, ARequestThatNeverCompletesIsAbortedAndFails) {
    layer.onExecute = [](aspi::SRB_ExecSCSICmd&) {};  // stays pending
    EXPECT_FALSE(Execute());
    EXPECT_EQ(layer.aborts, 1);
    EXPECT_EQ(shell.messagePumps, 1);
}

TEST_F(ExecuteCommandTest, NothingIsSentForADriveOutsideTheTableOrALengthPastTheBuffer) {
    EXPECT_FALSE(Execute(1));
    transport.PrepareCommand(0);
    // The length is set after PrepareCommand so that the preparation cannot overwrite it. One byte
    // past the transfer buffer is enough to block sending.
    transport.CommandBlock.SRB_BufLen = drive::kTransferBufferSize + 1;
    EXPECT_FALSE(transport.ExecuteCommand());
    EXPECT_TRUE(layer.executed.empty());
}

// Every byte is dirtied first. The sense area, the target status and CDB byte 15 (the last of 16)
// must come back as zero, while the reserved byte 0x17 must survive.
TEST_F(ExecuteCommandTest, ClearCommandBlockClearsTheSenseAreaAndLeavesTheReservedBytes) {
    std::fill(std::begin(transport.CommandBlock.SenseArea), std::end(transport.CommandBlock.SenseArea), 0x42);
    transport.CommandBlock.SRB_Rsvd3[0] = 0x17;
    transport.CommandBlock.SRB_TargStat = 2;
    transport.CommandBlock.CDBByte[15] = 1;
    transport.ClearCommandBlock();
    for (std::uint8_t b : transport.CommandBlock.SenseArea) EXPECT_EQ(b, 0);
    EXPECT_EQ(transport.CommandBlock.SRB_Rsvd3[0], 0x17);
    EXPECT_EQ(transport.CommandBlock.SRB_TargStat, 0);
    EXPECT_EQ(transport.CommandBlock.CDBByte[15], 0);
}

TEST_F(ExecuteCommandTest, AfterTheLibraryIsReleasedNothingIsSent) {
    transport.ReleaseLibrary();
    // A second release must be harmless, and execution afterwards must send nothing.
    transport.ReleaseLibrary();
    EXPECT_FALSE(Execute());
    EXPECT_TRUE(layer.executed.empty());
}

// The no-argument InitAspi loads the library at libraryPath. A missing file, a relative path and
// an empty path are all rejected, and no library is held afterwards.
TEST(AspiLibraryTest, AMissingLibraryOrRelativePathFailsInitialisation) {
    ScriptedShell shell;
    for (const char* path : {"/nonexistent/wnaspi32.so", "wnaspi32.so", "./wnaspi32.so", ""}) {
        drive::AspiTransport transport{shell, {.libraryPath = path}};
        EXPECT_FALSE(transport.InitAspi()) << path;
        EXPECT_FALSE(transport.HasLibrary());
    }
}

// The partial library exports only GetASPI32SupportInfo, and that function aborts the process. A
// plain false result therefore shows that InitAspi gave up before calling it.
TEST(AspiLibraryTest, ALibraryWithoutBothEntryPointsFailsWithoutCallingThem) {
    ScriptedShell shell;
#ifdef _WIN32
    // The path is absolute on both platforms, because a relative path is rejected before any entry
    // point is looked up.
    const std::string library = platform::ProgramFolder() + "\\" PARTIAL_ASPI_LIBRARY_NAME;
#else
    const std::string library = PARTIAL_ASPI_LIBRARY;
#endif
    drive::AspiTransport transport{shell, {.libraryPath = library}};
    EXPECT_FALSE(transport.InitAspi());
}

}  // namespace
