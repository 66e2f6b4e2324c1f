// SC_EXEC_SCSI_CMD over a scripted SG_IO: what goes out, and how every kind of ending comes
// back in SRB_Status, SRB_HaStat, SRB_TargStat and SenseArea.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <sstream>
#include <vector>

#include "AdapterStatus.h"
#include "FakeSystem.h"
#include "SgAspi.h"

namespace sgaspi {
namespace {

using testing::FakeSystem;

// Byte that Block fills SenseArea with, so a test can tell bytes the layer wrote from bytes left
// over: a GOOD command must leave every one of them, and a host error must zero the first 18.
constexpr std::uint8_t kStaleSense = 0xEE;

// Fixture with two sg devices of type 5 at targets 0 and 1 of one adapter; target 1 reaches
// /dev/sg1 (see the first test), and every block points into the shared 64 KiB buffer.
class Exec : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so the layer already exists when these
    // devices are added and must find them after its construction.
    Exec() {
        system.AddSgDevice("sg0", "4:0:0:0", 5);
        system.AddSgDevice("sg1", "4:0:1:0", 5);
    }

    // A block as the program prepares it: CDB length 12, sense length 18, and a sense area
    // that still holds an earlier command's bytes.
    aspi::SRB_ExecSCSICmd Block(std::vector<std::uint8_t> cdb, std::uint8_t flags, std::uint32_t length,
                                std::uint8_t target = 0) {
        // Value-initialised, so HaId, flags and every CDB byte past the ones copied below start at
        // zero.
        aspi::SRB_ExecSCSICmd block{};
        block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
        block.SRB_HaId = 0;
        block.SRB_Target = target;
        block.SRB_Flags = flags;
        block.SRB_BufLen = length;
        // The block points at the fixture's buffer, so tests keep SRB_BufLen within its 65536
        // bytes.
        block.SRB_BufPointer = buffer.data();
        block.SRB_SenseLen = 18;
        block.SRB_CDBLen = 12;
        // Only the given bytes are copied; the rest of CDBByte stays zero, so three bytes F3 0E 02
        // with SRB_CDBLen 12 go out as those three plus nine zeros.
        std::copy(cdb.begin(), cdb.end(), block.CDBByte);
        std::fill(std::begin(block.SenseArea), std::end(block.SenseArea), kStaleSense);
        return block;
    }

    // Declared before layer, and members are built in declaration order, so the fake exists before
    // the layer is given it.
    FakeSystem system;
    // Everything the layer reports lands here; tests search it for phrases and count its newlines.
    std::ostringstream diagnostics;
    SgAspi layer{system, diagnostics};
    // Zero-initialised, so a byte the layer never wrote reads 0, e.g. buffer[84] after an 84-byte
    // read.
    std::array<std::uint8_t, 65536> buffer{};
};

// A GOOD read must fill exactly SRB_BufLen bytes, go to the node of the block's target, pad the
// CDB to SRB_CDBLen, and write nothing into SenseArea.
TEST_F(Exec, GoodReadBringsTheDataAndLeavesTheSenseAlone) {
    system.sgIo = [](const std::string&, sg_io_hdr_t& header) {
        auto* data = static_cast<std::uint8_t*>(header.dxferp);
        // Each byte is i * 3 cut to eight bits, so byte 83 holds 249, which the check below looks
        // for.
        for (unsigned i = 0; i < header.dxfer_len; ++i) data[i] = static_cast<std::uint8_t>(i * 3);
        return 0;
    };
    auto block = Block({0xF3, 0x0E, 0x02}, aspi::SRB_DIR_IN, 84, 1);

    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);

