// The drive model through the program's own command builders: identification, disc state,
// the vendor-unique replies, parameter blocks, the flash memory and the restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "EmulatorTestSupport.h"

namespace {

using namespace emulator;
using emulator_test::Bytes;
using emulator_test::EmulatedBus;

// Takes a plain function pointer, so only captureless lambdas convert to it. The builder that
// describe returns is discarded, and the scenario is built from the builder passed in.
Scenario OneDrive(ScenarioBuilder::DeviceBuilder (*describe)(ScenarioBuilder&)) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    describe(builder);
    return builder.Build();
}

Scenario PlainU() {
    // The plain 'U' drive that most tests here use, with revision UB10 and a fixed product so
    // replies can be matched exactly.
    return OneDrive([](ScenarioBuilder& b) { return b.Drive(0, 0, 'U').Revision("UB10").Product("DVD-RW DU-1650A"); });
}

TEST(DriveModel, InquiryGivesTheStandardData) {
    EmulatedBus bus(PlainU());
    ASSERT_TRUE(bus.commands.Inquiry(36));
    const auto reply = bus.Reply(36);
    // Per SCSI INQUIRY, 0x05 is the CD/DVD peripheral type and 0x80 is the removable-medium bit.
    EXPECT_EQ(reply[0], 0x05);
    EXPECT_EQ(reply[1], 0x80);
    // Bytes 8 to 35 are the space-padded vendor (8 bytes), product (16) and revision (4).
    EXPECT_EQ(std::string(reply.begin() + 8, reply.end()), std::string("ORB     DVD-RW DU-1650A UB10"));
}

TEST(DriveModel, InquiryFollowsTheAllocationLength) {
    Emulator emulator(PlainU());
    // CDB byte 4 asks for 8 bytes while the buffer length allows 36, so the drive's allocation
    // length must govern the transfer.
    emulator_test::RawExec inquiry(0, 0, {0x12, 0, 0, 0, 8}, aspi::SRB_DIR_IN, 36);
    inquiry.buffer.resize(40, 0x77);  // room past the transfer that must stay untouched
    // resize may move the vector's storage, so the SRB is pointed at it again.
    inquiry.block.SRB_BufPointer = inquiry.buffer.data();
    ASSERT_EQ(inquiry.Send(emulator), aspi::SS_COMP) << "a shorter INQUIRY is a normal reply";
    EXPECT_EQ(inquiry.buffer[0], 0x05);
    EXPECT_TRUE(std::all_of(inquiry.buffer.begin() + 8, inquiry.buffer.begin() + 36, [](auto b) { return b == 0; }))
        << "bytes past the allocation length read as zeros";
    // Byte 36 lies beyond the 36-byte transfer and must keep the 0x77 fill.
    EXPECT_EQ(inquiry.buffer[36], 0x77);
}

