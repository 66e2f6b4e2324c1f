// The pass-through ASPI layer through its system-call seam: which drives it finds and how it
// numbers them, what each request sends to the device (CDB, direction, length, timeout, an
// aligned buffer), and how the system's answers and errors come back as ASPI statuses. What every
// layer answers alike (sense, short replies, refusals, abort) is the contract's
// (tests/contract/LayerContract.cpp, run here by ContractTest.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

#include "FakeDeviceIo.h"
#include "SptiAspi.h"

namespace {

using spti_test::FakeDeviceIo;
using spti_test::FakeDrive;

// A drive at the given port, path and target with LUN 0, which opens and answers with the fake's
// defaults.
FakeDrive DriveAt(UCHAR port, UCHAR path, UCHAR target) {
    FakeDrive drive;
    drive.address = {sizeof(SCSI_ADDRESS), port, path, target, 0};
    return drive;
}

// The CDB length is always 12 and the sense length 18, whatever the given CDB; bytes after the
// given ones stay zero from value-initialisation.
aspi::SRB_ExecSCSICmd Command(std::uint8_t adapter, std::uint8_t target, std::initializer_list<std::uint8_t> cdb,
                              std::uint8_t flags, std::uint8_t* buffer, std::uint32_t length) {
    aspi::SRB_ExecSCSICmd request{};
    request.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    request.SRB_HaId = adapter;
    request.SRB_Target = target;
    request.SRB_Flags = flags;
    request.SRB_BufLen = length;
    request.SRB_BufPointer = buffer;
    request.SRB_SenseLen = 18;
    request.SRB_CDBLen = 12;
    std::copy(cdb.begin(), cdb.end(), request.CDBByte);
    return request;
}

// Each test gets a fresh fake device seam and a stream that collects what the layer explains.
class SptiLayer : public testing::Test {
protected:
    FakeDeviceIo io;
    std::ostringstream diagnostics;
};

TEST_F(SptiLayer, NumbersThePortsAndPathsThatCarryDrivesAsAdapters) {
    io.drives[0] = DriveAt(3, 0, 0);
    io.drives[2] = DriveAt(1, 0, 2);  // CdRom1 is missing: numbers may have gaps
    io.drives[5] = DriveAt(3, 1, 0);
    sptiaspi::SptiAspi layer(io, diagnostics);

    // Three distinct port and path pairs carry drives, so there are three adapters, and the drives
    // keep their own target numbers.
    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(3, aspi::SS_COMP));
    struct Expected {
        std::uint8_t adapter, target;
        std::uint8_t status;
    };
    // Adapters follow port, then path: (1,0) is adapter 0 with its drive at target 2, (3,0) is
    // adapter 1 and (3,1) is adapter 2; target 0 on adapter 0 is empty and adapter 3 does not
    // exist.
    for (const Expected e : {Expected{0, 2, aspi::SS_COMP}, Expected{1, 0, aspi::SS_COMP}, Expected{2, 0, aspi::SS_COMP},
                             Expected{0, 0, aspi::SS_NO_DEVICE}, Expected{3, 0, aspi::SS_INVALID_HA}}) {
        aspi::SRB_GDEVBlock device{};
        device.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
        device.SRB_HaId = e.adapter;
        device.SRB_Target = e.target;
        EXPECT_EQ(layer.SendASPI32Command(&device), e.status) << int(e.adapter) << ":" << int(e.target);
        EXPECT_EQ(device.SRB_Status, e.status);
        if (e.status == aspi::SS_COMP) {
            EXPECT_EQ(device.SRB_DeviceType, aspi::DTYPE_CDROM);
        }
    }
    // Gaps in the CdRom numbers are no cause for a message.
    EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
}

