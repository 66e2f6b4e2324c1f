// Every command builder: the CDB bytes, direction and transfer length it sends, and that it
// returns the transport's result unchanged.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <functional>
#include <string>

#include "FakeAspiLayer.h"
#include "ScriptedShell.h"
#include "drive/DriveCommands.h"

namespace {

using Cdb = std::array<std::uint8_t, 12>;

struct CommandCase {
    std::string name;
    std::function<bool(drive::DriveCommands&)> send;
    Cdb cdb;
    std::uint8_t direction;
    std::uint32_t transferLength;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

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
    drive::DriveCommands commands{transport, shell};
};

const CommandCase kCases[] = {
    {"InquiryWorkedExample", [](auto& c) { return c.Inquiry(36); },
     {0x12, 0, 0, 0, 0x24, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 36},
    {"InquiryOtherAllocationKeepsTransferOf36", [](auto& c) { return c.Inquiry(0xFF); },
     {0x12, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 36},
    {"TestUnitReady", [](auto& c) { return c.TestUnitReady(); },
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"StartStopUnitStop", [](auto& c) { return c.StartStopUnit(0, 0); },
     {0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"StartStopUnitArguments", [](auto& c) { return c.StartStopUnit(0x02, 0x01); },
     {0x1B, 0x01, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"PreventMediumRemoval", [](auto& c) { return c.PreventMediumRemoval(); },
     {0x1E, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
    {"ReadDriveIdentity", [](auto& c) { return c.ReadDriveIdentity(); },
     {0xF3, 0x0E, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 84},
    {"ReadFlashSize", [](auto& c) { return c.ReadFlashSize(); },
     {0xF3, 0x0E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, aspi::SRB_DIR_IN, 4},
    {"ReadVendorInfo", [](auto& c) { return c.ReadVendorInfo(); },
     {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32, 0, 0, 0}, aspi::SRB_DIR_IN, 50},
    {"ReadParameterBlockWorkedExample", [](auto& c) { return c.ReadParameterBlock(128, 7); },
     {0xF3, 0x0F, 0x02, 0, 0, 0x00, 0x07, 0x00, 0x80, 0, 0, 0}, aspi::SRB_DIR_IN, 128},
    {"ReadParameterBlockLengthCutTo16Bits", [](auto& c) { return c.ReadParameterBlock(0x10000, 0x0102); },
     {0xF3, 0x0F, 0x02, 0, 0, 0x01, 0x02, 0x00, 0x00, 0, 0, 0}, aspi::SRB_DIR_IN, 0x10000},
    {"WriteParameterBlock", [](auto& c) { return c.WriteParameterBlock(128, 7); },
     {0xF3, 0x0F, 0x01, 0, 0, 0x00, 0x07, 0x00, 0x80, 0, 0, 0}, aspi::SRB_DIR_OUT, 128},
    {"CommitImageWorkedExample", [](auto& c) { return c.CommitImage(0x1000, 0x20000 - 0x1000, 0); },
     {0xF3, 0x0F, 0x80, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0xF0, 0x00}, 0, 0},
    {"CommitImageModeAndFullWidth", [](auto& c) { return c.CommitImage(0x01020304, 0xA0B0C0D0, 0x5A); },
     {0xF3, 0x0F, 0x80, 0x5A, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0}, 0, 0},
    {"ReadImageData", [](auto& c) { return c.ReadImageData(0, 0x1000); },
     {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x10, 0x00, 0, 0}, aspi::SRB_DIR_IN, 0x1000},
    {"WriteImageDataWorkedExample", [](auto& c) { return c.WriteImageData(0x10800, 0xF800); },
     {0xF3, 0x0F, 0x82, 0, 0x00, 0x01, 0x08, 0x00, 0xF8, 0x00, 0, 0}, aspi::SRB_DIR_OUT, 63488},
    {"WriteImageDataLengthCutTo16Bits", [](auto& c) { return c.WriteImageData(0xFFFFFFFF, 0x10000); },
     {0xF3, 0x0F, 0x82, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0, 0}, aspi::SRB_DIR_OUT, 0x10000},
    {"FinishDownload", [](auto& c) { return c.FinishDownload(); },
     {0xF3, 0x0F, 0x83, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
};

TEST_P(DriveCommandsTest, SendsItsBytesToTheCurrentDrive) {
    const CommandCase& c = GetParam();
    transport.CurrentDrive = 1;  // adapter 1, target 3
    // Leftovers of an earlier command must not leak into this one.
    transport.CommandBlock.CDBByte[14] = 0xEE;
    transport.CommandBlock.SRB_Flags = 0xFF;

    ASSERT_TRUE(c.send(commands));
    ASSERT_EQ(layer.executed.size(), 1u);
    const aspi::SRB_ExecSCSICmd& sent = layer.executed.front();
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(sent.CDBByte[i], c.cdb[i]) << "CDB byte " << i;
    for (std::size_t i = 12; i < 16; ++i) EXPECT_EQ(sent.CDBByte[i], 0) << "CDB byte " << i;
    EXPECT_EQ(sent.SRB_Flags, c.direction);
    EXPECT_EQ(sent.SRB_BufLen, c.transferLength);
    EXPECT_EQ(sent.SRB_Cmd, aspi::SC_EXEC_SCSI_CMD);
    EXPECT_EQ(sent.SRB_HaId, 1);
    EXPECT_EQ(sent.SRB_Target, 3);
    EXPECT_EQ(sent.SRB_Lun, 0);
    EXPECT_EQ(sent.SRB_CDBLen, 12);
    EXPECT_EQ(sent.SRB_SenseLen, 18);
    EXPECT_EQ(sent.SRB_BufPointer, transport.TransferBuffer.data());
    EXPECT_EQ(sent.SRB_PostProc, nullptr);
}

TEST_P(DriveCommandsTest, ReturnsAFailureUnchanged) {
    layer.onExecute = [](aspi::SRB_ExecSCSICmd& block) { aspi::StoreStatus(&block, aspi::SS_ERR); };
    EXPECT_FALSE(GetParam().send(commands));
}

INSTANTIATE_TEST_SUITE_P(AllCommands, DriveCommandsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(CommitImageTest, MovesTheProgressBarTo45BeforeTheCommandRuns) {
    testing_support::FakeAspiLayer layer;
    layer.devices[{0, 0}] = aspi::DTYPE_CDROM;
    testing_support::ScriptedShell shell;
    drive::AspiTransport transport{shell};
    drive::DriveCommands commands{transport, shell};
    ASSERT_TRUE(transport.InitAspi(layer));

    int positionWhenSent = -1;
    layer.onExecute = [&](aspi::SRB_ExecSCSICmd& block) {
        positionWhenSent = shell.progressPosition;
        aspi::StoreStatus(&block, aspi::SS_ERR);
    };
    EXPECT_FALSE(commands.CommitImage(0, 0x80000, 0));
    EXPECT_EQ(positionWhenSent, 45);
    EXPECT_EQ(shell.progressPosition, 45);
}

}  // namespace