    EXPECT_EQ(block.SRB_Status, aspi::SS_COMP);
    EXPECT_EQ(block.SRB_HaStat, 0);
    EXPECT_EQ(block.SRB_TargStat, 0);
    ASSERT_EQ(system.sentCommands.size(), 1u);
    const auto& sent = system.sentCommands[0];
    EXPECT_EQ(sent.node, "/dev/sg1");
    EXPECT_EQ(sent.cdb, (std::vector<std::uint8_t>{0xF3, 0x0E, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent.direction, SG_DXFER_FROM_DEV);
    EXPECT_EQ(sent.length, 84u);
    EXPECT_EQ(buffer[83], static_cast<std::uint8_t>(83 * 3));
    // One past the 84-byte transfer is still the buffer's initial zero: nothing beyond SRB_BufLen
    // is moved.
    EXPECT_EQ(buffer[84], 0);
    EXPECT_TRUE(std::all_of(std::begin(block.SenseArea), std::end(block.SenseArea),
                            [](std::uint8_t b) { return b == kStaleSense; }));
}

// The fake copies dataOut from dxferp, so equality with the buffer shows the caller's 0xF800
// (63488) bytes went out unchanged and in order.
TEST_F(Exec, GoodWriteSendsTheCallersBytes) {
    // i ^ 0x5A changes with every byte, so a shifted or truncated transfer would not compare
    // equal.
    for (unsigned i = 0; i < 0xF800; ++i) buffer[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    auto block = Block({0xF3, 0x0F, 0x82, 0x00, 0x00, 0x01, 0x08, 0x00, 0xF8, 0x00}, aspi::SRB_DIR_OUT, 0xF800);

    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);

    ASSERT_EQ(system.sentCommands.size(), 1u);
    const auto& sent = system.sentCommands[0];
    EXPECT_EQ(sent.direction, SG_DXFER_TO_DEV);
    ASSERT_EQ(sent.dataOut.size(), 0xF800u);
    EXPECT_TRUE(std::equal(sent.dataOut.begin(), sent.dataOut.end(), buffer.begin()));
}

// Direction comes from SRB_Flags (0 none, SRB_DIR_IN from device, SRB_DIR_OUT to device), and the
// timeout from the CDB: F3 0F 80 and F3 0F 83 get 180000 ms, while F3 0E 80 and every other case
// get 120000 ms, so the second byte matters too.
TEST_F(Exec, DirectionAndTimeoutFollowTheBlock) {
    struct Case {
        std::vector<std::uint8_t> cdb;
        std::uint8_t flags;
        std::uint32_t length;
        int direction;
        unsigned timeoutMs;
    };
    const Case cases[] = {
        {{0x00}, 0, 0, SG_DXFER_NONE, 120000},                                    // TEST UNIT READY
        {{0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36, SG_DXFER_FROM_DEV, 120000},  // INQUIRY
        {{0xF3, 0x0F, 0x01}, aspi::SRB_DIR_OUT, 128, SG_DXFER_TO_DEV, 120000},  // parameter block
        {{0xF3, 0x0F, 0x80, 0, 0, 0, 0x10}, 0, 0, SG_DXFER_NONE, 180000},        // CommitImage
        {{0xF3, 0x0F, 0x83}, 0, 0, SG_DXFER_NONE, 180000},                       // FinishDownload
        {{0xF3, 0x0E, 0x80}, 0, 0, SG_DXFER_NONE, 120000},                       // not the commit group
    };
    for (const auto& c : cases) {
        // Cleared each round so index 0 is this case's command alone.
        system.sentCommands.clear();
        auto block = Block(c.cdb, c.flags, c.length);
        EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);
        ASSERT_EQ(system.sentCommands.size(), 1u);
        // The first CDB byte is streamed in hex so a failure names its case.
        EXPECT_EQ(system.sentCommands[0].direction, c.direction) << std::hex << int(c.cdb[0]);
        EXPECT_EQ(system.sentCommands[0].timeoutMs, c.timeoutMs) << std::hex << int(c.cdb[0]) << " " << int(c.cdb.back());
        EXPECT_LT(system.sentCommands[0].timeoutMs, 200000u);
    }
}

// The number of CDB bytes sent is SRB_CDBLen, whatever the test copied in: 6 sends the six INQUIRY
// bytes, 16 sends sixteen; the results are not checked here.
TEST_F(Exec, TheCdbGoesOutWithTheLengthTheBlockGives) {
    auto block = Block({0x12, 0, 0, 0, 36, 0}, aspi::SRB_DIR_IN, 36);
    block.SRB_CDBLen = 6;
    layer.SendASPI32Command(&block);
    block.SRB_CDBLen = 16;
    layer.SendASPI32Command(&block);

    ASSERT_EQ(system.sentCommands.size(), 2u);
    EXPECT_EQ(system.sentCommands[0].cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(system.sentCommands[1].cdb.size(), 16u);
}

// The drive's answer to an unknown vendor command, as the kernel hands it over.
int IllegalRequest(sg_io_hdr_t& header, const std::vector<std::uint8_t>& sense) {
    // 0x02 is the SCSI CHECK CONDITION status byte; masked_status is that byte shifted right by
    // one, as the sg driver reports it.
    header.status = 0x02;
    header.masked_status = 0x01;
    header.driver_status = 0x08;  // DRIVER_SENSE
    // SG_INFO_CHECK marks that the command did not simply end GOOD.
    header.info = SG_INFO_CHECK;
    // Never more sense than the room the layer offered in mx_sb_len; with 18 offered and 18 bytes
    // here, all 18 are copied.
    header.sb_len_wr = static_cast<unsigned char>(std::min<std::size_t>(sense.size(), header.mx_sb_len));
    std::copy_n(sense.begin(), header.sb_len_wr, header.sbp);
    return 0;
}

// How the sense comes back in SenseArea is the contract's (LayerContract.cpp); here, the kernel's
// form of a CHECK CONDITION.
TEST_F(Exec, CheckConditionAsTheKernelHandsItOverIsTheDrivesAnswerNotAFault) {
    // Fixed-format sense: response code 0x70, sense key 0x05 at byte 2, additional length 0x0A,
    // ASC 0x20 at byte 12; being fixed format, it must arrive in SenseArea byte for byte.
    const std::vector<std::uint8_t> sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0};
    system.sgIo = [&](const std::string&, sg_io_hdr_t& header) { return IllegalRequest(header, sense); };
    auto block = Block({0xF3, 0x0E, 0x02}, aspi::SRB_DIR_IN, 84);

    // SS_ERR, yet SRB_HaStat stays 0: the adapter did its part, the target status carries 0x02,
    // and the sense is handed back.
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_ERR);

    EXPECT_EQ(block.SRB_TargStat, 0x02);
    EXPECT_EQ(block.SRB_HaStat, 0);
    EXPECT_TRUE(std::equal(sense.begin(), sense.end(), block.SenseArea));
    EXPECT_TRUE(diagnostics.str().empty()) << "a CHECK CONDITION is the drive's answer, not a fault to report";
}

// Each host_status maps to one adapter status; 0x0E has no entry of its own and shares
// HASTAT_PHASE_ERR with DID_ERROR, while DID_NO_CONNECT and DID_BAD_TARGET both become a selection
// timeout.
TEST_F(Exec, HostErrorsFailWithAnAdapterStatus) {
    struct Case {
        std::uint16_t hostStatus;
        std::uint8_t adapterStatus;
    };
    const Case cases[] = {
        {DID_TIME_OUT, HASTAT_COMMAND_TIMEOUT},
        {DID_NO_CONNECT, HASTAT_SEL_TO},
        {DID_BAD_TARGET, HASTAT_SEL_TO},
        {DID_RESET, HASTAT_BUS_RESET},
        {DID_ERROR, HASTAT_PHASE_ERR},
        {0x0E, HASTAT_PHASE_ERR},  // transport disrupted: no closer name
    };
    for (const auto& c : cases) {
        // c is captured by reference; the lambda is replaced each round before the next send, so
        // it only ever sees the current case.
        system.sgIo = [&](const std::string&, sg_io_hdr_t& header) {
            header.host_status = c.hostStatus;
            header.status = 0x02;  // whatever the status byte says, the host error comes first
            // No sense was written, so the layer has none to copy.
            header.sb_len_wr = 0;
            return 0;
        };
        auto block = Block({0xF3, 0x0F, 0x80}, 0, 0);
        EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_ERR) << c.hostStatus;
        EXPECT_EQ(block.SRB_HaStat, c.adapterStatus) << c.hostStatus;
        // Only the SRB_SenseLen (18) bytes are checked; they must be zeroed rather than left
        // holding kStaleSense.
        EXPECT_TRUE(std::all_of(block.SenseArea, block.SenseArea + 18, [](std::uint8_t b) { return b == 0; }))
            << "the stale sense of an earlier command must not pass for this one's";
    }
}

