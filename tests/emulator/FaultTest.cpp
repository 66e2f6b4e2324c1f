// The scenario's faults: failed commands by kind and count, transport statuses, a drive that
// leaves the bus, hostile and short replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "EmulatorTestSupport.h"

namespace {

using namespace emulator;
using emulator_test::EmulatedBus;

// Sends one command of each kind the way the program does.
using Send = std::function<bool(emulator_test::SelectedDriveCommands&)>;

// Pairs a command kind with a sender that issues that kind through the program's own builders, so
// one kind can be faulted while the others are driven the usual way.
struct KindCase {
    CommandKind kind;
    Send send;
};

// Thirteen entries, each sent with arguments the drive accepts (a 36-byte inquiry, parameter block
// 7 of 128 bytes, a 0x1000-byte image read, a 0x8000-byte image write), so any failure seen comes
// from the fault alone.
std::vector<KindCase> EveryKind() {
    return {
        {CommandKind::Inquiry, [](emulator_test::SelectedDriveCommands& c) { return c.Inquiry(36); }},
        {CommandKind::TestUnitReady, [](emulator_test::SelectedDriveCommands& c) { return c.TestUnitReady(); }},
        {CommandKind::StartStopUnit, [](emulator_test::SelectedDriveCommands& c) { return c.StartStopUnit(0, 0); }},
        {CommandKind::PreventMediumRemoval, [](emulator_test::SelectedDriveCommands& c) { return c.PreventMediumRemoval(); }},
        {CommandKind::ReadDriveIdentity, [](emulator_test::SelectedDriveCommands& c) { return c.ReadDriveIdentity(); }},
        {CommandKind::ReadFlashSize, [](emulator_test::SelectedDriveCommands& c) { return c.ReadFlashSize(); }},
        {CommandKind::ReadVendorInfo, [](emulator_test::SelectedDriveCommands& c) { return c.ReadVendorInfo(); }},
        {CommandKind::ReadParameterBlock, [](emulator_test::SelectedDriveCommands& c) { return c.ReadParameterBlock(128, 7); }},
        {CommandKind::WriteParameterBlock, [](emulator_test::SelectedDriveCommands& c) { return c.WriteParameterBlock(128, 7); }},
        {CommandKind::CommitImage, [](emulator_test::SelectedDriveCommands& c) { return c.CommitImage(0, 0x80000, 0); }},
        {CommandKind::ReadImageData, [](emulator_test::SelectedDriveCommands& c) { return c.ReadImageData(0, 0x1000); }},
        {CommandKind::WriteImageData, [](emulator_test::SelectedDriveCommands& c) { return c.WriteImageData(0, 0x8000); }},
        {CommandKind::FinishDownload, [](emulator_test::SelectedDriveCommands& c) { return c.FinishDownload(); }},
    };
}

// For each kind, a fresh drive gets one fault with nth 1 on that kind. Every other kind is sent
// first and must pass, which shows that the fault neither fires on them nor is used up by them.
TEST(Faults, EveryKindFailsByNameWithTheGivenSenseAndOthersPass) {
    // LastSense keeps only the low four bits of sense byte 2, so the key given here must fit in
    // them to compare equal.
    const Sense sense{0x03, 0x11, 0x05};
    for (const KindCase& target : EveryKind()) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        // UnitAttention(0) so that nothing but the configured fault can fail the first commands
        // sent to the new drive.
        builder.Drive(0, 0, 'U').UnitAttention(0).Fail(target.kind, 1, sense);
        EmulatedBus bus(builder.Build());
        const auto name = CommandKindName(target.kind);
        // The kind's name must map back to the same kind, so faults named in text select the
        // intended command.
        EXPECT_EQ(CommandKindFromName(name), target.kind);
        for (const KindCase& other : EveryKind()) {
            if (other.kind == target.kind) continue;
            EXPECT_TRUE(other.send(bus.commands)) << CommandKindName(other.kind) << " with a fault on " << name;
        }
        // The failure is reported as SS_ERR with target status 0x02 (CHECK CONDITION) and the
        // configured sense in the transport's sense copy.
        ASSERT_FALSE(target.send(bus.commands)) << name;
        EXPECT_EQ(bus.LastStatus(), aspi::SS_ERR);
        EXPECT_EQ(bus.LastSense(), sense) << name;
        EXPECT_EQ(bus.transport.CommandBlock.SRB_TargStat, 0x02);
        // Fail is given nth 1 and no count, so only the first command of the kind fails and the
        // next one completes.
        EXPECT_TRUE(target.send(bus.commands)) << name << ": only the first one fails";
    }
}

