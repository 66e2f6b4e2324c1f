// The ASPI requests as the emulator answers them where it differs from the other layers: the
// bus its scenario lays out, its drive's answers to malformed commands, and its drives that
// complete late. What every layer answers alike (statuses, sense, refusals, abort) is the
// contract's (tests/contract/LayerContract.cpp, run here by ContractTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <thread>

#include "EmulatorTestSupport.h"

namespace {

using namespace emulator;
using emulator_test::EmulatedBus;
using emulator_test::RawExec;

Scenario TwoAdapters() {
    ScenarioBuilder builder;
    // Adapter 0 is given 4 and adapter 1 is given 0, and the host adapter inquiry below expects
    // those two numbers back in HA_Unique[3]. Adapter 0 holds a CD drive at target 1 and a type-0
    // device at target 0, which leaves target 2 free between them.
    builder.Adapters(1, 4).Adapters(1, 0);
    builder.Drive(0, 1, 'U');
    builder.Device(0, 0, 0);
    builder.Drive(1, 3, 'E');
    return builder.Build();
}

TEST(AspiRequest, SupportInfoReportsTheAdaptersAndReady) {
    Emulator emulator(TwoAdapters());
    // The scenario has two adapters, so the packed word must carry a count of 2 together with
    // SS_COMP.
    EXPECT_EQ(emulator.GetASPI32SupportInfo(), aspi::PackSupportInfo(2, aspi::SS_COMP));
}

TEST(AspiRequest, HostAdapterInquiryReportsTheScenariosCountAndTargets) {
    Emulator emulator(TwoAdapters());
    // Each pair is an adapter and the number it was given in TwoAdapters. HA_Count is the
    // scenario's total of 2 whichever adapter is asked.
    for (const auto& [adapter, targets] : {std::pair{0, 4}, std::pair{1, 0}}) {
        aspi::SRB_HAInquiry inquiry{};
        inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
        inquiry.SRB_HaId = static_cast<std::uint8_t>(adapter);
        EXPECT_EQ(emulator.SendASPI32Command(&inquiry), aspi::SS_COMP);
        EXPECT_EQ(inquiry.SRB_Status, aspi::SS_COMP);
        EXPECT_EQ(inquiry.HA_Count, 2);
        EXPECT_EQ(inquiry.HA_Unique[3], targets);
    }
}

TEST(AspiRequest, DeviceTypeIsTheScenariosForEachDevice) {
    Emulator emulator(TwoAdapters());
    struct Case {
        std::uint8_t adapter, target, lun, status, type;
    };
    const Case cases[] = {
        {0, 1, 0, aspi::SS_COMP, aspi::DTYPE_CDROM},
        {0, 0, 0, aspi::SS_COMP, 0x00},
        {1, 3, 0, aspi::SS_COMP, aspi::DTYPE_CDROM},
        {0, 2, 0, aspi::SS_NO_DEVICE, 0xFF},  // a free target between two devices
    };
    for (const Case& c : cases) {
        aspi::SRB_GDEVBlock request{};
        request.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
        request.SRB_HaId = c.adapter;
        request.SRB_Target = c.target;
        request.SRB_Lun = c.lun;
        // Preset to 0xFF. The free target must come back with this value and SS_NO_DEVICE, while a
        // present device overwrites it with its type, such as 0x00 for the device at 0:0.
        request.SRB_DeviceType = 0xFF;
        EXPECT_EQ(emulator.SendASPI32Command(&request), c.status) << int{c.adapter} << ":" << int{c.target} << ":" << int{c.lun};
        EXPECT_EQ(request.SRB_Status, c.status);
        EXPECT_EQ(request.SRB_DeviceType, c.type);
    }
}

TEST(AspiRequest, TheProgramsScanFindsTheCdDrivesInAdapterThenTargetOrder) {
    ScenarioBuilder builder;
    builder.Adapters(2);
    builder.Drive(1, 0, 'U');
    builder.Drive(0, 5, 'U');
    builder.Device(0, 0, 0);
    builder.Drive(0, 2, 'U');
    EmulatedBus bus(builder.Build());
    ASSERT_TRUE(bus.initialised);
    // Each DriveTable entry packs the adapter in the high byte and the target in the low byte, so
    // 0:2 is 0x0002, 0:5 is 0x0005 and 1:0 is 0x0100. The drives were declared in another order
    // but come out sorted by adapter, then target. The type-0 device at 0:0 is left out, which
    // leaves three.
    ASSERT_EQ(bus.transport.DriveCount, 3);
    EXPECT_EQ(bus.transport.DriveTable[0], 0x0002u);
    EXPECT_EQ(bus.transport.DriveTable[1], 0x0005u);
    EXPECT_EQ(bus.transport.DriveTable[2], 0x0100u);
}

// Requests the drive cannot make sense of end in CHECK CONDITION, ILLEGAL REQUEST, and change
// nothing; a reply buffer comes back zeroed, never with stale bytes. (Requests that cannot be
// sent at all, such as one without a CDB or with data but no buffer, are refused before the
// drive by every layer alike: see the contract suite.)
struct MalformedCase {
    // Printed as the test's name; the case named "vendor-unique off" is also how the test picks
    // target 1.
    const char* name;
    // RawExec sends these bytes, with SRB_CDBLen then overridden by cdbLength.
    std::vector<std::uint8_t> cdb;
    std::uint8_t direction;
    std::uint32_t length;
    std::uint8_t cdbLength;
    // The sense expected back, compared with what the request's sense area holds.
    Sense sense;
};

// Gives gtest the case's name in failure messages instead of a byte dump of the struct.
void PrintTo(const MalformedCase& request, std::ostream* out) { *out << request.name; }

class MalformedRequest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedRequest, IsRefusedAsIllegalRequest) {
    const MalformedCase& c = GetParam();
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U');
    // Target 1 has vendor-unique commands turned off. Only the "vendor-unique off" case is sent
    // there; every other case goes to target 0.
    builder.Drive(0, 1, 'U').VendorUnique(false);
    Emulator emulator(builder.Build());
    const std::uint8_t target = c.name == std::string("vendor-unique off") ? 1 : 0;
    RawExec request(0, target, c.cdb, c.direction, c.length);
    // Set after construction so the 6-byte case can put a vendor command in a shorter CDB. Every
    // other case uses 12.
    request.block.SRB_CDBLen = c.cdbLength;
    // Drive 0:0's flash before the request. A refused image write must leave it byte for byte the
    // same.
    const auto flashBefore = emulator.Snapshot(0, 0)->flash;
    EXPECT_EQ(request.Send(emulator), aspi::SS_ERR);
    // 0x02 is the SCSI CHECK CONDITION status.
    EXPECT_EQ(request.block.SRB_TargStat, 0x02);
    EXPECT_EQ(request.SenseData(), c.sense);
    // A refused read returns its buffer zeroed. An out-direction buffer must keep the 0xAA it was
    // sent with, so nothing may be written into it.
    const std::uint8_t left = c.direction == aspi::SRB_DIR_IN ? 0x00 : 0xAA;
    EXPECT_TRUE(std::all_of(request.buffer.begin(), request.buffer.end(), [&](std::uint8_t b) { return b == left; }));
    EXPECT_EQ(emulator.Snapshot(0, 0)->flash, flashBefore);
}