// Three timeouts on /dev/sg0 must yield a single diagnostic line naming the node and saying "timed
// out", not one line per command.
TEST_F(Exec, AHostErrorIsToldOnceInPlainWords) {
    system.sgIo = [](const std::string&, sg_io_hdr_t& header) {
        header.host_status = DID_TIME_OUT;
        return 0;
    };
    for (int i = 0; i < 3; ++i) {
        auto block = Block({0x00}, 0, 0);
        layer.SendASPI32Command(&block);
    }
    const std::string text = diagnostics.str();
    EXPECT_NE(text.find("/dev/sg0"), std::string::npos) << text;
    EXPECT_NE(text.find("timed out"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// A driver_status other than the sense flag 0x08 used in IllegalRequest is a failure: 0x06 maps to
// HASTAT_COMMAND_TIMEOUT, and 0x04 must give some non-zero adapter status.
TEST_F(Exec, DriverErrorsOtherThanSenseFail) {
    system.sgIo = [](const std::string&, sg_io_hdr_t& header) {
        header.driver_status = 0x06;  // DRIVER_TIMEOUT
        return 0;
    };
    auto block = Block({0x00}, 0, 0);
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_ERR);
    EXPECT_EQ(block.SRB_HaStat, HASTAT_COMMAND_TIMEOUT);

    system.sgIo = [](const std::string&, sg_io_hdr_t& header) {
        header.driver_status = 0x04;  // DRIVER_ERROR
        return 0;
    };
    // A fresh block, so nothing from the first command carries over.
    block = Block({0x00}, 0, 0);
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_ERR);
    EXPECT_NE(block.SRB_HaStat, 0);
}

// The fake returns sgIo's value as the ioctl result, so -ENODEV, -ENXIO and -EIO each reach the
// layer as a failed SG_IO; all three must read as a missing device, in the return value and in
// SRB_Status.
TEST_F(Exec, AVanishedDeviceIsNoDevice) {
    for (const int error : {ENODEV, ENXIO, EIO}) {
        system.sgIo = [error](const std::string&, sg_io_hdr_t&) { return -error; };
        auto block = Block({0xF3, 0x0F, 0x82}, aspi::SRB_DIR_OUT, 512);
        EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_NO_DEVICE) << error;
        EXPECT_EQ(block.SRB_Status, aspi::SS_NO_DEVICE);
    }
    // Checked once after the loop; the phrase must appear at least once.
    EXPECT_NE(diagnostics.str().find("gone away"), std::string::npos) << diagnostics.str();
}