TEST(DriveModel, NonCdDeviceAnswersInquiryWithItsTypeAndNothingVendorUnique) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Device(0, 0, 0).Product("EMULATED DISK").Revision("D100");
    Emulator emulator(builder.Build());
    emulator_test::RawExec inquiry(0, 0, {0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    ASSERT_EQ(inquiry.Send(emulator), aspi::SS_COMP);
    // Type 0x00 with no removable bit. The product starts at byte 16 padded to 16 bytes, followed
    // by the revision at 32.
    EXPECT_EQ(inquiry.buffer[0], 0x00);
    EXPECT_EQ(inquiry.buffer[1], 0x00);
    EXPECT_EQ(std::string(inquiry.buffer.begin() + 16, inquiry.buffer.end()), "EMULATED DISK   D100");
    emulator_test::RawExec identity(0, 0, {0xF3, 0x0E, 0x02}, aspi::SRB_DIR_IN, 84);
    // On this device the CD drive's identity read is an unknown operation code, not an invalid
    // field.
    EXPECT_EQ(identity.Send(emulator), aspi::SS_ERR);
    EXPECT_EQ(identity.SenseData(), (Sense{5, 0x20, 0}));
}

TEST(DriveModel, StartStopUnitFollowsTheDiscState) {
    struct Case {
        DiscState disc;
        std::uint32_t becomingReady;
        std::vector<bool> outcomes;
        Sense sense;
    };
    // Ready: every StartStopUnit succeeds. None: each one fails with NOT READY, medium not present
    // (2/3A/00). BecomingReady with 2: the first two fail with 2/04/01 and the rest succeed.
    const Case cases[] = {
        {DiscState::Ready, 0, {true, true}, {}},
        {DiscState::None, 0, {false, false, false}, {2, 0x3A, 0}},
        {DiscState::BecomingReady, 2, {false, false, true, true}, {2, 0x04, 0x01}},
    };
    for (const Case& c : cases) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        builder.Drive(0, 0, 'B').Disc(c.disc, c.becomingReady);
        EmulatedBus bus(builder.Build());
        for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
            // PreventMediumRemoval is expected to succeed in every disc state.
            EXPECT_TRUE(bus.commands.PreventMediumRemoval());
            ASSERT_EQ(bus.commands.StartStopUnit(0, 0), c.outcomes[i]) << "command " << i;
            if (!c.outcomes[i]) {
                EXPECT_EQ(bus.LastSense(), c.sense);
            }
        }
        // TestUnitReady is expected to succeed after the loop in all three cases, the one without
        // a disc included.
        EXPECT_TRUE(bus.commands.TestUnitReady());
    }
}

TEST(DriveModel, DriveIdentityCarriesTheModelLetterAsGiven) {
    // Lowercase, zero and a byte above 0x7F must pass through unchanged, neither rejected nor
    // mapped.
    for (const std::uint8_t letter : {std::uint8_t{'U'}, std::uint8_t{'u'}, std::uint8_t{0x00}, std::uint8_t{0xE9}}) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        builder.Drive(0, 0, letter);
        EmulatedBus bus(builder.Build());
        ASSERT_TRUE(bus.commands.ReadDriveIdentity());
        EXPECT_EQ(bus.transport.TransferBuffer[0], letter);
        const auto first = bus.Reply(84);
        ASSERT_TRUE(bus.commands.ReadDriveIdentity());
        EXPECT_EQ(bus.Reply(84), first) << "the reply is the same every time";
    }
}

TEST(DriveModel, FlashSizeDefaultsByModelLetter) {
    const std::pair<char, std::uint32_t> cases[] = {
        {'E', 0x20000}, {'M', 0x20000},  {'F', 0x20000},  {'N', 0x40000},  {'S', 0x40000},
        {'V', 0x40000}, {'W', 0x10000},  {'C', 0x10000},  {'U', 0x80000},  {'A', 0x80000},
        {'G', 0x80000}, {'R', 0x80000},  {'J', 0x80000},  {'H', 0x100000}, {'B', 0x200000},
        {'D', 0x200000}, {'L', 0x200000},
    };
    for (const auto& [letter, size] : cases) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        builder.Drive(0, 0, static_cast<std::uint8_t>(letter));
        EmulatedBus bus(builder.Build());
        ASSERT_TRUE(bus.commands.ReadFlashSize());
        // Be32 gives the four big-endian bytes, so 0x80000 is 00 08 00 00.
        EXPECT_EQ(bus.Reply(4), emulator_test::Be32(size)) << letter;
    }
}

TEST(DriveModel, FlashSizeFromTheScenarioWins) {
    // The scenario's 0x100000 replaces the 'B' default of 0x200000 from the table above.
    EmulatedBus bus(OneDrive([](ScenarioBuilder& b) { return b.Drive(0, 0, 'B').FlashSize(0x100000); }));
    ASSERT_TRUE(bus.commands.ReadFlashSize());
    EXPECT_EQ(bus.Reply(4), emulator_test::Be32(0x100000));
}

