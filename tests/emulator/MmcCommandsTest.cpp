// What the drives answer to the commands a kernel sends on its own when it finds a CD/DVD
// drive: sensible replies for a writer with no readable disc, refusals for what it lacks; and
// with the small data disc in the tray, what a kernel reads to mount it.
#include <gtest/gtest.h>

#include "EmulatorTestSupport.h"

namespace {

using namespace emulator;
using emulator_test::RawExec;

struct KernelCommand {
    const char* name;
    std::vector<std::uint8_t> cdb;
    std::uint32_t length;
    std::uint8_t status;                 // SS_COMP or SS_ERR
    Sense sense;                         // after SS_ERR
    std::vector<std::uint8_t> replyStart;  // after SS_COMP: the first bytes of the reply
    std::uint32_t untouchedFrom;         // after SS_COMP: the reply's end
};

void PrintTo(const KernelCommand& c, std::ostream* os) { *os << c.name; }

void ExpectAnswer(const KernelCommand& c, bool dataDisc) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    auto drive = builder.Drive(0, 0, 'U');
    if (dataDisc) drive.DataDisc();
    Emulator emulator(builder.Build());
    RawExec request(0, 0, c.cdb, c.length ? aspi::SRB_DIR_IN : 0, c.length);
    request.block.SRB_CDBLen = static_cast<std::uint8_t>(c.cdb.size());

    ASSERT_EQ(request.Send(emulator), c.status);
    if (c.status != aspi::SS_COMP) {
        EXPECT_EQ(request.SenseData(), c.sense);
        return;
    }
    ASSERT_GE(request.buffer.size(), c.replyStart.size());
    EXPECT_EQ(std::vector<std::uint8_t>(request.buffer.begin(), request.buffer.begin() + c.replyStart.size()), c.replyStart);
    // Nothing the drive did not send is taken as data: the rest of the buffer reads as zeros.
    for (std::uint32_t i = c.untouchedFrom; i < request.buffer.size(); ++i) ASSERT_EQ(request.buffer[i], 0) << i;
}

class KernelCommands : public testing::TestWithParam<KernelCommand> {};

TEST_P(KernelCommands, AreAnsweredAsByAWriterWithoutADisc) { ExpectAnswer(GetParam(), false); }

class DataDiscCommands : public testing::TestWithParam<KernelCommand> {};

TEST_P(DataDiscCommands, AreAnsweredAsByADriveWithOneDataTrack) { ExpectAnswer(GetParam(), true); }

constexpr Sense kNoMedium{0x02, 0x3A, 0x00};
constexpr Sense kBadField{0x05, 0x24, 0x00};

INSTANTIATE_TEST_SUITE_P(
    Emulator, KernelCommands,
    testing::Values(
        // The capabilities page behind a MODE SENSE(10) header: without it a kernel takes the
        // drive for an old CD-ROM that cannot write.
        KernelCommand{"ModeSense10Capabilities", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x80, 0}, 128, aspi::SS_COMP, {},
                      {0x00, 0x1C, 0, 0, 0, 0, 0, 0, 0x2A, 0x14, 0x3B, 0x37}, 30},
        KernelCommand{"ModeSense6Capabilities", {0x1A, 0, 0x2A, 0, 0xFF, 0}, 255, aspi::SS_COMP, {},
                      {0x19, 0, 0, 0, 0x2A, 0x14}, 26},
        KernelCommand{"ModeSenseCutToAllocation", {0x1A, 0, 0x2A, 0, 8, 0}, 64, aspi::SS_COMP, {}, {0x19, 0, 0, 0, 0x2A}, 8},
        KernelCommand{"ModeSenseOtherPage", {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0x80, 0}, 128, aspi::SS_ERR, kBadField, {}, 0},
        KernelCommand{"GetConfigurationHeaderOnly", {0x46, 0, 0, 0x28, 0, 0, 0, 0, 0x10, 0}, 16, aspi::SS_COMP, {},
                      {0, 0, 0, 4, 0, 0, 0, 0}, 8},
        KernelCommand{"MediaEventNoMedia", {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 0x08, 0}, 8, aspi::SS_COMP, {},
                      {0x00, 0x06, 0x04, 0x10, 0, 0, 0, 0}, 8},
        KernelCommand{"AsynchronousEventsRefused", {0x4A, 0x00, 0, 0, 0x10, 0, 0, 0, 0x08, 0}, 8, aspi::SS_ERR, kBadField, {}, 0},
        KernelCommand{"ReadCapacityNoDisc", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, aspi::SS_ERR, kNoMedium, {}, 0},
        KernelCommand{"ReadTocNoDisc", {0x43, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0}, 12, aspi::SS_ERR, kNoMedium, {}, 0},
        KernelCommand{"InquirySupportedPages", {0x12, 0x01, 0x00, 0, 0xFF, 0}, 255, aspi::SS_COMP, {}, {0x05, 0, 0, 1, 0}, 5},
        KernelCommand{"InquiryOtherPageRefused", {0x12, 0x01, 0x80, 0, 0xFF, 0}, 255, aspi::SS_ERR, kBadField, {}, 0},
        KernelCommand{"RequestSenseNoSense", {0x03, 0, 0, 0, 18, 0}, 18, aspi::SS_COMP, {},
                      {0x70, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0}, 18}),
    [](const testing::TestParamInfo<KernelCommand>& info) { return std::string(info.param.name); });