// An ioctl error that does not mean the device left, here -ENOMEM, fails with HASTAT_PHASE_ERR and
// an "SG_IO failed" diagnostic.
TEST_F(Exec, OtherIoctlErrorsFailWithAnAdapterStatus) {
    system.sgIo = [](const std::string&, sg_io_hdr_t&) { return -ENOMEM; };
    auto block = Block({0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_ERR);
    EXPECT_EQ(block.SRB_HaStat, HASTAT_PHASE_ERR);
    EXPECT_NE(diagnostics.str().find("SG_IO failed"), std::string::npos);
}

// Short data-in as SG_IO reports it, in its residual count (the rule for a short reply is the
// contract's): a count past the length means nothing came, a negative one a whole reply.
struct ShortReadCase {
    const char* name;
    std::vector<std::uint8_t> cdb;
    std::uint32_t length;
    // Positive means bytes not moved and may exceed the length; zero or negative means everything
    // came.
    int resid;  // as the driver reports it
    std::uint8_t status;
    // Leading bytes expected to hold the device's 0xD5; the rest of the transfer must be 0.
    unsigned sent;  // bytes that keep the device's data
};

class ShortRead : public Exec, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(ShortRead, UnsentBytesAreZeroAndFixedLengthReadsFail) {
    const ShortReadCase& c = GetParam();
    system.sgIo = [&](const std::string&, sg_io_hdr_t& header) {
        auto* data = static_cast<std::uint8_t*>(header.dxferp);
        // Bytes moved are dxfer_len minus resid, with resid capped at dxfer_len first: length 36
        // with resid 8 moves 28, length 4 with resid 1000 moves 0 instead of wrapping, and resid
        // -4 moves all 4.
        const unsigned moved = c.resid > 0 ? header.dxfer_len - std::min<unsigned>(c.resid, header.dxfer_len) : header.dxfer_len;
        std::fill_n(data, moved, 0xD5);
        header.resid = c.resid;
        return 0;
    };
    // 0xEE marks stale bytes, so a byte the layer zeroed and one it left alone are told apart.
    buffer.fill(0xEE);  // an earlier command's bytes
    auto block = Block(c.cdb, aspi::SRB_DIR_IN, c.length);
    EXPECT_EQ(layer.SendASPI32Command(&block), c.status);
    // A completed reply keeps HASTAT_OK; a failing short one reports HASTAT_DO_DU.
    EXPECT_EQ(block.SRB_HaStat, c.status == aspi::SS_COMP ? HASTAT_OK : HASTAT_DO_DU);
    // The unsent tail must be zeroed by the layer: for INQUIRY, bytes 28 to 35 were never written
    // by the fake, yet must read 0, not 0xEE.
    for (unsigned i = 0; i < c.length; ++i) {
        ASSERT_EQ(buffer[i], i < c.sent ? 0xD5 : 0x00) << "byte " << i;
    }
    // The byte right after SRB_BufLen keeps 0xEE, so the zeroing stops at the transfer's end.
    EXPECT_EQ(buffer[c.length], 0xEE) << "nothing past the transfer is touched";
    if (c.status != aspi::SS_COMP) {
        // The failure message counts bytes, e.g. "sent only 0 of 4" for the resid-1000 case.
        EXPECT_NE(diagnostics.str().find("sent only " + std::to_string(c.sent) + " of " + std::to_string(c.length)),
                  std::string::npos)
            << diagnostics.str();
    }
}

// A short INQUIRY still completes with 28 bytes; the 4-byte F3 0E 10 read fails when nothing came
// (resid 1000) and completes when resid is -4.
const ShortReadCase kShortReads[] = {
    {"InquiryShorterIsNormal", {0x12, 0, 0, 0, 36}, 36, 8, aspi::SS_COMP, 28},
    {"ResidPastTheLengthMeansNothingSent", {0xF3, 0x0E, 0x10}, 4, 1000, aspi::SS_ERR, 0},
    {"NegativeResidIsAWholeReply", {0xF3, 0x0E, 0x10}, 4, -4, aspi::SS_COMP, 4},
};

// The case's name field becomes the instance name in test reports.
INSTANTIATE_TEST_SUITE_P(Replies, ShortRead, ::testing::ValuesIn(kShortReads),
                         [](const auto& info) { return std::string(info.param.name); });

// For a 4096-byte write with resid 4196, 4096 - 4196 would wrap in unsigned arithmetic; the layer
// must report that 0 bytes were taken, and fail.
TEST_F(Exec, AResidualPastTheLengthOfAWriteDoesNotWrap) {
    system.sgIo = [](const std::string&, sg_io_hdr_t& header) {
        header.resid = static_cast<int>(header.dxfer_len) + 100;
        return 0;
    };
    auto block = Block({0xF3, 0x0F, 0x82}, aspi::SRB_DIR_OUT, 4096);
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_ERR);
    EXPECT_NE(diagnostics.str().find("took only 0 of 4096 bytes"), std::string::npos) << diagnostics.str();
}