constexpr std::uint8_t kIn = aspi::SRB_DIR_IN;
constexpr std::uint8_t kOut = aspi::SRB_DIR_OUT;
// Sense key 5 is ILLEGAL REQUEST. ASC 0x24 marks an invalid field in the CDB and 0x20 an invalid
// operation code.
constexpr Sense kIllegalField{5, 0x24, 0};
constexpr Sense kIllegalOpcode{5, 0x20, 0};

// Worked bounds: writing 0x20 bytes at 0x1FFFF0 ends at 0x200010, past the 2 MiB flash, and the
// read starts at 0x200000 itself. In the wrap case, 0xFFFFFFF0 plus 0x20 overflows 32 bits to
// 0x10. A 0x10000-byte transfer cannot fit a 16-bit length field, so the field's 0x0000 differs
// from the transfer. The length cases pair fields of 0x0010 and 0x0080 with transfers of 0x20 and
// 0x81.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequest,
    testing::Values(
        MalformedCase{"identity longer than 84", {0xF3, 0x0E, 0x02}, kIn, 85, 12, kIllegalField},
        MalformedCase{"flash size longer than 4", {0xF3, 0x0E, 0x10}, kIn, 5, 12, kIllegalField},
        MalformedCase{"vendor info longer than 50", {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32}, kIn, 51, 12, kIllegalField},
        MalformedCase{"read with direction out", {0xF3, 0x0E, 0x02}, kOut, 84, 12, kIllegalField},
        MalformedCase{"data on test unit ready", {0x00}, kIn, 8, 12, kIllegalField},
        MalformedCase{"data on commit", {0xF3, 0x0F, 0x80}, kOut, 8, 12, kIllegalField},
        MalformedCase{"image length differs from transfer",
                      {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x00, 0x10}, kOut, 0x20, 12, kIllegalField},
        MalformedCase{"image write past the flash",
                      {0xF3, 0x0F, 0x82, 0, 0x00, 0x1F, 0xFF, 0xF0, 0x00, 0x20}, kOut, 0x20, 12, kIllegalField},
        MalformedCase{"image read past the flash",
                      {0xF3, 0x0F, 0x81, 0, 0x00, 0x20, 0x00, 0x00, 0x00, 0x01}, kIn, 1, 12, kIllegalField},
        MalformedCase{"image address wraps",
                      {0xF3, 0x0F, 0x82, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x20}, kOut, 0x20, 12, kIllegalField},
        MalformedCase{"image length 64 KiB in a 16-bit field",
                      {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x00, 0x00}, kOut, 0x10000, 12, kIllegalField},
        MalformedCase{"block length differs from transfer",
                      {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0x00, 0x80}, kIn, 0x81, 12, kIllegalField},
        MalformedCase{"vendor command in a 6-byte CDB", {0xF3, 0x0E, 0x02}, kIn, 84, 6, kIllegalField},
        MalformedCase{"unknown operation code", {0xD7}, kIn, 8, 12, kIllegalOpcode},
        MalformedCase{"unknown vendor sub-command", {0xF3, 0x0F, 0x55}, 0, 0, 12, kIllegalOpcode},
        MalformedCase{"vendor-unique off", {0xF3, 0x0E, 0x02}, kIn, 84, 12, kIllegalOpcode}),
    [](const testing::TestParamInfo<MalformedCase>& info) {
        // gtest parameter names may hold only letters, digits and underscores, so "identity longer
        // than 84" becomes identity_longer_than_84. The cast keeps isalnum defined for bytes above
        // 0x7F.
        std::string name = info.param.name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

// Late completion: the request returns pending and the status byte changes later.
Scenario LateDrive(std::chrono::milliseconds delay) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    // Every command to this drive completes only after the delay. The fixed revision lets the late
    // INQUIRY reply be checked.
    builder.Drive(0, 0, 'U').Revision("UB10").CompleteAfter(delay);
    return builder.Build();
}