// Three failures of different forms: a sense failure, a transport error and an abort. Snapshots
// taken before and after must match, so none of them wrote anything.
TEST(Faults, AFailedCommandHasNoEffect) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').Fail(CommandKind::WriteParameterBlock, 1, Sense{3, 0x0C, 0})
        .Fail(CommandKind::WriteImageData, 1, TransportFault::Error)
        .Fail(CommandKind::CommitImage, 1, TransportFault::Aborted);
    EmulatedBus bus(builder.Build());
    const auto before = *bus.emulator.Snapshot(0, 0);
    // Filling the transfer buffer with 0x42 makes any write that did get through differ from the
    // original parameter block and flash.
    bus.transport.TransferBuffer.fill(0x42);
    EXPECT_FALSE(bus.commands.WriteParameterBlock(128, 7));
    EXPECT_FALSE(bus.commands.WriteImageData(0, 0x8000));
    EXPECT_FALSE(bus.commands.CommitImage(0, 0x80000, 0));
    const auto after = *bus.emulator.Snapshot(0, 0);
    EXPECT_EQ(after.parameterBlocks, before.parameterBlocks);
    EXPECT_EQ(after.flash, before.flash);
    EXPECT_TRUE(after.commits.empty());
    // A following TestUnitReady passes, so the failures did not restart the drive or raise a unit
    // attention.
    EXPECT_TRUE(bus.commands.TestUnitReady()) << "no restart, no unit attention";
}

TEST(Faults, NthAndTimesSelectWhichCommandsFail) {
    // nth is the 1-based position among ReadDriveIdentity commands where failures start. times is
    // how many fail in a row, and -1 means every one from nth on.
    struct Case {
        std::uint32_t nth;
        std::int32_t times;
        std::vector<bool> outcomes;
    };
    // Traced: nth 2 with times 2 fails commands 2 and 3, giving {true, false, false, true, true}.
    // nth 4 with times -1 fails 4 and 5.
    const Case cases[] = {
        {1, 1, {false, true, true, true, true}},
        {3, 1, {true, true, false, true, true}},
        {2, 2, {true, false, false, true, true}},
        {4, -1, {true, true, true, false, false}},
    };
    for (const Case& c : cases) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        builder.Drive(0, 0, 'U').Fail(CommandKind::ReadDriveIdentity, c.nth, Sense{5, 0x24, 0}, c.times);
        EmulatedBus bus(builder.Build());
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            // An Inquiry before each read shows that commands of other kinds do not advance the
            // count.
            EXPECT_TRUE(bus.commands.Inquiry(36)) << "other kinds do not count";
            EXPECT_EQ(bus.commands.ReadDriveIdentity(), c.outcomes[i]) << "nth " << c.nth << " times " << c.times << " command " << i + 1;
        }
    }
}