// Requests that cannot be sent at all are refused alike by every layer (the contract); the
// longest transfer is this layer's: what the kernel reserved for the device.
TEST_F(Exec, TheDevicesReservedBufferLimitsATransfer) {
    // The fake answers SG_GET_RESERVED_SIZE with this grant for /dev/sg0 and with 65536 for nodes
    // without one.
    system.reservedGrant["/dev/sg0"] = 32768;
    // The fixture's layer was built before the grant was set, so a second layer is made to see it.
    SgAspi limited(system, diagnostics);  // opens afresh, with the smaller grant

    // One byte over the grant is refused before any SG_IO goes out, with a message naming the
    // limit.
    auto overTheLimit = Block({0xF3, 0x0F, 0x82}, aspi::SRB_DIR_OUT, 32769);
    EXPECT_EQ(limited.SendASPI32Command(&overTheLimit), aspi::SS_ERR);
    EXPECT_EQ(overTheLimit.SRB_Status, aspi::SS_ERR);
    EXPECT_TRUE(system.sentCommands.empty());
    EXPECT_NE(diagnostics.str().find("at most 32768"), std::string::npos) << diagnostics.str();

    // Exactly the grant is accepted, so the limit is inclusive.
    auto atTheLimit = Block({0xF3, 0x0F, 0x82}, aspi::SRB_DIR_OUT, 32768);
    EXPECT_EQ(limited.SendASPI32Command(&atTheLimit), aspi::SS_COMP);
    EXPECT_EQ(system.sentCommands.size(), 1u);
}