TEST_F(SptiLayer, EveryAdapterReportsTheTargetCountThatReachesEveryDrive) {
    io.drives[0] = DriveAt(0, 0, 4);
    io.drives[1] = DriveAt(1, 0, 0);
    io.drives[1].maxTransfer = 0x10000;
    io.drives[1].alignmentMask = 3;
    sptiaspi::SptiAspi layer(io, diagnostics);
    for (std::uint8_t adapter : {0, 1}) {
        aspi::SRB_HAInquiry inquiry{};
        inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
        inquiry.SRB_HaId = adapter;
        ASSERT_EQ(layer.SendASPI32Command(&inquiry), aspi::SS_COMP);
        EXPECT_EQ(inquiry.HA_Count, 2);
        // The highest target among all drives is 4, so both adapters report five targets, even
        // adapter 1, whose only drive sits at target 0.
        EXPECT_EQ(inquiry.HA_Unique[3], 5) << "targets 0 to 4 on every adapter";
    }
    // Adapter 1 is port 1, the drive given alignment mask 3, which the inquiry reports in its
    // first unique byte.
    aspi::SRB_HAInquiry second{};
    second.SRB_Cmd = aspi::SC_HA_INQUIRY;
    second.SRB_HaId = 1;
    layer.SendASPI32Command(&second);
    EXPECT_EQ(second.HA_Unique[0], 3) << "alignment mask";
}

TEST_F(SptiLayer, ExplainsDrivesItCannotOpenAndLeavesThemOut) {
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[0].openError = ERROR_ACCESS_DENIED;
    io.drives[1] = DriveAt(0, 0, 1);
    io.drives[2] = DriveAt(0, 0, 2);
    io.drives[2].openError = ERROR_SHARING_VIOLATION;
    io.drives[3] = DriveAt(0, 0, 3);
    // This drive opens fine but sits on LUN 1 and is left out, so of the four drives only CdRom1
    // becomes an adapter.
    io.drives[3].address.Lun = 1;  // the program asks LUN 0 only
    sptiaspi::SptiAspi layer(io, diagnostics);
    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(1, aspi::SS_COMP));
    const std::string text = diagnostics.str();
    EXPECT_NE(text.find("\\\\.\\CdRom0 cannot be opened for commands: access is denied"), std::string::npos) << text;
    EXPECT_NE(text.find("Run as administrator"), std::string::npos) << text;
    EXPECT_NE(text.find("\\\\.\\CdRom2 is in use by another program"), std::string::npos) << text;
    // The drive that opened is not mentioned at all.
    EXPECT_EQ(text.find("CdRom1"), std::string::npos) << text;
}

TEST_F(SptiLayer, NoDrivesMeansNoAdapters) {
    sptiaspi::SptiAspi layer(io, diagnostics);
    // The low byte of the support info is the adapter count, zero here.
    EXPECT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 0u);
    aspi::SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
    EXPECT_EQ(layer.SendASPI32Command(&inquiry), aspi::SS_INVALID_HA);
}

