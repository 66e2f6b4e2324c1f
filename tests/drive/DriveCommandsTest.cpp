// Every command builder: the CDB bytes, direction and transfer length it sends, and that it
// returns the transport's result unchanged, with that command's own CDB, sense and category.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "FakeAspiLayer.h"
#include "ScriptedShell.h"
#include "drive/DriveCommands.h"

namespace {

using Cdb = std::array<std::uint8_t, 12>;

// A reply to fill that nobody reads: these tests look at what was sent.
template <typename R>
R& Unread() {
    // One static reply per type is shared by every case, so the storage outlives each call.
    static R reply;
    return reply;
}
// Outgoing bytes and room for incoming ones, of a given length.
std::span<const std::uint8_t> Bytes(std::size_t length) {
    // Both helpers slice 0x10000-byte static vectors, the largest length any case asks for.
    static const std::vector<std::uint8_t> zeros(0x10000);
    return std::span(zeros).first(length);
}
std::span<std::uint8_t> Into(std::size_t length) {
    // Incoming data needs a writable span, so this buffer is separate from the read-only zeros.
    static std::vector<std::uint8_t> room(0x10000);
    return std::span(room).first(length);
}

// `send` calls one builder for a table index. `cdb`, `direction` and `transferLength` are the
// expected first 12 CDB bytes, SRB_Flags and SRB_BufLen.
struct CommandCase {
    std::string name;
    std::function<drive::CommandOutcome(drive::DriveCommands&, std::uint8_t drive)> send;
    Cdb cdb;
    std::uint8_t direction;
    std::uint32_t transferLength;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// Scan order makes table index 0 the drive at (0,0) and index 1 the drive at (1,3).
class DriveCommandsTest : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override {
        layer.adapterCount = 2;
        layer.devices[{0, 0}] = aspi::DTYPE_CDROM;
        layer.devices[{1, 3}] = aspi::DTYPE_CDROM;
        ASSERT_TRUE(transport.InitAspi(layer));
    }
    testing_support::FakeAspiLayer layer;
    testing_support::ScriptedShell shell;
    drive::AspiTransport transport{shell};
    // Every builder sends through this transport, so its CommandBlock and TransferBuffer are what
    // the layer receives.
    drive::DriveCommands commands{transport};
};

// Inquiry(36) puts 0x24 in byte 4, while an allocation of 0xFF still transfers only 36 bytes.
// ReadParameterBlock(128, 7) puts the index 7 big-endian in bytes 5–6 and 128 = 0x0080 in bytes
// 7–8. A length of 0x10000 leaves 00 00 in bytes 7–8 but still transfers 0x10000.
// WriteImageData(0x10800, 0xF800 bytes) puts 00 01 08 00 in bytes 4–7 and F8 00 in bytes 8–9, and
// transfers 63488. CommitImage puts its mode in byte 3, followed by two 32-bit big-endian values.
const CommandCase kCases[] = {
    {"InquiryWorkedExample", [](auto& c, std::uint8_t d) { return c.Inquiry(d, 36, Unread<drive::InquiryReply>()); },
     {0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 36},
    {"InquiryOtherAllocationKeepsTransferOf36", [](auto& c, std::uint8_t d) { return c.Inquiry(d, 0xFF, Unread<drive::InquiryReply>()); },
     {0x12, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 36},
    {"TestUnitReady", [](auto& c, std::uint8_t d) { return c.TestUnitReady(d); },
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"StartStopUnitStop", [](auto& c, std::uint8_t d) { return c.StartStopUnit(d, 0, 0); },
     {0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"StartStopUnitArguments", [](auto& c, std::uint8_t d) { return c.StartStopUnit(d, 0x02, 0x01); },
     {0x1B, 0x01, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"PreventMediumRemoval", [](auto& c, std::uint8_t d) { return c.PreventMediumRemoval(d); },
     {0x1E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"ReadDriveIdentity", [](auto& c, std::uint8_t d) { return c.ReadDriveIdentity(d, Unread<drive::DriveIdentityReply>()); },
     {0xF3, 0x0E, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 84},
    {"ReadFlashSize", [](auto& c, std::uint8_t d) { return c.ReadFlashSize(d, Unread<drive::FlashSizeReply>()); },
     {0xF3, 0x0E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 4},
    {"ReadVendorInfo", [](auto& c, std::uint8_t d) { return c.ReadVendorInfo(d, Unread<drive::VendorInfoReply>()); },
     {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32, 0, 0, 0}, aspi::SRB_DIR_IN, 50},
    {"ReadParameterBlockWorkedExample", [](auto& c, std::uint8_t d) { return c.ReadParameterBlock(d, 128, 7, Unread<drive::ParameterBlock>()); },
     {0xF3, 0x0F, 0x02, 0, 0, 0x00, 0x07, 0x00, 0x80, 0, 0, 0}, aspi::SRB_DIR_IN, 128},
    {"ReadParameterBlockLengthCutTo16Bits", [](auto& c, std::uint8_t d) { return c.ReadParameterBlock(d, 0x10000, 0x0102, Unread<drive::ParameterBlock>()); },
     {0xF3, 0x0F, 0x02, 0, 0, 0x01, 0x02, 0x00, 0x00, 0, 0, 0}, aspi::SRB_DIR_IN, 0x10000},
    {"WriteParameterBlock", [](auto& c, std::uint8_t d) { return c.WriteParameterBlock(d, 7, Bytes(128)); },
     {0xF3, 0x0F, 0x01, 0, 0, 0x00, 0x07, 0x00, 0x80, 0, 0, 0}, aspi::SRB_DIR_OUT, 128},
    {"CommitImageWorkedExample", [](auto& c, std::uint8_t d) { return c.CommitImage(d, 0x1000, 0x20000 - 0x1000, 0); },
     {0xF3, 0x0F, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0xF0, 0x00}, 0, 0},
    {"CommitImageModeAndFullWidth", [](auto& c, std::uint8_t d) { return c.CommitImage(d, 0x01020304, 0xA0B0C0D0, 0x5A); },
     {0xF3, 0x0F, 0x80, 0x5A, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0}, 0, 0},
    {"ReadImageData", [](auto& c, std::uint8_t d) { return c.ReadImageData(d, 0, Into(0x1000)); },
     {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0}, aspi::SRB_DIR_IN, 0x1000},
    {"WriteImageDataWorkedExample", [](auto& c, std::uint8_t d) { return c.WriteImageData(d, 0x10800, Bytes(0xF800)); },
     {0xF3, 0x0F, 0x82, 0, 0x00, 0x01, 0x08, 0x00, 0xF8, 0x00, 0, 0}, aspi::SRB_DIR_OUT, 63488},
    {"WriteImageDataLengthCutTo16Bits", [](auto& c, std::uint8_t d) { return c.WriteImageData(d, 0xFFFFFFFF, Bytes(0x10000)); },
     {0xF3, 0x0F, 0x82, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0, 0}, aspi::SRB_DIR_OUT, 0x10000},
    {"FinishDownload", [](auto& c, std::uint8_t d) { return c.FinishDownload(d); },
     {0xF3, 0x0F, 0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
};

// A dirty CDB byte 14 and all flag bits are set before sending. Each builder must therefore reset
// the whole block, not just the bytes it uses.
TEST_P(DriveCommandsTest, SendsItsBytesToTheDriveItIsGiven) {
    const CommandCase& c = GetParam();
    // Leftovers of an earlier command must not leak into this one.
    transport.CommandBlock.CDBByte[14] = 0xEE;
    transport.CommandBlock.SRB_Flags = 0xFF;

    const drive::CommandOutcome outcome = c.send(commands, 1);  // adapter 1, target 3
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome.Result(), drive::CommandResult::Good);
    EXPECT_EQ(outcome.category, protocol::ResultCategory::Good);
    EXPECT_EQ(outcome.cdb, std::vector<std::uint8_t>(c.cdb.begin(), c.cdb.end()));
    ASSERT_EQ(layer.executed.size(), 1u);
    const aspi::SRB_ExecSCSICmd& sent = layer.executed.front();
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(sent.CDBByte[i], c.cdb[i]) << "CDB byte " << i;
    // Bytes 12–15 must be zero, including byte 14, which was dirtied above.
    for (std::size_t i = 12; i < 16; ++i) EXPECT_EQ(sent.CDBByte[i], 0) << "CDB byte " << i;
    EXPECT_EQ(sent.SRB_Flags, c.direction);
    // Multi-byte fields of the byte-packed block are compared as copies: a reference to one
    // may be misaligned.
    EXPECT_EQ(std::uint32_t{sent.SRB_BufLen}, c.transferLength);
    // Each builder sends a 12-byte CDB at LUN 0 with 18 bytes of sense, whatever the command.
    EXPECT_EQ(sent.SRB_Cmd, aspi::SC_EXEC_SCSI_CMD);
    EXPECT_EQ(sent.SRB_HaId, 1);
    EXPECT_EQ(sent.SRB_Target, 3);
    EXPECT_EQ(sent.SRB_Lun, 0);
    EXPECT_EQ(sent.SRB_CDBLen, 12);
    EXPECT_EQ(sent.SRB_SenseLen, 18);
    const std::uint8_t* const bufferSent = sent.SRB_BufPointer;
    const void* const postProcSent = sent.SRB_PostProc;
    // Data always moves through the transport's own TransferBuffer, and no post-processing routine
    // is set.
    EXPECT_EQ(bufferSent, transport.TransferBuffer.data());
    EXPECT_EQ(postProcSent, nullptr);
}

TEST_P(DriveCommandsTest, ReturnsAFailureUnchanged) {
    // SS_ERR without a CHECK CONDITION target status is a plain failure, and the outcome turns
    // false.
    layer.onExecute = [](aspi::SRB_ExecSCSICmd& block) { aspi::StoreStatus(&block, aspi::SS_ERR); };
    EXPECT_FALSE(GetParam().send(commands, 0));
}

// A CHECK CONDITION comes back with this command's sense, category and CDB, even after an
// earlier command that failed otherwise.
TEST_P(DriveCommandsTest, AFailureCarriesItsOwnSenseCategoryAndCdb) {
    // This is fixed-format ILLEGAL REQUEST sense with ASC 0x24 and ASCQ 0x01. The outcome must
    // carry these parsed values, the IllegalRequest category and the CDB of the command just sent.
    layer.onExecute = [](aspi::SRB_ExecSCSICmd& block) {
        block.SenseArea[0] = 0x70;
        block.SenseArea[2] = 0x05;  // ILLEGAL REQUEST
        block.SenseArea[12] = 0x24;
        block.SenseArea[13] = 0x01;
        block.SRB_TargStat = aspi::STATUS_CHKCOND;
        aspi::StoreStatus(&block, aspi::SS_ERR);
    };
    const drive::CommandOutcome outcome = GetParam().send(commands, 1);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.Result(), drive::CommandResult::CheckCondition);
    EXPECT_EQ(outcome.category, protocol::ResultCategory::IllegalRequest);
    EXPECT_EQ(outcome.sense.SenseKey(), 0x05);
    EXPECT_EQ(outcome.sense.Asc(), 0x24);
    EXPECT_EQ(outcome.sense.Ascq(), 0x01);
    EXPECT_EQ(outcome.cdb, std::vector<std::uint8_t>(GetParam().cdb.begin(), GetParam().cdb.end()));
}

// A command for a drive outside the table is never sent: no answer, and no sense to read.
TEST_P(DriveCommandsTest, ACommandNeverSentBringsNoSense) {
    // Index 7 lies past the two-entry table. If the handler ran, it would leave key 6, so a whole
    // key byte of zero shows that no sense was read.
    layer.onExecute = [](aspi::SRB_ExecSCSICmd& block) {
        block.SenseArea[2] = 0x06;
        aspi::StoreStatus(&block, aspi::SS_ERR);
    };
    const drive::CommandOutcome outcome = GetParam().send(commands, 7);
    EXPECT_TRUE(layer.executed.empty());
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.Result(), drive::CommandResult::TransportFailure);
    EXPECT_EQ(outcome.category, protocol::ResultCategory::TransportError);
    EXPECT_EQ(outcome.sense.WholeKeyByte(), 0);
}

// `name` is already a std::string, so the generator returns it directly.
INSTANTIATE_TEST_SUITE_P(AllCommands, DriveCommandsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// The typed replies: each holds what the drive sent for its own command, named by field, and a
// later command cannot change it; a command that writes sends exactly the bytes it is given.
class ReplyViewTest : public ::testing::Test {
protected:
    // One CD drive at (0,0), which is table index 0 for every command below.
    void SetUp() override {
        layer.devices[{0, 0}] = aspi::DTYPE_CDROM;
        ASSERT_TRUE(transport.InitAspi(layer));
    }
    // The next data-in command receives `bytes`.
    void Answer(std::vector<std::uint8_t> bytes) {
        // `bytes` is copied into the handler, because Answer returns before the command runs. The
        // data is written into the transfer buffer before the status completes.
        layer.onExecute = [bytes](aspi::SRB_ExecSCSICmd& block) {
            std::copy(bytes.begin(), bytes.end(), block.SRB_BufPointer);
            aspi::StoreStatus(&block, aspi::SS_COMP);
        };
    }
    testing_support::FakeAspiLayer layer;
    testing_support::ScriptedShell shell;
    drive::AspiTransport transport{shell};
    drive::DriveCommands commands{transport};
};

TEST_F(ReplyViewTest, FieldsAreReadWhereTheDriveSendsThem) {
    // The 28 characters start at byte 8 and end at byte 35. ListText returns all 28, Revision
    // returns the last four ("UB10"), and the series letter and the two version digits are
    // revision characters 1–3: 'B', '1' and '0'.
    std::vector<std::uint8_t> inquiry(36, 0);
    const std::string text = "ORB     DVD-RW WRITER   UB10";
    std::copy(text.begin(), text.end(), inquiry.begin() + 8);
    Answer(inquiry);
    drive::InquiryReply reply;
    ASSERT_TRUE(commands.Inquiry(0, 36, reply));
    EXPECT_EQ(reply.ListText(), text);
    EXPECT_EQ(reply.Revision(), "UB10");
    EXPECT_EQ(reply.SeriesLetter(), 'B');
    EXPECT_EQ(reply.VersionTens(), '1');
    EXPECT_EQ(reply.VersionUnits(), '0');

    std::vector<std::uint8_t> info(50, 0xAA);
    // Bytes 39–41 read big-endian give offset 0x123456, and bytes 46–47 give a block length of
    // 0x0180. The 0xAA filler shows that no neighbouring byte leaks in.
    info[39] = 0x12, info[40] = 0x34, info[41] = 0x56, info[46] = 0x01, info[47] = 0x80;
    Answer(info);
    drive::VendorInfoReply vendor;
    ASSERT_TRUE(commands.ReadVendorInfo(0, vendor));
    EXPECT_EQ(vendor.ParameterAreaOffset(), 0x123456u);
    EXPECT_EQ(vendor.ParameterBlockLength(), 0x180u);

    // The four bytes read big-endian give 0x00200000.
    Answer({0x00, 0x20, 0x00, 0x00});
    drive::FlashSizeReply flash;
    ASSERT_TRUE(commands.ReadFlashSize(0, flash));
    EXPECT_EQ(flash.FlashSize(), 0x200000u);

    // Byte 7 holds the edition letter, and bytes 122–127 hold the six identity bytes, here 0x10 to
    // 0x15.
    std::vector<std::uint8_t> block(128, 0);
    block[7] = 'Y';
    for (int i = 0; i < 6; ++i) block[122 + i] = static_cast<std::uint8_t>(0x10 + i);
    Answer(block);
    drive::ParameterBlock parameters;
    ASSERT_TRUE(commands.ReadParameterBlock(0, 128, 7, parameters));
    EXPECT_EQ(parameters.EditionLetter(), 'Y');
    EXPECT_EQ(parameters.Identity()[0], 0x10);
    EXPECT_EQ(parameters.Identity()[5], 0x15);
}

// The flash-size command overwrites the transfer buffer with 'X's. The identity reply still reads
// 'U', so it holds its own copy.
TEST_F(ReplyViewTest, AReplyKeepsItsBytesAcrossLaterCommands) {
    Answer({'U'});
    drive::DriveIdentityReply identity;
    ASSERT_TRUE(commands.ReadDriveIdentity(0, identity));
    Answer({'X', 'X', 'X', 'X'});
    drive::FlashSizeReply flash;
    ASSERT_TRUE(commands.ReadFlashSize(0, flash));
    EXPECT_EQ(identity.ModelLetter(), 'U');
}

// No CHECK CONDITION target status is set, yet the outcome's sense holds the layer's bytes.
// SenseKey masks 0x86 down to 0x06, while WholeKeyByte returns it unmasked.
TEST_F(ReplyViewTest, SenseByteTwoIsReadWholeOrMaskedByName) {
    layer.onExecute = [](aspi::SRB_ExecSCSICmd& block) {
        block.SenseArea[2] = 0x86;  // UNIT ATTENTION with the top flag bit set
        block.SenseArea[12] = 0x29;
        block.SenseArea[13] = 0x01;
        aspi::StoreStatus(&block, aspi::SS_ERR);
    };
    const drive::CommandOutcome outcome = commands.TestUnitReady(0);
    EXPECT_FALSE(outcome);
    const drive::FixedSense& sense = outcome.sense;
    EXPECT_EQ(sense.SenseKey(), 0x06);
    EXPECT_EQ(sense.WholeKeyByte(), 0x86);
    EXPECT_EQ(sense.Asc(), 0x29);
    EXPECT_EQ(sense.Ascq(), 0x01);
}

TEST_F(ReplyViewTest, AWriteSendsExactlyTheBytesItIsGiven) {
    std::vector<std::uint8_t> sent;
    // Records exactly SRB_BufLen bytes starting at the buffer pointer, so both the length and the
    // content are checked.
    layer.onExecute = [&](aspi::SRB_ExecSCSICmd& block) {
        sent.assign(block.SRB_BufPointer, block.SRB_BufPointer + block.SRB_BufLen);
        aspi::StoreStatus(&block, aspi::SS_COMP);
    };
    // Any byte the builder failed to overwrite would show up here as 0xEE.
    transport.TransferBuffer.fill(0xEE);  // leftovers must not be sent
    std::vector<std::uint8_t> chunk(0x80);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(commands.WriteImageData(0, 0x100, chunk));
    EXPECT_EQ(sent, chunk);

    // A default block with only the edition letter set at byte 7. A zero at byte 8 shows that the
    // rest comes from the block and not from the 0xEE leftovers.
    drive::ParameterBlock block;
    block.SetEditionLetter('C');
    ASSERT_TRUE(commands.WriteParameterBlock(0, 7, block.Bytes()));
    ASSERT_EQ(sent.size(), 128u);
    EXPECT_EQ(sent[7], 'C');
    EXPECT_EQ(sent[8], 0);
}

}  // namespace