TEST(DriveModel, VendorInfoCarriesTheParameterArea) {
    EmulatedBus bus(OneDrive([](ScenarioBuilder& b) { return b.Drive(0, 0, 'U').ParameterArea(0x123456, 0x0200); }));
    ASSERT_TRUE(bus.commands.ReadVendorInfo());
    const auto reply = bus.Reply(50);
    // Bytes 39 to 41 hold the 24-bit area address big-endian, so 0x123456 reads 12 34 56. Bytes 46
    // and 47 hold 0x0200 as 02 00.
    EXPECT_EQ((std::vector<std::uint8_t>(reply.begin() + 39, reply.begin() + 42)), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
    EXPECT_EQ(reply[46], 0x02);
    EXPECT_EQ(reply[47], 0x00);
}

TEST(DriveModel, ParameterBlockSevenHoldsEditionAndIdentity) {
    const IdentityBytes identity{0x11, 0xEE, 0x22, 0xDD, 0x33, 0xCC};
    EmulatedBus bus(OneDrive([](ScenarioBuilder& b) {
        return b.Drive(0, 0, 'U').Edition('J').Identity({0x11, 0xEE, 0x22, 0xDD, 0x33, 0xCC});
    }));
    // Filled with 0x77 first, so the zeros past byte 128 must have been written by the 200-byte
    // read.
    bus.transport.TransferBuffer.fill(0x77);
    ASSERT_TRUE(bus.commands.ReadParameterBlock(200, 7));
    const auto block = bus.Reply(200);
    EXPECT_EQ(block[7], 'J');
    // The six identity bytes fill bytes 122 to 127, the end of the 128-byte block.
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), block.begin() + 122));
    EXPECT_TRUE(std::all_of(block.begin() + 128, block.end(), [](std::uint8_t b) { return b == 0; }))
        << "bytes past the block's 128 are zero";
}

TEST(DriveModel, WrittenParameterBlockReadsBackAndOnlyItsFirst128BytesCount) {
    EmulatedBus bus(PlainU());
    ASSERT_TRUE(bus.commands.ReadParameterBlock(128, 3));
    const auto original = bus.Reply(128);

    // A 64-byte write to block 3 replaces only those 64 bytes. The other 64 keep what the first
    // read returned.
    std::vector<std::uint8_t> partial(64, 0x42);
    bus.Stage(partial);
    ASSERT_TRUE(bus.commands.WriteParameterBlock(64, 3));
    ASSERT_TRUE(bus.commands.ReadParameterBlock(128, 3));
    auto expected = original;
    std::fill_n(expected.begin(), 64, 0x42);
    EXPECT_EQ(bus.Reply(128), expected) << "a short write changes only the bytes it carries";

    std::vector<std::uint8_t> longer(300, 0x24);
    bus.Stage(longer);
    // 300 bytes are written but only the first 128 are kept. Reading 300 back gives 128 bytes of
    // 0x24, then 172 zeros.
    ASSERT_TRUE(bus.commands.WriteParameterBlock(300, 3));
    ASSERT_TRUE(bus.commands.ReadParameterBlock(300, 3));
    const auto block = bus.Reply(300);
    EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 128, [](std::uint8_t b) { return b == 0x24; }));
    EXPECT_TRUE(std::all_of(block.begin() + 128, block.end(), [](std::uint8_t b) { return b == 0; }));

    ASSERT_TRUE(bus.commands.ReadParameterBlock(128, 7));
    // Block 7's byte 7 still reads 'Y', its value when the scenario sets no Edition, so block 3's
    // writes stayed within block 3.
    EXPECT_EQ(bus.transport.TransferBuffer[7], 'Y') << "other blocks are untouched";
}