// SRB_Status must read SS_PENDING while SG_IO is still running and take its final value only
// afterwards.
TEST_F(Exec, TheStatusIsWrittenOnlyAfterTheCommandEnded) {
    // The block arrives with the previous command's SS_COMP still in it; a poller must not see
    // a final status while the device is still moving the data.
    aspi::SRB_ExecSCSICmd block = Block({0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    // The block starts out claiming a finished command, as a reused block would.
    block.SRB_Status = aspi::SS_COMP;
    std::vector<std::uint8_t> statusDuringCommand;
    system.sgIo = [&](const std::string&, sg_io_hdr_t& header) {
        // Read from inside the scripted ioctl, i.e. while the command is outstanding.
        statusDuringCommand.push_back(aspi::LoadStatus(&block));
        static_cast<std::uint8_t*>(header.dxferp)[0] = 0x05;
        // CHECK CONDITION with sense key 0x02 and one data byte, so both sense and data must come
        // back on an error.
        header.status = 0x02;
        header.sb_len_wr = 18;
        header.sbp[0] = 0x70;
        header.sbp[2] = 0x02;
        return 0;
    };

    const auto returned = layer.SendASPI32Command(&block);

    ASSERT_EQ(statusDuringCommand.size(), 1u);
    EXPECT_EQ(statusDuringCommand[0], aspi::SS_PENDING);
    EXPECT_EQ(returned, aspi::SS_ERR);
    EXPECT_EQ(aspi::LoadStatus(&block), aspi::SS_ERR);
    EXPECT_EQ(block.SenseArea[2], 0x02);
    EXPECT_EQ(buffer[0], 0x05);
}

}  // namespace
}  // namespace sgaspi

namespace sgaspi {
namespace {

using testing::FakeSystem;

// A drive that leaves the bus when it restarts (a USB drive after its download) and comes back
// as another SCSI host and sg node at the same port: its address follows it there.
constexpr const char* kPort = "../../devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0";

// Fixture with a single drive at sg0 whose host hangs at kPort and whose model is "DVD-RW TEST"; a
// drive is recognised again by these two.
class ComingBack : public ::testing::Test {
protected:
    ComingBack() { system.AddSgDevice("sg0", "0:0:0:0", 5, "DVD-RW TEST", kPort); }

    // A zeroed block: adapter 0, target 0, no data, and an all-zero CDB, which is TEST UNIT READY.
    aspi::SRB_ExecSCSICmd TestUnitReady() {
        aspi::SRB_ExecSCSICmd block{};
        block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
        block.SRB_SenseLen = 18;
        block.SRB_CDBLen = 12;
        return block;
    }

    // The old node answers ENODEV from now on.
    void Unplug() {
        // Only the old node fails; any other node ends GOOD.
        system.sgIo = [](const std::string& node, sg_io_hdr_t&) { return node == "/dev/sg0" ? -ENODEV : 0; };
        system.RemoveSgDevice("sg0");
    }

