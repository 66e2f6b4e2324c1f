// Drive matching: which drives are appended, which get the image's identity written, and
// where the walk ends.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "UpdaterRig.h"
#include "drive/DriveDiscovery.h"
#include "messages/Texts.h"
#include "update/DriveMatching.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using emulator::Sense;
using testing_support::Identity;
using testing_support::kBlankIdentity;
using testing_support::kImageIdentity;
using testing_support::kOtherIdentity;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

constexpr std::uint32_t kArea = 0x070000;  // the emulated drives' parameter area offset
constexpr Sense kIllegalRequest{5, 0x20, 0};

struct MatchCase {
    const char* name;
    const char* targetVersion;  // its letter is the drives' letter; B at 30 gives the framed image
    std::uint8_t imageMode;
    Identity rawIdentity;
    Identity framedIdentity;
    bool force;
    std::vector<std::function<void(emulator::ScenarioBuilder::DeviceBuilder&)>> drives;  // targets 0, 1, ...
    std::vector<std::uint8_t> appended;
    std::vector<std::uint8_t> written;  // drives that get the raw identity written
    std::vector<std::uint8_t> examined;  // drives asked for their vendor information
    bool vendorInfoMessage = false;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

auto WithIdentity(Identity identity) {
    return [identity](emulator::ScenarioBuilder::DeviceBuilder& d) { d.Identity(identity); };
}
auto Failing(CommandKind kind) {
    return [kind](emulator::ScenarioBuilder::DeviceBuilder& d) { d.Fail(kind, 1, kIllegalRequest); };
}
auto WithLetter(std::uint8_t letter) {
    return [letter](emulator::ScenarioBuilder::DeviceBuilder& d) { d.Spec().modelLetter = letter; };
}
auto WithFlashSize(std::uint32_t size) {
    return [size](emulator::ScenarioBuilder::DeviceBuilder& d) { d.FlashSize(size); };
}
const auto kPlain = [](emulator::ScenarioBuilder::DeviceBuilder&) {};

const MatchCase kCases[] = {
    {"RawEqualIdentities", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {WithIdentity(kImageIdentity)}, {0}, {}, {0}},
    {"RawDifferentIdentitiesNotForced", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {WithIdentity(kOtherIdentity)}, {}, {}, {0}},
    {"RawDifferentIdentitiesForced", "UB12", 1, kImageIdentity, kImageIdentity, true,
     {WithIdentity(kOtherIdentity)}, {0}, {}, {0}},
    {"RawBlankDriveGetsTheRawIdentity", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {WithIdentity(kBlankIdentity)}, {0}, {0}, {0}},
    {"RawBlankDriveInvalidRawIdentityNothingWritten", "UB12", 1, kBlankIdentity, kImageIdentity, false,
     {WithIdentity(kBlankIdentity)}, {0}, {}, {0}},
    {"RawValidDriveInvalidRawIdentityNothingWritten", "UB12", 1, kBlankIdentity, kImageIdentity, false,
     {WithIdentity(kOtherIdentity)}, {0}, {}, {0}},
    {"RawIdentityOutsideTheImageIsInvalid", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {[](auto& d) { d.Identity(kOtherIdentity).ParameterArea(0xFFFFFF, 128); }}, {0}, {}, {0}},
    {"FramedEqualIdentities", "BA30", 2, kImageIdentity, kImageIdentity, false,
     {WithIdentity(kImageIdentity)}, {0}, {}, {0}},
    {"FramedDifferentNotForced", "BA30", 2, kImageIdentity, kImageIdentity, false,
     {WithIdentity(kOtherIdentity)}, {}, {}, {0}},
    {"FramedDifferentForced", "BA30", 2, kImageIdentity, kImageIdentity, true,
     {WithIdentity(kOtherIdentity)}, {0}, {}, {0}},
    {"FramedInvalidReplacesAValidDriveIdentityWithTheRawOne", "BA30", 2, kImageIdentity, kBlankIdentity, false,
     {WithIdentity(kOtherIdentity), WithIdentity(kImageIdentity)}, {0, 1}, {0, 1}, {0, 1}},
    {"FramedBlankDriveInvalidRawNothingWritten", "BA30", 2, kBlankIdentity, kImageIdentity, false,
     {WithIdentity(kBlankIdentity)}, {0}, {}, {0}},
    {"TwoEqualDrivesBothAppendedInOrder", "DA30", 1, kImageIdentity, kImageIdentity, false,
     {WithFlashSize(0x100000), WithFlashSize(0x100000)}, {0, 1}, {}, {0, 1}},
    {"FailedIdentityQuerySkipsTheDriveSilently", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {kPlain, Failing(CommandKind::ReadDriveIdentity), kPlain}, {0, 2}, {}, {0, 2}},
    {"LowerCaseLetterIsAnotherModel", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {WithLetter('u'), kPlain}, {1}, {}, {1}},
    {"VendorInfoFailingOnALaterDriveEndsTheWalk", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {kPlain, [](auto& d) { d.Fail(CommandKind::ReadVendorInfo, 2, kIllegalRequest); }, kPlain}, {0}, {}, {0, 1}, true},
    {"FamilyNMatchesTheFirstDriveOnly", "NA12", 1, kImageIdentity, kImageIdentity, false,
     {WithIdentity(kOtherIdentity), kPlain}, {0}, {}, {0}},
    {"DriveLetterEMatchesTheFirstDriveOnlyWithoutAnIdentity", "EA12", 1, kImageIdentity, kImageIdentity, false,
     {Failing(CommandKind::ReadParameterBlock), kPlain}, {0}, {}, {0}},
    {"UnreadableBlockIsNeitherAppendedNorWritten", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {Failing(CommandKind::ReadParameterBlock), WithIdentity(kBlankIdentity)}, {1}, {1}, {0, 1}},
    {"ShortBlockLengthGivesNoIdentity", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {[](auto& d) { d.Identity(kBlankIdentity).ParameterArea(kArea, 64); }}, {}, {}, {0}},
    {"LongerBlockIsReadInFullAndOnly128BytesGoBack", "UB12", 1, kImageIdentity, kImageIdentity, false,
     {[](auto& d) { d.Identity(kBlankIdentity).ParameterArea(kArea, 200); }}, {0}, {0}, {0}},
};

class DriveMatchingTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(DriveMatchingTest, AppendsAndWritesAsTheIdentitiesSay) {
    const MatchCase& c = GetParam();
    const auto letter = static_cast<std::uint8_t>(c.targetVersion[0]);
    ScenarioBuilder b;
    b.Adapters(1);
    for (std::size_t i = 0; i < c.drives.size(); ++i) {
        auto drive = b.Drive(0, static_cast<std::uint8_t>(i), letter);
        drive.Revision(std::string(1, static_cast<char>(letter)) + "B10");
        c.drives[i](drive);
    }
    TestPackage package(c.targetVersion);
    package.SetRawIdentity(kArea, c.rawIdentity);
    package.SetFrame(0x10000, true, c.framedIdentity);
    package.EditRecord([&](package::VersionRecord& r) { r.ForceFlag = c.force ? 1 : 0; });
    UpdaterRig rig(b.Build(), package);