TEST(DriveModel, FlashIsTwoMebibytesForEveryFamily) {
    // FlashSize sets only the size reported; the flash held is still 0x200000 bytes.
    EmulatedBus bus(OneDrive([](ScenarioBuilder& b) { return b.Drive(0, 0, 'D').FlashSize(0x100000); }));
    std::vector<std::uint8_t> chunk(0x8000);
    // i * 7 truncated to a byte gives a varying pattern, so misplaced or missing bytes show.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7);
    bus.Stage(chunk);
    // 0x1F8000 + 0x8000 is exactly 0x200000, so this chunk ends on the flash's last byte although
    // the reported size is 0x100000.
    ASSERT_TRUE(bus.commands.WriteImageData(0x1F8000, 0x8000)) << "the last chunk of a 2 MiB image";
    // Cleared so the read's result cannot be the bytes left in the buffer from the write.
    bus.transport.TransferBuffer.fill(0);
    ASSERT_TRUE(bus.commands.ReadImageData(0x1F8000, 0x8000));
    EXPECT_EQ(bus.Reply(0x8000), chunk);
    const auto flash = bus.emulator.Snapshot(0, 0)->flash;
    ASSERT_EQ(flash.size(), 0x200000u);
    EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), flash.begin() + 0x1F8000));
}

TEST(DriveModel, InitialFlashIsADeterministicPatternPerDrive) {
    const auto flashOf = [](const char* id) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        builder.Drive(0, 0, 'U').Id(id);
        // The Emulator is a temporary; the flash copied out of its snapshot outlives it.
        return Emulator(builder.Build()).Snapshot(0, 0)->flash;
    };
    const auto a = flashOf("a");
    EXPECT_EQ(a, flashOf("a"));
    EXPECT_NE(a, flashOf("b"));
    // adjacent_find with not_equal_to finds a pair of differing neighbours, which shows the flash
    // is not one byte repeated.
    EXPECT_NE(std::adjacent_find(a.begin(), a.end(), std::not_equal_to<>()), a.end()) << "not one repeated byte";
    // The starting pattern holds no revision tag, so a restart keeps the scenario's revision until
    // a tag is written.
    EXPECT_FALSE(FindRevisionTag(a).has_value());
}

TEST(DriveModel, ImageReadGivesBackWhatWasWritten) {
    EmulatedBus bus(PlainU());
    ASSERT_TRUE(bus.commands.ReadImageData(0, 0x1000));
    const auto head = bus.Reply(0x1000);
    // Writing back the buffer just read must leave the flash's first 0x1000 bytes equal to that
    // read.
    ASSERT_TRUE(bus.commands.WriteImageData(0, 0x1000)) << "the buffer still holds the bytes just read";
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bus.emulator.Snapshot(0, 0)->flash.begin()));
}

// The restart after CommitImage or FinishDownload.
class Restart : public testing::TestWithParam<bool> {
protected:
    bool Complete(EmulatedBus& bus) const {
        // The parameter picks the path. CommitImage gets start 0x1000, length 0x1F000 and mode 0,
        // which the commit record is then checked against.
        return GetParam() ? bus.commands.CommitImage(0x1000, 0x1F000, 0) : bus.commands.FinishDownload();
    }
};

