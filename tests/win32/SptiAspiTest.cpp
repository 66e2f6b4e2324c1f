// The pass-through ASPI layer through its system-call seam: which drives it finds and how it
// numbers them, what each request sends to the device (CDB, direction, length, timeout, an
// aligned buffer), and how the device's answers come back as ASPI statuses and sense data.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>

#include "FakeDeviceIo.h"
#include "SptiAspi.h"

namespace {

using spti_test::FakeDeviceIo;
using spti_test::FakeDrive;

FakeDrive DriveAt(UCHAR port, UCHAR path, UCHAR target) {
    FakeDrive drive;
    drive.address = {sizeof(SCSI_ADDRESS), port, path, target, 0};
    return drive;
}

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

    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(3, aspi::SS_COMP));
    struct Expected {
        std::uint8_t adapter, target;
        std::uint8_t status;
    };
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
        EXPECT_EQ(inquiry.HA_Unique[3], 5) << "targets 0 to 4 on every adapter";
    }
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
    io.drives[3].address.Lun = 1;  // the program asks LUN 0 only
    sptiaspi::SptiAspi layer(io, diagnostics);
    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(1, aspi::SS_COMP));
    const std::string text = diagnostics.str();
    EXPECT_NE(text.find("\\\\.\\CdRom0 cannot be opened for commands: access is denied"), std::string::npos) << text;
    EXPECT_NE(text.find("Run as administrator"), std::string::npos) << text;
    EXPECT_NE(text.find("\\\\.\\CdRom2 is in use by another program"), std::string::npos) << text;
    EXPECT_EQ(text.find("CdRom1"), std::string::npos) << text;
}

TEST_F(SptiLayer, NoDrivesMeansNoAdapters) {
    sptiaspi::SptiAspi layer(io, diagnostics);
    EXPECT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 0u);
    aspi::SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
    EXPECT_EQ(layer.SendASPI32Command(&inquiry), aspi::SS_INVALID_HA);
}

TEST_F(SptiLayer, ADataInCommandTravelsThroughAnAlignedBufferIntoTheCallersBuffer) {
    io.drives[0] = DriveAt(2, 0, 1);
    io.drives[0].respond = [](sptiaspi::PassThroughBlock& block) -> DWORD {
        auto* data = static_cast<std::uint8_t*>(block.header.DataBuffer);
        for (std::uint32_t i = 0; i < 36; ++i) data[i] = static_cast<std::uint8_t>(0x40 + i);
        block.header.DataTransferLength = 36;  // a shorter reply than asked
        block.header.ScsiStatus = 0;
        return ERROR_SUCCESS;
    };
    sptiaspi::SptiAspi layer(io, diagnostics);
    ASSERT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 1u);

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
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sent.DataBuffer) % sptiaspi::AlignedBuffer::kAlignment, 0u);
    EXPECT_EQ(sent.SenseInfoOffset, offsetof(sptiaspi::PassThroughBlock, sense));
    EXPECT_GE(sent.SenseInfoLength, 18);

    for (std::uint32_t i = 0; i < 36; ++i) EXPECT_EQ(buffer[i], 0x40 + i) << i;
    for (std::uint32_t i = 36; i < 96; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i << " was not sent: it reads as zero";
    EXPECT_EQ(storage[0], 0xEE);
}

// A transfer shorter than asked, with GOOD status: a short INQUIRY is normal, but a vendor read
// whose length the program relies on, or a write the drive took only part of, is a failed
// command. Whatever the outcome, the bytes the drive did not send read as zeros.
struct ShortTransferCase {
    const char* name;
    std::array<std::uint8_t, 10> cdb;
    std::uint8_t direction;
    std::uint8_t expectedStatus;
    std::uint8_t expectedAdapterStatus;
};

void PrintTo(const ShortTransferCase& c, std::ostream* os) { *os << c.name; }

class SptiShortTransfer : public SptiLayer, public testing::WithParamInterface<ShortTransferCase> {};