TEST(Faults, TransportStatuses) {
    // Maps each transport fault to the ASPI status it returns and to the host adapter status left
    // in SRB_HaStat. Only Error sets a non-zero host status (0x11).
    struct Case {
        TransportFault fault;
        std::uint8_t status;
        std::uint8_t hostStatus;
    };
    for (const Case c : {Case{TransportFault::Aborted, aspi::SS_ABORTED, 0x00}, Case{TransportFault::Error, aspi::SS_ERR, 0x11},
                         Case{TransportFault::NoDevice, aspi::SS_NO_DEVICE, 0x00}}) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        builder.Drive(0, 0, 'U').Fail(CommandKind::ReadVendorInfo, 1, c.fault);
        Emulator emulator(builder.Build());
        // The fault on ReadVendorInfo must answer this raw request, so the emulator counts it as
        // that kind. Its last CDB byte 0x32 is 50, the buffer length.
        emulator_test::RawExec request(0, 0, {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32}, aspi::SRB_DIR_IN, 50);
        EXPECT_EQ(request.Send(emulator), c.status);
        EXPECT_EQ(request.Status(), c.status);
        EXPECT_EQ(request.block.SRB_HaStat, c.hostStatus);
        EXPECT_EQ(request.block.SRB_TargStat, 0x00);
        // RawExec prefills the sense area with 0xEE and the buffer with 0xAA, so reading zeros
        // here shows that the emulator cleared both instead of leaving stale bytes.
        EXPECT_EQ(request.block.SenseArea[0], 0x00) << "no sense data, and never an older command's";
        EXPECT_EQ(request.buffer[0], 0x00) << "no data: what the drive did not send reads as zeros";
        emulator_test::RawExec again(0, 0, {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32}, aspi::SRB_DIR_IN, 50);
        // The fault has nth 1 and no count, so an identical second request completes.
        EXPECT_EQ(again.Send(emulator), aspi::SS_COMP) << "a status fault does not take the drive away";
    }
}

TEST(Faults, DriveLeavesTheBusAfterItsNthCommand) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    // DropAfter(3) answers the first three commands and then removes the drive. Drive 0:1 is there
    // to show the drop is limited to one address.
    builder.Drive(0, 0, 'U').DropAfter(3);
    builder.Drive(0, 1, 'U');
    EmulatedBus bus(builder.Build());
    ASSERT_TRUE(bus.Select(0, 0));
    EXPECT_TRUE(bus.commands.Inquiry(36));
    EXPECT_TRUE(bus.commands.TestUnitReady());
    EXPECT_TRUE(bus.commands.ReadDriveIdentity()) << "command 3 itself is answered";
    EXPECT_FALSE(bus.commands.Inquiry(36));
    EXPECT_EQ(bus.LastStatus(), aspi::SS_NO_DEVICE);

    // Value-initialised, so SRB_HaId is 0 and only the target changes between the two queries.
    aspi::SRB_GDEVBlock type{};
    type.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
    type.SRB_Target = 0;
    EXPECT_EQ(bus.emulator.SendASPI32Command(&type), aspi::SS_NO_DEVICE);
    type.SRB_Target = 1;
    EXPECT_EQ(bus.emulator.SendASPI32Command(&type), aspi::SS_COMP) << "the other drive stays";
    EXPECT_FALSE(bus.emulator.Snapshot(0, 0)->present);

    // Select looks up the drive table filled by the scan at construction, so drive 0:1 can still
    // be selected after drive 0:0 has gone.
    ASSERT_TRUE(bus.Select(0, 1));
    EXPECT_TRUE(bus.commands.Inquiry(36));
}

TEST(Faults, ADelayedDriveThatLeavesAnswersNoDevice) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    // The same drop combined with CompleteAfter. The status the transport ends up with must still
    // be SS_NO_DEVICE from the second command on.
    builder.Drive(0, 0, 'U').DropAfter(1).CompleteAfter(std::chrono::milliseconds(2));
    EmulatedBus bus(builder.Build());
    EXPECT_TRUE(bus.commands.TestUnitReady());
    EXPECT_FALSE(bus.commands.TestUnitReady());
    EXPECT_EQ(bus.LastStatus(), aspi::SS_NO_DEVICE);
}