TEST_P(Restart, TakesTheRevisionFromTheFlashTagThenReportsUnitAttention) {
    EmulatedBus bus(PlainU());
    // The tag starts four bytes into the 19 written at 0x40000, followed by the four revision
    // characters.
    bus.Stage(Bytes("....EMUREV:UB11...."));
    ASSERT_TRUE(bus.commands.WriteImageData(0x40000, 19));
    ASSERT_TRUE(Complete(bus));

    // INQUIRY answers during the unit attention, already with the new revision.
    ASSERT_TRUE(bus.commands.Inquiry(36));
    EXPECT_EQ(std::string(bus.transport.TransferBuffer.begin() + 32, bus.transport.TransferBuffer.begin() + 36), "UB11");
    // Two failing TEST UNIT READYs with sense key 6 (UNIT ATTENTION), ASC 0x29 and ASCQ 0, then
    // success. PlainU sets no count, so two is the default this test expects.
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(bus.commands.TestUnitReady()) << i;
        EXPECT_EQ(bus.transport.SenseCopy[2], 0x06) << "the whole sense byte 2";
        EXPECT_EQ(bus.transport.SenseCopy[12], 0x29);
        EXPECT_EQ(bus.transport.SenseCopy[13], 0x00);
    }
    EXPECT_TRUE(bus.commands.TestUnitReady());

    // Exactly one commit is recorded, whichever path ended the download.
    const auto commits = bus.emulator.Snapshot(0, 0)->commits;
    ASSERT_EQ(commits.size(), 1u);
    if (GetParam()) {
        EXPECT_EQ(commits[0].command, CommandKind::CommitImage);
        EXPECT_EQ(commits[0].start, 0x1000u);
        EXPECT_EQ(commits[0].length, 0x1F000u);
        EXPECT_EQ(commits[0].mode, 0);
    } else {
        EXPECT_EQ(commits[0].command, CommandKind::FinishDownload);
    }
}

TEST_P(Restart, WithoutATagKeepsTheRevision) {
    EmulatedBus bus(PlainU());
    bus.Stage(Bytes("EMUREV:"));  // the tag at the very end has no room for a revision
    // 0x200000 - 9 is 0x1FFFF7, so the seven tag bytes end at 0x1FFFFD. That leaves two bytes
    // where a revision needs four.
    ASSERT_TRUE(bus.commands.WriteImageData(0x200000 - 9, 7));
    ASSERT_TRUE(Complete(bus));
    ASSERT_TRUE(bus.commands.Inquiry(36));
    EXPECT_EQ(std::string(bus.transport.TransferBuffer.begin() + 32, bus.transport.TransferBuffer.begin() + 36), "UB10");
}

TEST_P(Restart, TheFirstTagWins) {
    EmulatedBus bus(PlainU());
    bus.Stage(Bytes("EMUREV:UC20"));
    ASSERT_TRUE(bus.commands.WriteImageData(0x100000, 11));
    bus.Stage(Bytes("EMUREV:UA05"));
    // Written second but at the lower address 0x100. The first tag is the first by position in the
    // flash, so UA05 wins over UC20 at 0x100000.
    ASSERT_TRUE(bus.commands.WriteImageData(0x000100, 11));
    ASSERT_TRUE(Complete(bus));
    EXPECT_EQ(bus.emulator.Snapshot(0, 0)->revision, "UA05");
}

INSTANTIATE_TEST_SUITE_P(CommitOrFinish, Restart, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "CommitImage" : "FinishDownload"; });

TEST(DriveModel, UnitAttentionCountFromTheScenario) {
    struct Case {
        std::int32_t count;
        int failures;
    };
    // A count of 0 gives no failures, and 1 and 5 give that many. For -1 the test checks 50
    // failures and never expects them to end.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 5}, Case{-1, 50}}) {
        ScenarioBuilder builder;
        builder.Adapters(1);
        builder.Drive(0, 0, 'U').UnitAttention(c.count);
        EmulatedBus bus(builder.Build());
        EXPECT_TRUE(bus.commands.TestUnitReady()) << "no unit attention before a restart";
        // Committing 0x80000 bytes from 0 causes the restart that starts the unit attentions.
        ASSERT_TRUE(bus.commands.CommitImage(0, 0x80000, 0));
        for (int i = 0; i < c.failures; ++i) {
            ASSERT_FALSE(bus.commands.TestUnitReady()) << "count " << c.count << ", attempt " << i;
            EXPECT_EQ(bus.transport.SenseCopy[2], 0x06);
        }
        // Only a non-negative count is expected to run out.
        if (c.count >= 0) {
            EXPECT_TRUE(bus.commands.TestUnitReady()) << "count " << c.count;
        }
    }
}

}  // namespace