TEST_P(SptiShortTransfer, IsJudgedByWhatTheCommandIsAndLeavesNoStaleBytes) {
    const ShortTransferCase& c = GetParam();
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[0].respond = [](sptiaspi::PassThroughBlock& block) -> DWORD {
        block.header.DataTransferLength = 16;
        block.header.ScsiStatus = 0;
        return ERROR_SUCCESS;
    };
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    std::array<std::uint8_t, 128> buffer{};
    buffer.fill(0xEE);
    auto request = Command(0, 0, {}, c.direction, buffer.data(), buffer.size());
    std::copy(c.cdb.begin(), c.cdb.end(), request.CDBByte);

    EXPECT_EQ(layer.SendASPI32Command(&request), c.expectedStatus);
    EXPECT_EQ(request.SRB_HaStat, c.expectedAdapterStatus);
    if (c.direction == aspi::SRB_DIR_IN) {
        for (std::size_t i = 16; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
    }
    if (c.expectedStatus != aspi::SS_COMP) {
        EXPECT_NE(diagnostics.str().find("16 of 128 bytes"), std::string::npos) << diagnostics.str();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SptiShortTransfer,
    testing::Values(
        ShortTransferCase{"Inquiry", {0x12, 0, 0, 0, 128}, aspi::SRB_DIR_IN, aspi::SS_COMP, 0},
        ShortTransferCase{"ParameterBlockRead", {0xF3, 0x0F, 0x02, 0, 0, 0, 0, 0, 0x80, 7}, aspi::SRB_DIR_IN,
                          aspi::SS_ERR, aspi::HASTAT_DO_DU},
        ShortTransferCase{"ImageRead", {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x80, 0}, aspi::SRB_DIR_IN, aspi::SS_ERR,
                          aspi::HASTAT_DO_DU},
        ShortTransferCase{"IdentityRead", {0xF3, 0x0E, 0x02}, aspi::SRB_DIR_IN, aspi::SS_ERR, aspi::HASTAT_DO_DU},
        ShortTransferCase{"ParameterBlockWrite", {0xF3, 0x0F, 0x01, 0, 0, 0, 0, 0, 0x80, 7}, aspi::SRB_DIR_OUT,
                          aspi::SS_ERR, aspi::HASTAT_DO_DU}),
    [](const testing::TestParamInfo<ShortTransferCase>& info) { return std::string(info.param.name); });

TEST_F(SptiLayer, AFailedRequestLeavesAnEmptyReply) {
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[0].respond = [](sptiaspi::PassThroughBlock&) -> DWORD { return ERROR_SEM_TIMEOUT; };
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    std::array<std::uint8_t, 64> buffer{};
    buffer.fill(0xEE);
    auto request = Command(0, 0, {0x12, 0, 0, 0, 64}, aspi::SRB_DIR_IN, buffer.data(), buffer.size());
    EXPECT_EQ(layer.SendASPI32Command(&request), aspi::SS_ERR);
    EXPECT_EQ(request.SRB_HaStat, aspi::HASTAT_COMMAND_TIMEOUT);
    for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << "byte " << i;
}

TEST_F(SptiLayer, ADataOutCommandSendsTheCallersBytesAndTheCommitGetsTheLongTimeout) {
    io.drives[0] = DriveAt(0, 0, 0);
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    std::array<std::uint8_t, 128> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 3);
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
    for (int i : {1, 2}) {
        EXPECT_EQ(io.sent[i].header.DataIn, SCSI_IOCTL_DATA_UNSPECIFIED);
        EXPECT_EQ(io.sent[i].header.DataTransferLength, 0u);
        EXPECT_EQ(io.sent[i].header.DataBuffer, nullptr);
        EXPECT_EQ(io.sent[i].header.TimeOutValue, sptiaspi::kFlashCommitTimeoutSeconds);
    }
}

// The sense the device gives back, as the caller finds it in SenseArea.
struct SenseCase {
    const char* name;
    std::vector<std::uint8_t> deviceSense;
    std::array<std::uint8_t, 18> expected;
};

void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

class SptiSense : public SptiLayer, public testing::WithParamInterface<SenseCase> {};

TEST_P(SptiSense, ACheckConditionFailsWithTheDevicesSenseInFixedFormat) {
    const SenseCase& c = GetParam();
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[0].respond = [&c](sptiaspi::PassThroughBlock& block) -> DWORD {
        block.header.ScsiStatus = 0x02;
        std::copy(c.deviceSense.begin(), c.deviceSense.end(), block.sense);
        block.header.SenseInfoLength = static_cast<UCHAR>(c.deviceSense.size());
        return ERROR_SUCCESS;
    };
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    auto request = Command(0, 0, {0x00}, 0, nullptr, 0);
    std::memset(request.SenseArea, 0x99, sizeof request.SenseArea);
    EXPECT_EQ(layer.SendASPI32Command(&request), aspi::SS_ERR);
    EXPECT_EQ(request.SRB_TargStat, 0x02);
    EXPECT_EQ(request.SRB_HaStat, 0);
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), request.SenseArea));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SptiSense,
    testing::Values(
        SenseCase{"Fixed",
                  {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00, 0, 0, 0, 0},
                  {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0x00, 0, 0, 0, 0}},
        SenseCase{"Descriptor", {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0}},
        SenseCase{"None", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pass-through request that the system refuses: the request fails with an adapter status,
// without sense data, and the reason is told once.
struct FailureCase {
    const char* name;
    DWORD error;
    std::uint8_t adapterStatus;
    const char* told;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SptiFailure : public SptiLayer, public testing::WithParamInterface<FailureCase> {};

TEST_P(SptiFailure, FailsWithAnAdapterStatusAndSaysWhyOnce) {
    const FailureCase& c = GetParam();
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[0].respond = [&c](sptiaspi::PassThroughBlock&) -> DWORD { return c.error; };
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    for (int i = 0; i < 2; ++i) {
        auto request = Command(0, 0, {0x00}, 0, nullptr, 0);
        std::memset(request.SenseArea, 0x99, sizeof request.SenseArea);
        EXPECT_EQ(layer.SendASPI32Command(&request), aspi::SS_ERR);
        EXPECT_EQ(request.SRB_HaStat, c.adapterStatus);
        EXPECT_EQ(request.SenseArea[2], 0) << "a failed request never shows older sense data";
    }
    const std::string text = diagnostics.str();
    EXPECT_NE(text.find(c.told), std::string::npos) << text;
    EXPECT_EQ(text.find(c.told), text.rfind(c.told)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, SptiFailure,
    testing::Values(FailureCase{"Timeout", ERROR_SEM_TIMEOUT, 0x0B, "timed out"},
                    FailureCase{"AccessDenied", ERROR_ACCESS_DENIED, 0x14, "administrator rights"},
                    FailureCase{"NotReady", ERROR_NOT_READY, 0x11, "did not answer"},
                    FailureCase{"Other", ERROR_INVALID_PARAMETER, 0x14, "pass-through request failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SptiLayer, RequestsThatCannotBeSentAreRefusedWithoutReachingTheDevice) {
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[0].maxTransfer = 0x8000;
    sptiaspi::SptiAspi layer(io, diagnostics);
    layer.GetASPI32SupportInfo();
    std::vector<std::uint8_t> buffer(0x10000);
    auto tooLong = Command(0, 0, {0xF3, 0x0F, 0x82}, aspi::SRB_DIR_OUT, buffer.data(), 0x10000);
    EXPECT_EQ(layer.SendASPI32Command(&tooLong), aspi::SS_ERR);
    auto bothWays = Command(0, 0, {0x12}, aspi::SRB_DIR_IN | aspi::SRB_DIR_OUT, buffer.data(), 36);
    EXPECT_EQ(layer.SendASPI32Command(&bothWays), aspi::SS_ERR);
    auto noBuffer = Command(0, 0, {0x12}, aspi::SRB_DIR_IN, nullptr, 36);
    EXPECT_EQ(layer.SendASPI32Command(&noBuffer), aspi::SS_ERR);
    auto longCdb = Command(0, 0, {0x12}, 0, nullptr, 0);
    longCdb.SRB_CDBLen = 17;
    EXPECT_EQ(layer.SendASPI32Command(&longCdb), aspi::SS_ERR);
    EXPECT_TRUE(io.sent.empty());
    EXPECT_NE(diagnostics.str().find("accepts at most 32768"), std::string::npos) << diagnostics.str();
}

TEST_F(SptiLayer, ClosesEveryDeviceItOpenedWhenItGoes) {
    io.drives[0] = DriveAt(0, 0, 0);
    io.drives[4] = DriveAt(0, 0, 1);
    io.drives[4].address.Lun = 2;  // opened, then left out
    {
        sptiaspi::SptiAspi layer(io, diagnostics);
        layer.GetASPI32SupportInfo();
    }
    std::sort(io.closed.begin(), io.closed.end());
    EXPECT_EQ(io.closed, (std::vector<HANDLE>{FakeDeviceIo::HandleOf(0), FakeDeviceIo::HandleOf(4)}));
}

}  // namespace