std::uint8_t PollUntilDone(const RawExec& request) {
    // Ten seconds bounds the spin, so a request that never completes fails the test instead of
    // hanging it. The status returned can then still be SS_PENDING.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::uint8_t status;
    while ((status = request.Status()) == aspi::SS_PENDING && std::chrono::steady_clock::now() < giveUp) {
        // Yields rather than sleeps, so whatever completes the request can run and the change is
        // seen promptly.
        std::this_thread::yield();
    }
    return status;
}

TEST(AspiLateCompletion, ReturnsPendingThenCompletesWithDataBeforeStatus) {
    Emulator emulator(LateDrive(std::chrono::milliseconds(5)));
    RawExec inquiry(0, 0, {0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    // A value that is neither pending nor complete, so SS_PENDING can only come from the emulator
    // writing the status.
    inquiry.block.SRB_Status = 0x55;
    EXPECT_EQ(inquiry.Send(emulator), aspi::SS_PENDING);
    ASSERT_EQ(PollUntilDone(inquiry), aspi::SS_COMP);
    // Bytes 32 to 35 of INQUIRY are the revision. They are read only after the status shows
    // SS_COMP, so the data must already be in place when the status changes.
    EXPECT_EQ(std::string(inquiry.buffer.begin() + 32, inquiry.buffer.end()), "UB10");
}

TEST(AspiLateCompletion, TheProgramsStatusPollWaitsForIt) {
    // With a 3 ms delay, the program's own status polling must wait out each late command rather
    // than read a pending block.
    EmulatedBus bus(LateDrive(std::chrono::milliseconds(3)));
    ASSERT_TRUE(bus.initialised);
    ASSERT_TRUE(bus.commands.Inquiry(36));
    EXPECT_EQ(bus.transport.TransferBuffer[0], aspi::DTYPE_CDROM);
    ASSERT_TRUE(bus.commands.ReadFlashSize());
    // A 'U' drive reports 0x80000 bytes, big-endian.
    EXPECT_EQ(bus.Reply(4), (std::vector<std::uint8_t>{0x00, 0x08, 0x00, 0x00}));
}

TEST(AspiLateCompletion, TheProgramsBoundAbortsARequestThatDoesNotComplete) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').CompleteAfter(std::chrono::minutes(5));
    Emulator emulator(builder.Build());
    testing_support::ScriptedShell shell;
    drive::TransportOptions options;
    // 20 ms against a five-minute completion delay, so the program's bound expires first and it
    // aborts the request.
    options.commandBound = std::chrono::milliseconds(20);
    drive::AspiTransport transport(shell, options);
    ASSERT_TRUE(transport.InitAspi(emulator));
    emulator_test::SelectedDriveCommands commands(transport);
    // Filled with 0x5A so the 36 zeroed bytes and the untouched byte after them can be told apart.
    transport.TransferBuffer.fill(0x5A);
    EXPECT_FALSE(commands.Inquiry(36));
    // The request block itself ends as SS_ABORTED instead of staying pending.
    EXPECT_EQ(aspi::LoadStatus(&transport.CommandBlock), aspi::SS_ABORTED);
    // Nothing of the drive's reply arrived: the program's zeros over the asked length, the
    // rest as it was.
    EXPECT_TRUE(std::all_of(transport.TransferBuffer.begin(), transport.TransferBuffer.begin() + 36,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(transport.TransferBuffer[36], 0x5A);
}

TEST(AspiLateCompletion, DestructionEndsPendingRequestsAsAborted) {
    // Declared outside the scope so its status and buffer can still be read after the emulator's
    // destructor has run.
    RawExec inquiry(0, 0, {0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    const auto start = std::chrono::steady_clock::now();
    {
        Emulator emulator(LateDrive(std::chrono::minutes(5)));
        ASSERT_EQ(inquiry.Send(emulator), aspi::SS_PENDING);
    }
    // The destructor must not wait out the five-minute delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
    EXPECT_EQ(inquiry.Status(), aspi::SS_ABORTED);
    // 0xAA is what the buffer held before sending, so none of the aborted inquiry's reply was
    // written.
    EXPECT_EQ(inquiry.buffer[0], 0xAA);
}

TEST(AspiLateCompletion, OnlyTheDelayedDriveCompletesLate) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').CompleteAfter(std::chrono::minutes(5));
    builder.Drive(0, 1, 'U');
    Emulator emulator(builder.Build());
    RawExec late(0, 0, {0x00});
    RawExec prompt(0, 1, {0x00});
    // Both send TEST UNIT READY with no data. The delay on 0:0 must not hold up 0:1, which answers
    // at once, and 0:0 is still pending afterwards.
    EXPECT_EQ(late.Send(emulator), aspi::SS_PENDING);
    EXPECT_EQ(prompt.Send(emulator), aspi::SS_COMP);
    EXPECT_EQ(late.Status(), aspi::SS_PENDING);
}

}  // namespace