constexpr Sense kOutOfRange{0x05, 0x21, 0x00};

// 64 blocks of 2048 bytes: an ISO 9660 volume descriptor at block 16, the root directory at 20.
INSTANTIATE_TEST_SUITE_P(
    Emulator, DataDiscCommands,
    testing::Values(
        KernelCommand{"ReadCapacity", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, aspi::SS_COMP, {},
                      {0, 0, 0, 63, 0, 0, 0x08, 0}, 8},
        KernelCommand{"TocInBlocks", {0x43, 0, 0, 0, 0, 0, 0, 0, 0x20, 0}, 32, aspi::SS_COMP, {},
                      {0, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0, 0, 0x14, 0xAA, 0, 0, 0, 0, 64}, 20},
        // Minutes, seconds, frames from the 2-second pregap: block 0 is 00:02:00, block 64 is 00:02:64.
        KernelCommand{"TocInMsf", {0x43, 0x02, 0, 0, 0, 0, 1, 0, 0x20, 0}, 32, aspi::SS_COMP, {},
                      {0, 0x12, 1, 1, 0, 0x14, 1, 0, 0, 0, 2, 0, 0, 0x14, 0xAA, 0, 0, 0, 2, 64}, 20},
        KernelCommand{"TocFromTheLeadOut", {0x43, 0, 0, 0, 0, 0, 0xAA, 0, 0x20, 0}, 32, aspi::SS_COMP, {},
                      {0, 0x0A, 1, 1, 0, 0x14, 0xAA, 0, 0, 0, 0, 64}, 12},
        KernelCommand{"TocOfATrackThatIsNotThere", {0x43, 0, 0, 0, 0, 0, 2, 0, 0x20, 0}, 32, aspi::SS_ERR, kBadField, {}, 0},
        KernelCommand{"TocCutToAllocation", {0x43, 0, 0, 0, 0, 0, 0, 0, 0x04, 0}, 32, aspi::SS_COMP, {}, {0, 0x12, 1, 1}, 4},
        // The last session asked the old way, in the top bits of byte 9.
        KernelCommand{"LastSessionOldStyle", {0x43, 0, 0, 0, 0, 0, 0, 0, 0x0C, 0x40}, 12, aspi::SS_COMP, {},
                      {0, 0x0A, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}, 12},
        KernelCommand{"LastSession", {0x43, 0, 0x01, 0, 0, 0, 0, 0, 0x0C, 0}, 12, aspi::SS_COMP, {},
                      {0, 0x0A, 1, 1, 0, 0x14, 1, 0, 0, 0, 0, 0}, 12},
        KernelCommand{"OtherTocFormat", {0x43, 0, 0x02, 0, 0, 0, 0, 0, 0x0C, 0}, 12, aspi::SS_ERR, kBadField, {}, 0},
        KernelCommand{"VolumeDescriptor", {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 2048, aspi::SS_COMP, {},
                      {0x01, 'C', 'D', '0', '0', '1', 0x01, 0, ' ', ' '}, 2048},
        KernelCommand{"RootDirectory", {0x28, 0, 0, 0, 0, 20, 0, 0, 1, 0}, 2048, aspi::SS_COMP, {},
                      {34, 0, 20, 0, 0, 0, 0, 0, 0, 20, 0, 0x08, 0, 0}, 2048},
        KernelCommand{"TwoBlocksFromTheSystemArea", {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 4096, aspi::SS_COMP, {},
                      std::vector<std::uint8_t>(16, 0), 0},
        KernelCommand{"PastTheLastBlock", {0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}, 4096, aspi::SS_ERR, kOutOfRange, {}, 0},
        KernelCommand{"FarPastTheEnd", {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, 2048, aspi::SS_ERR, kOutOfRange, {}, 0},
        KernelCommand{"CdromProfile", {0x46, 0, 0, 0, 0, 0, 0, 0, 0x10, 0}, 16, aspi::SS_COMP, {},
                      {0, 0, 0, 4, 0, 0, 0, 0x08}, 8},
        KernelCommand{"MediaPresent", {0x4A, 0x01, 0, 0, 0x10, 0, 0, 0, 0x08, 0}, 8, aspi::SS_COMP, {},
                      {0x00, 0x06, 0x04, 0x10, 0, 0x02, 0, 0}, 8}),
    [](const testing::TestParamInfo<KernelCommand>& info) { return std::string(info.param.name); });

}  // namespace