    FakeSystem system;
    std::ostringstream diagnostics;
    SgAspi layer{system, diagnostics};
};

// The low byte of the support info is 1 here, so the drive was found before it is unplugged.
TEST_F(ComingBack, TheAddressFollowsTheDriveToItsNewNode) {
    ASSERT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 1u);
    Unplug();
    // The fake clock moves only in Sleep, and the drive reappears as sg1 under host 1 at the same
    // port and model after the third sleep.
    system.onSleep = [&] {
        if (system.sleeps == 3) system.AddSgDevice("sg1", "1:0:0:0", 5, "DVD-RW TEST", kPort);
    };
    auto block = TestUnitReady();
    // The first try hits ENODEV on /dev/sg0; the layer waits, finds sg1, and sends the same
    // command there, so two commands are recorded and the call still completes.
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);
    ASSERT_EQ(system.sentCommands.size(), 2u);
    EXPECT_EQ(system.sentCommands[0].node, "/dev/sg0");
    EXPECT_EQ(system.sentCommands[1].node, "/dev/sg1") << "the command is sent again where the drive came back";
    EXPECT_NE(diagnostics.str().find("came back as /dev/sg1"), std::string::npos) << diagnostics.str();

    block = TestUnitReady();
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);
    EXPECT_EQ(system.sentCommands.back().node, "/dev/sg1");
    // Sleeps stays at 3: once rebound, commands go straight to /dev/sg1.
    EXPECT_EQ(system.sleeps, 3) << "no more waiting once it is bound";
}

struct StrangerCase {
    const char* name;
    const char* model;
    const char* place;
};

class NotTheSameDrive : public ComingBack, public ::testing::WithParamInterface<StrangerCase> {};

// A drive that matches on only one of model and port is never sent anything; the layer gives up
// with SS_NO_DEVICE after waiting at least kComeBackBound, overshooting by at most one
// kComeBackPoll.
TEST_P(NotTheSameDrive, IsNeverTakenAndTheWaitIsBounded) {
    ASSERT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 1u);
    Unplug();
    system.AddSgDevice("sg1", "1:0:0:0", 5, GetParam().model, GetParam().place);
    auto block = TestUnitReady();
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_NO_DEVICE);
    EXPECT_EQ(system.sentCommands.size(), 1u) << "nothing goes to another drive";
    // now starts at the zero time_point and only Sleep advances it, so this difference is the
    // total time slept.
    EXPECT_GE(system.now - std::chrono::steady_clock::time_point{}, kComeBackBound);
    EXPECT_LE(system.now - std::chrono::steady_clock::time_point{}, kComeBackBound + kComeBackPoll);

    // Saved so the second command can be shown to sleep no more.
    const int slept = system.sleeps;
    block = TestUnitReady();
    EXPECT_EQ(layer.SendASPI32Command(&block), aspi::SS_NO_DEVICE);
    EXPECT_EQ(system.sleeps, slept) << "a drive that did not come back is not waited for again";
}

// One stranger differs only in model, the other only in port, so both must match for a drive to be
// taken.
const StrangerCase kStrangers[] = {
    {"OtherProductSamePort", "BD-RE OTHER", kPort},
    {"SameProductOtherPort", "DVD-RW TEST", "../../devices/platform/dummy_hcd.0/usb1/1-2/1-2:1.0"},
};

INSTANTIATE_TEST_SUITE_P(Strangers, NotTheSameDrive, ::testing::ValuesIn(kStrangers),
                         [](const auto& info) { return std::string(info.param.name); });

// PlaceOf keeps the link up to, not including, the "/hostN" part, matching how AddSgDevice builds
// its links; a path with no host part gives an empty string.
TEST(DevicePlace, IsThePathUpToTheHost) {
    EXPECT_EQ(PlaceOf("../../devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/host0/target0:0:0/0:0:0:0/scsi_generic/sg0"),
              "../../devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0");
    EXPECT_EQ(PlaceOf("../../devices/virtual/whatever/sg3"), "");
}

}  // namespace
}  // namespace sgaspi
