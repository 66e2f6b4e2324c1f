// The family choice: every letter's geometry or refusal, the flash-size rules of B, D and L,
// and the framed choice.
#include <gtest/gtest.h>

#include <ostream>

#include <optional>

#include "FakeAspiLayer.h"
#include "ScriptedShell.h"
#include "TestPackage.h"
#include "messages/Texts.h"
#include "update/ModelFamily.h"

namespace {

using update::FamilyOutcome;

struct FamilyCase {
    const char* name;
    char letter;
    const char* targetVersion;
    std::optional<std::uint32_t> flashSize;  // nullopt: ReadFlashSize fails
    bool signatureMatches;
    FamilyOutcome outcome;
    std::uint32_t imageStart, imageSize, chunkSize;
    std::uint8_t imageMode;
    bool asksFlashSize;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint32_t k2M = 0x200000;
constexpr std::uint32_t k1M = 0x100000;
constexpr auto kChosen = FamilyOutcome::Chosen;
constexpr auto kUnsupported = FamilyOutcome::Unsupported;
constexpr auto kRefused = FamilyOutcome::Refused;

const FamilyCase kCases[] = {
    {"E", 'E', "EA12", k2M, true, kChosen, 0x1000, 0x20000, 0xF800, 1, false},
    {"N", 'N', "NA12", k2M, true, kChosen, 0x2000, 0x40000, 0xF800, 1, false},
    {"S", 'S', "SA12", k2M, true, kChosen, 0x2000, 0x40000, 0xF800, 1, false},
    {"V", 'V', "VA12", k2M, true, kChosen, 0x2000, 0x40000, 0xF800, 1, false},
    {"M", 'M', "MA12", k2M, true, kChosen, 0, 0x20000, 0x80, 1, false},
    {"F", 'F', "FA12", k2M, true, kChosen, 0, 0x20000, 0x80, 1, false},
    {"W", 'W', "WA12", k2M, true, kChosen, 0, 0x10000, 0x80, 1, false},
    {"C", 'C', "CA12", k2M, true, kChosen, 0, 0x10000, 0x80, 1, false},
    {"U", 'U', "UA12", k2M, true, kChosen, 0, 0x80000, 0x8000, 1, false},
    {"A", 'A', "AA12", k2M, true, kChosen, 0, 0x80000, 0x8000, 1, false},
    {"G", 'G', "GA12", k2M, true, kChosen, 0, 0x80000, 0x8000, 1, false},
    {"R", 'R', "RA12", k2M, true, kChosen, 0, 0x80000, 0x8000, 1, false},
    {"J", 'J', "JA12", k2M, true, kChosen, 0, 0x80000, 0x8000, 1, false},
    {"H", 'H', "HA12", k2M, true, kChosen, 0, 0x100000, 0x8000, 1, false},
    {"LowerCaseIsNotSupported", 'e', "EA12", k2M, true, kUnsupported, 0, 0, 0, 1, false},
    {"UnknownLetter", 'Z', "ZA12", k2M, true, kUnsupported, 0, 0, 0, 1, false},
    {"ZeroLetter", '\0', "EA12", k2M, true, kUnsupported, 0, 0, 0, 1, false},
    {"B30On2MFramed", 'B', "BA30", k2M, true, kChosen, 0, 0x10000 + 32, 0x8000, 2, true},
    {"B30On2MSignatureOffByOne", 'B', "BA30", k2M, false, kChosen, 0, 0x10000 + 32, 0x8000, 1, true},
    {"D30On1MRaw", 'D', "DA30", k1M, true, kChosen, 0, 0x200000, 0x8000, 1, true},
    {"B29On2MRefused", 'B', "BA29", k2M, true, kRefused, 0, 0, 0, 1, true},
    {"B29On1MKeepsThePackageGeometry", 'B', "BA29", k1M, true, kChosen, 0, 0, 0, 1, true},
    {"D30FlashSizeFailsUsesTheBufferAsLeft", 'D', "DA30", std::nullopt, true, kChosen, 0, 0x200000, 0x8000, 1, true},
    {"L2MFramed", 'L', "LA05", k2M, true, kChosen, 0, 0x10000 + 32, 0x8000, 2, true},
    {"L1MRefused", 'L', "LA99", k1M, true, kRefused, 0, 0, 0, 1, true},
};

class ModelFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(ModelFamilyTest, SetsTheGeometryOrRefuses) {
    const FamilyCase& c = GetParam();
    testing_support::TestPackage bytes(c.targetVersion);
    bytes.SetFrame(0x10000, c.signatureMatches, testing_support::kImageIdentity);
    package::FirmwarePackage pkg(bytes.Bytes());

    testing_support::FakeAspiLayer layer;
    layer.devices[{0, 0}] = aspi::DTYPE_CDROM;
    int flashSizeQueries = 0;
    layer.onExecute = [&](aspi::SRB_ExecSCSICmd& block) {
        if (block.CDBByte[0] == 0xF3 && block.CDBByte[1] == 0x0E && block.CDBByte[2] == 0x10) {
            ++flashSizeQueries;
            if (!c.flashSize) return aspi::StoreStatus(&block, aspi::SS_ERR);
            endian::StoreBE32(*c.flashSize, std::span(block.SRB_BufPointer, 4).first<4>());
        }
        aspi::StoreStatus(&block, aspi::SS_COMP);
    };
    testing_support::ScriptedShell shell;
    drive::AspiTransport transport{shell};
    drive::DriveCommands commands{transport};
    ASSERT_TRUE(transport.InitAspi(layer));
    // The identity reply, left in the transfer buffer as discovery leaves it: a flash size read
    // that fails finds it there.
    transport.TransferBuffer.fill(0);
    transport.TransferBuffer[0] = static_cast<std::uint8_t>(c.letter);
    const drive::DriveIdentityReply identity(std::span(transport.TransferBuffer).first<84>());

    if (c.outcome == kUnsupported) shell.Expect(messages::kModelNotSupported);
    if (c.outcome == kRefused) shell.Expect(messages::kFirmwareIncompatible);

    update::ModelFamily family;
    EXPECT_EQ(update::ChooseModelFamily(family, pkg, identity, 0, commands, shell), c.outcome);
    EXPECT_EQ(family.FamilyLetter, c.letter);
    EXPECT_EQ(flashSizeQueries, c.asksFlashSize ? 1 : 0);
    if (c.outcome != kChosen) {
        ASSERT_EQ(shell.boxes.size(), 1u);
        EXPECT_FALSE(shell.boxes[0].caption.has_value());
        return;
    }
    const auto& r = pkg.Record();
    EXPECT_EQ(r.ImageStart, c.imageStart);
    EXPECT_EQ(r.ImageSize, c.imageSize);
    EXPECT_EQ(r.ChunkSize, c.chunkSize);
    EXPECT_EQ(r.ImageMode, c.imageMode);
    if (c.asksFlashSize && c.flashSize) {
        EXPECT_EQ(r.FlashSize, *c.flashSize);
    }
    if (c.imageSize == 0x10000 + 32) {
        EXPECT_EQ(r.SignatureMatchCount, c.signatureMatches ? 14 : 13);
    }
}

INSTANTIATE_TEST_SUITE_P(Letters, ModelFamilyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