TEST(Faults, HostileVendorInfoReplacesTheFields) {
    // Each case gives the nine bytes that overwrite the reply from offset 39. Bytes 39 to 41 read
    // as a 24-bit big-endian offset and bytes 46 and 47 as a 16-bit length. For example, {0x07,
    // 0x00, 0x00, …} yields offset 0x070000 and length 0.
    for (const auto& [fields, offset, length] :
         {std::tuple{std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}, 0xFFFFFFu, 0xFFFFu},
          std::tuple{std::vector<std::uint8_t>{0x07, 0x00, 0x00, 0, 0, 0, 0, 0x00, 0x00}, 0x070000u, 0x0000u}}) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        // The selector {kind, nth 1, times -1} applies the rule to every ReadVendorInfo. The
        // fourth field, std::nullopt, sets no cut length.
        builder.Drive(0, 0, 'U').Reply(ReplyRule{{CommandKind::ReadVendorInfo, 1, -1}, 39, fields, std::nullopt});
        EmulatedBus bus(builder.Build());
        // Two rounds show the rule applies again to later replies, not only to the first.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(bus.commands.ReadVendorInfo());
            const auto& reply = bus.transport.TransferBuffer;
            EXPECT_EQ(std::uint32_t{reply[39]} << 16 | std::uint32_t{reply[40]} << 8 | reply[41], offset);
            EXPECT_EQ(std::uint32_t{reply[46]} << 8 | reply[47], length);
        }
    }
}

// A short reply to a read whose length the host relies on is a data underrun, and what the
// drive did not send reads as zeros, never as what the buffer held.
TEST(Faults, AShortFixedLengthReplyFailsAndItsRestReadsAsZeros) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    // The selector {kind, 2, 1} cuts only the second ReadParameterBlock reply to 100 of its 128
    // bytes.
    builder.Drive(0, 0, 'U').Reply(ReplyRule{{CommandKind::ReadParameterBlock, 2, 1}, 0, {}, 100});
    Emulator emulator(builder.Build());
    // The last CDB byte, 0x80 = 128, matches the 128-byte buffer of each request.
    const std::vector<std::uint8_t> read{0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 0x80};
    emulator_test::RawExec first(0, 0, read, aspi::SRB_DIR_IN, 128);
    ASSERT_EQ(first.Send(emulator), aspi::SS_COMP);

    emulator_test::RawExec cut(0, 0, read, aspi::SRB_DIR_IN, 128);
    // The buffer grows to 132 bytes, so the pointer is set again because resize may reallocate.
    // All 132 bytes hold 0x5C, so the four past the transfer show any overrun and bytes 100 to 127
    // show whether the emulator zeroed them.
    cut.buffer.resize(132, 0x5C);
    cut.block.SRB_BufPointer = cut.buffer.data();
    std::fill_n(cut.buffer.begin(), 128, 0x5C);
    EXPECT_EQ(cut.Send(emulator), aspi::SS_ERR);
    // HASTAT_DO_DU marks the data underrun that turns the short reply into SS_ERR.
    EXPECT_EQ(cut.block.SRB_HaStat, aspi::HASTAT_DO_DU);
    EXPECT_TRUE(std::equal(first.buffer.begin(), first.buffer.begin() + 100, cut.buffer.begin()));
    EXPECT_TRUE(std::all_of(cut.buffer.begin() + 100, cut.buffer.begin() + 128, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(cut.buffer[128], 0x5C) << "nothing past the transfer";

    // The third read is counted as the third, so the rule with times 1 no longer applies and the
    // full block comes back.
    emulator_test::RawExec third(0, 0, read, aspi::SRB_DIR_IN, 128);
    ASSERT_EQ(third.Send(emulator), aspi::SS_COMP);
    EXPECT_EQ(third.buffer, first.buffer) << "only the second read was cut";
}

TEST(Faults, ReplyDataNeverReachesPastTheHostsBuffer) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    // Six bytes placed from offset 2 into a 4-byte transfer: only 1 and 2 land, in bytes 2 and 3,
    // and the other four must be dropped.
    builder.Drive(0, 0, 'U').Reply(ReplyRule{{CommandKind::ReadFlashSize, 1, -1}, 2, {1, 2, 3, 4, 5, 6}, std::nullopt});
    Emulator emulator(builder.Build());
    // Only three CDB bytes are copied. The rest stay zero and SRB_CDBLen stays at RawExec's 12.
    emulator_test::RawExec request(0, 0, {0xF3, 0x0E, 0x10}, aspi::SRB_DIR_IN, 4);
    request.buffer.resize(16, 0xAA);  // room beyond the transfer length that must stay untouched
    request.block.SRB_BufPointer = request.buffer.data();
    ASSERT_EQ(request.Send(emulator), aspi::SS_COMP);
    EXPECT_EQ(request.buffer[2], 1);
    EXPECT_EQ(request.buffer[3], 2);
    EXPECT_EQ(request.buffer[4], 0xAA);
}

}  // namespace