    std::vector<emulator::ParameterBlock> before;
    for (std::size_t i = 0; i < c.drives.size(); ++i) before.push_back(rig.Drive(0, i).parameterBlocks.at(7));

    rig.shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
    if (c.vendorInfoMessage) rig.shell.Expect(messages::kVendorCommandsUnsupported);
    rig.updater->PrepareAtStartup();  // the default drive is the last one: its letter is the family's

    ASSERT_EQ(rig.updater->package.Record().ImageMode, c.imageMode);
    const auto& m = rig.updater->matches;
    EXPECT_EQ(std::vector<std::uint8_t>(m.Entries.begin(), m.Entries.begin() + m.MatchCount), c.appended);

    for (std::size_t i = 0; i < c.drives.size(); ++i) {
        const auto drive = rig.Drive(0, static_cast<std::uint8_t>(i));
        const auto writes = drive.commandCounts[static_cast<std::size_t>(CommandKind::WriteParameterBlock)];
        const bool written = std::ranges::find(c.written, i) != c.written.end();
        EXPECT_EQ(writes, written ? 1u : 0u) << "drive " << i;
        auto expected = before[i];
        if (written) std::copy(c.rawIdentity.begin(), c.rawIdentity.end(), expected.begin() + 122);
        EXPECT_EQ(drive.parameterBlocks.at(7), expected) << "drive " << i;

        // Discovery asks every drive once; matching asks the drives it examines once more.
        const bool examined = std::ranges::find(c.examined, i) != c.examined.end();
        const auto vendorInfos = drive.commandCounts[static_cast<std::size_t>(CommandKind::ReadVendorInfo)];
        EXPECT_EQ(vendorInfos, examined ? 2u : 1u) << "drive " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, DriveMatchingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriveMatchingWriteTest, TheWrittenBlockIsTheBlockAsReadWithOnlyTheIdentityReplaced) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Revision("UB10").Identity(kBlankIdentity).Edition('Q');
    TestPackage package("UB12");
    package.SetRawIdentity(kArea, kImageIdentity);
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();

    const auto log = rig.emu.Log();
    const auto read = std::ranges::find_if(log, [](const auto& e) { return e.cdb[0] == 0xF3 && e.cdb[2] == 0x02; });
    const auto write = std::ranges::find_if(log, [](const auto& e) { return e.cdb[0] == 0xF3 && e.cdb[2] == 0x01; });
    ASSERT_NE(read, log.end());
    ASSERT_NE(write, log.end());
    EXPECT_EQ(write->transferLength, 128u);
    EXPECT_EQ((std::array<std::uint8_t, 12>{0xF3, 0x0F, 0x01, 0, 0, 0, 7, 0, 0x80, 0, 0, 0}), write->cdb);
    const auto block = rig.Drive(0, 0).parameterBlocks.at(7);
    EXPECT_EQ(block[7], 'Q');
    EXPECT_TRUE(std::equal(kImageIdentity.begin(), kImageIdentity.end(), block.begin() + 122));
}

}  // namespace