TEST_F(SptiLayer, ADataInCommandTravelsThroughAnAlignedBufferIntoTheCallersBuffer) {
    io.drives[0] = DriveAt(2, 0, 1);
    // Answers 36 bytes to a 96-byte request and reports that through DataTransferLength.
    io.drives[0].respond = [](sptiaspi::PassThroughBlock& block) -> DWORD {
        auto* data = static_cast<std::uint8_t*>(block.header.DataBuffer);
        for (std::uint32_t i = 0; i < 36; ++i) data[i] = static_cast<std::uint8_t>(0x40 + i);
        block.header.DataTransferLength = 36;  // a shorter reply than asked
        block.header.ScsiStatus = 0;
        return ERROR_SUCCESS;
    };
    sptiaspi::SptiAspi layer(io, diagnostics);
    ASSERT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 1u);

    // 97 bytes, so that a 96-byte buffer starting one byte in fits; the 0xEE fill shows any byte
    // written outside the buffer.
    std::array<std::uint8_t, 97> storage{};
    storage.fill(0xEE);
    std::uint8_t* buffer = storage.data() + 1;  // deliberately unaligned
    auto request = Command(0, 1, {0x12, 0, 0, 0, 96}, aspi::SRB_DIR_IN, buffer, 96);
    EXPECT_EQ(layer.SendASPI32Command(&request), aspi::SS_COMP);
    EXPECT_EQ(request.SRB_Status, aspi::SS_COMP);

    ASSERT_EQ(io.sent.size(), 1u);
    const SCSI_PASS_THROUGH_DIRECT& sent = io.sent[0].header;
    EXPECT_EQ(sent.Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(sent.CdbLength, 12);
    EXPECT_EQ(sent.Cdb[0], 0x12);
    EXPECT_EQ(sent.Cdb[4], 96);
    EXPECT_EQ(sent.DataIn, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(sent.DataTransferLength, 96u);
    EXPECT_EQ(sent.TimeOutValue, sptiaspi::kCommandTimeoutSeconds);
    // The device gets an aligned buffer of the layer's own rather than the caller's unaligned one,
    // so the reply must be copied back afterwards.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sent.DataBuffer) % sptiaspi::AlignedBuffer::kAlignment, 0u);
    // Sense data lands in the block's own sense member, with room for at least the 18 bytes the
    // request asked for.
    EXPECT_EQ(sent.SenseInfoOffset, offsetof(sptiaspi::PassThroughBlock, sense));
    EXPECT_GE(sent.SenseInfoLength, 18);

    for (std::uint32_t i = 0; i < 36; ++i) EXPECT_EQ(buffer[i], 0x40 + i) << i;
    for (std::uint32_t i = 36; i < 96; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i << " was not sent: it reads as zero";
    // The byte before the caller's buffer keeps its fill, so the copy back starts exactly at the
    // buffer.
    EXPECT_EQ(storage[0], 0xEE);
}

TEST_F(SptiLayer, ADataOutCommandSendsTheCallersBytesAndTheCommitGetsTheLongTimeout) {
    io.drives[0] = DriveAt(0, 0, 0);
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    std::array<std::uint8_t, 128> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 3);
    // A data-out command with 128 bytes; the fake records them as they stood in DataBuffer when
    // the request arrived.
    auto write = Command(0, 0, {0xF3, 0x0F, 0x01, 0, 0, 0, 0, 0, 0x80, 7}, aspi::SRB_DIR_OUT, block.data(), 128);
    EXPECT_EQ(layer.SendASPI32Command(&write), aspi::SS_COMP);
    auto commit = Command(0, 0, {0xF3, 0x0F, 0x80, 0, 0, 0, 0, 0, 0, 8}, 0, nullptr, 0);
    EXPECT_EQ(layer.SendASPI32Command(&commit), aspi::SS_COMP);
    auto finish = Command(0, 0, {0xF3, 0x0F, 0x83}, 0, nullptr, 0);
    EXPECT_EQ(layer.SendASPI32Command(&finish), aspi::SS_COMP);

    ASSERT_EQ(io.sent.size(), 3u);
    EXPECT_EQ(io.sent[0].header.DataIn, SCSI_IOCTL_DATA_OUT);
    EXPECT_EQ(io.sent[0].dataOut, std::vector<std::uint8_t>(block.begin(), block.end()));
    EXPECT_EQ(io.sent[0].header.TimeOutValue, sptiaspi::kCommandTimeoutSeconds);
    // The commit and the finish carry no data: unspecified direction, zero length and no buffer,
    // and both get the flash commit timeout rather than the normal one.
    for (int i : {1, 2}) {
        EXPECT_EQ(io.sent[i].header.DataIn, SCSI_IOCTL_DATA_UNSPECIFIED);
        EXPECT_EQ(io.sent[i].header.DataTransferLength, 0u);
        EXPECT_EQ(io.sent[i].header.DataBuffer, nullptr);
        EXPECT_EQ(io.sent[i].header.TimeOutValue, sptiaspi::kFlashCommitTimeoutSeconds);
    }
}

// A pass-through request that the system refuses: the request fails with an adapter status,
// without sense data, and the reason is told once.
struct FailureCase {
    const char* name;
    // The error DeviceIoControl reports for every pass-through request.
    DWORD error;
    // The SRB_HaStat expected for that error.
    std::uint8_t adapterStatus;
    // Text that must appear exactly once in the diagnostics.
    const char* told;
};

// Makes gtest print the parameter by its case name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SptiFailure : public SptiLayer, public testing::WithParamInterface<FailureCase> {};

TEST_P(SptiFailure, FailsWithAnAdapterStatusAndSaysWhyOnce) {
    const FailureCase& c = GetParam();
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[0].respond = [&c](sptiaspi::PassThroughBlock&) -> DWORD { return c.error; };
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    // Two failing requests, so the check below proves the reason is told once and not once per
    // request.
    for (int i = 0; i < 2; ++i) {
        auto request = Command(0, 0, {0x00}, 0, nullptr, 0);
        // Fills the sense area with 0x99, so the check below can tell whether the layer cleared
        // it.
        std::memset(request.SenseArea, 0x99, sizeof request.SenseArea);
        EXPECT_EQ(layer.SendASPI32Command(&request), aspi::SS_ERR);
        EXPECT_EQ(request.SRB_HaStat, c.adapterStatus);
        EXPECT_EQ(request.SenseArea[2], 0) << "a failed request never shows older sense data";
    }
    const std::string text = diagnostics.str();
    EXPECT_NE(text.find(c.told), std::string::npos) << text;
    // The first and last occurrences at the same place mean the text appears exactly once.
    EXPECT_EQ(text.find(c.told), text.rfind(c.told)) << text;
}

// Each case's name becomes its test name; access denial and the other error share one adapter
// status, while timeout and not ready each have their own.
INSTANTIATE_TEST_SUITE_P(
    Errors, SptiFailure,
    testing::Values(FailureCase{"Timeout", ERROR_SEM_TIMEOUT, 0x0B, "timed out"},
                    FailureCase{"AccessDenied", ERROR_ACCESS_DENIED, 0x14, "administrator rights"},
                    FailureCase{"NotReady", ERROR_NOT_READY, 0x11, "did not answer"},
                    FailureCase{"Other", ERROR_INVALID_PARAMETER, 0x14, "pass-through request failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests that cannot be sent at all are refused alike by every layer (the contract); the
// longest transfer is this layer's: what the device's adapter takes.
TEST_F(SptiLayer, TheDevicesLongestTransferLimitsARequest) {
    io.drives[0] = DriveAt(0, 0, 0);
    // 0x8000 is 32768 bytes, half of the 0x10000-byte request below, so the layer refuses before
    // sending anything.
    io.drives[0].maxTransfer = 0x8000;
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    std::vector<std::uint8_t> buffer(0x10000);
    auto tooLong = Command(0, 0, {0xF3, 0x0F, 0x82}, aspi::SRB_DIR_OUT, buffer.data(), 0x10000);
    EXPECT_EQ(layer.SendASPI32Command(&tooLong), aspi::SS_ERR);
    EXPECT_TRUE(io.sent.empty());
    EXPECT_NE(diagnostics.str().find("accepts at most 32768"), std::string::npos) << diagnostics.str();
}

TEST_F(SptiLayer, ClosesEveryDeviceItOpenedWhenItGoes) {
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[4] = DriveAt(0, 0, 1);
    // LUN 2 is left out after the open, yet its handle must be closed too.
    io.drives[4].address.Lun = 2;  // opened, then left out
    {
        sptiaspi::SptiAspi layer(io, diagnostics);
        layer.GetASPI32SupportInfo();
    }
    // Sorting makes the check independent of the closing order; handles are 0x100 plus the CdRom
    // number, so CdRom0 sorts first.
    std::sort(io.closed.begin(), io.closed.end());
    EXPECT_EQ(io.closed, (std::vector<HANDLE>{FakeDeviceIo::HandleOf(0), FakeDeviceIo::HandleOf(4)}));
}

}  // namespace