namespace {

// TransportFault::Never leaves the request SS_PENDING until an SC_ABORT_SRB names its block.
// Logging is on, so the log can show the single aborted entry.
TEST(Faults, ACommandThatNeverCompletesWaitsForAnAbortAndChangesNothing) {
    emulator::ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').Fail(emulator::CommandKind::WriteImageData, 1, emulator::TransportFault::Never);
    emulator::Emulator emulator(builder.Build(), {.stateFolder = {}, .logFile = {}, .log = true});
    const auto before = emulator.Snapshot(0, 0)->flash;

    emulator_test::RawExec hung(0, 0, {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x00, 0x10}, aspi::SRB_DIR_OUT, 0x10);
    ASSERT_EQ(hung.Send(emulator), aspi::SS_PENDING);
    // After waiting 50 ms the request is still pending, which shows it does not complete on its
    // own.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hung.Status(), aspi::SS_PENDING);

    aspi::SRB_Abort abort{};
    abort.SRB_Cmd = aspi::SC_ABORT_SRB;
    abort.SRB_ToAbort = &hung.block;
    EXPECT_EQ(emulator.SendASPI32Command(&abort), aspi::SS_COMP);
    EXPECT_EQ(hung.Status(), aspi::SS_ABORTED);
    // The aborted write leaves the flash as it was.
    EXPECT_EQ(emulator.Snapshot(0, 0)->flash, before);
    ASSERT_EQ(emulator.Log().size(), 1u);
    EXPECT_EQ(emulator.Log()[0].status, aspi::SS_ABORTED);

    // Only the nth one hangs: the next is counted as the second and completes.
    emulator_test::RawExec next(0, 0, {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x00, 0x10}, aspi::SRB_DIR_OUT, 0x10);
    EXPECT_EQ(next.Send(emulator), aspi::SS_COMP);
    // commandCounts is indexed by the kind's value and counts the hung write as well, giving 2.
    EXPECT_EQ(emulator.Snapshot(0, 0)->commandCounts[static_cast<std::size_t>(emulator::CommandKind::WriteImageData)], 2u);
}

TEST(Faults, TheProgramsBoundAbortsACommandThatNeverCompletes) {
    emulator::ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').Fail(emulator::CommandKind::Inquiry, 1, emulator::TransportFault::Never);
    // The bus supplies only the emulator. A second transport with a 20 ms bound is initialised
    // against it, so the test exercises the program's own timeout.
    emulator_test::EmulatedBus bus(builder.Build());
    // The bus's transport waits the program's default bound; a short one keeps the test quick.
    drive::TransportOptions options;
    options.commandBound = std::chrono::milliseconds(20);
    testing_support::ScriptedShell shell;
    drive::AspiTransport transport(shell, options);
    ASSERT_TRUE(transport.InitAspi(bus.emulator));
    emulator_test::SelectedDriveCommands commands(transport);
    EXPECT_FALSE(commands.Inquiry(36));
    // The transport aborts the Inquiry once the bound runs out. The next Inquiry completes because
    // only nth 1 hangs.
    EXPECT_EQ(aspi::LoadStatus(&transport.CommandBlock), aspi::SS_ABORTED);
    EXPECT_TRUE(commands.Inquiry(36));
}

}  // namespace
