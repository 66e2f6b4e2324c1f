// Drive discovery: the list, the default drive, the administrator prompt, the identity
// query, and the window each early end leaves.
#include <gtest/gtest.h>

#include "UpdaterRig.h"
#include "drive/DriveDiscovery.h"
#include "messages/Texts.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using platform::MessageAnswer;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

drive::DiscoveryOutcome Discover(UpdaterRig& rig, drive::DriveIdentityReply& identity) {
    auto& u = *rig.updater;
    return drive::RunDiscovery(u.transport, u.commands, rig.shell, &rig.emu, identity);
}
drive::DiscoveryOutcome Discover(UpdaterRig& rig) {
    drive::DriveIdentityReply identity;
    return Discover(rig, identity);
}

TEST(DiscoveryTest, ListsEveryDriveAndChoosesTheHighestThatAnswersVendorInfo) {
    ScenarioBuilder b;
    b.Adapters(2);
    b.Device(0, 0, 0);  // a disk: never listed
    b.Drive(0, 1, 'U').Product("DVD-RW FIRST").Revision("UB10");
    b.Drive(0, 4, 'U').Product("DVD-RW SECOND").Revision("UB11");
    b.Drive(1, 2, 'U').Product("DVD-RW THIRD").Revision("UB12").Fail(CommandKind::ReadVendorInfo, 1, emulator::Sense{5, 0x20, 0});
    TestPackage package;
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);

    drive::DriveIdentityReply identity;
    EXPECT_EQ(Discover(rig, identity), drive::DiscoveryOutcome::IdentityRead);
    ASSERT_EQ(rig.shell.lines.size(), 3u);
    // 28 characters, as the drive sends them: vendor, product, revision.
    EXPECT_EQ(rig.shell.lines[0], "ORB     DVD-RW FIRST    UB10");
    EXPECT_EQ(rig.shell.lines[1], "ORB     DVD-RW SECOND   UB11");
    EXPECT_EQ(rig.shell.selected, 1);
    EXPECT_EQ(rig.updater->transport.CurrentDrive, 1);
    EXPECT_TRUE(rig.shell.controlsVisible);
    const auto& prompt = rig.shell.boxes.front();
    EXPECT_EQ(prompt.caption, "Tolvane");
    EXPECT_EQ(prompt.buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(prompt.icon, platform::MessageIcon::Information);
    EXPECT_EQ(identity.ModelLetter(), 'U');  // the identity reply for the family
    EXPECT_EQ(rig.CommandNames(0, 4).back(), "ReadDriveIdentity");
}

TEST(DiscoveryTest, ADriveWhoseInquiryFailsKeepsItsPlaceWithAPlaceholderLine) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Product("DVD-RW FIRST");
    b.Drive(0, 1, 'U').Fail(CommandKind::Inquiry, 1, emulator::Sense{4, 0x44, 0});
    b.Drive(0, 2, 'U').Product("DVD-RW THIRD");
    TestPackage package;
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);

    EXPECT_EQ(Discover(rig), drive::DiscoveryOutcome::IdentityRead);
    ASSERT_EQ(rig.shell.lines.size(), 3u);
    EXPECT_EQ(rig.shell.lines[1], drive::kUnansweredDriveLine);
    EXPECT_NE(rig.shell.lines[2].find("DVD-RW THIRD"), std::string::npos);
    EXPECT_EQ(rig.shell.selected, 2);
    EXPECT_EQ(rig.updater->transport.CurrentDrive, 2);
}

TEST(DiscoveryTest, NoDriveAnsweringVendorInfoShowsCantRecognizeWithoutAnyBox) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').VendorUnique(false);
    b.Drive(0, 1, 'U').VendorUnique(false);
    TestPackage package;
    UpdaterRig rig(b.Build(), package);

    EXPECT_EQ(Discover(rig), drive::DiscoveryOutcome::NoDevice);
    EXPECT_TRUE(rig.shell.boxes.empty());
    EXPECT_FALSE(rig.shell.driveListVisible);
    EXPECT_FALSE(rig.shell.controlsVisible);
    EXPECT_EQ(rig.updater->transport.CurrentDrive, 0);
    EXPECT_EQ(rig.shell.selected, 0);
}

TEST(DiscoveryTest, OnlyNonCdDevicesShowCantRecognizeWithoutAnyBox) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Device(0, 0, 0);
    TestPackage package;
    UpdaterRig rig(b.Build(), package);

    EXPECT_EQ(Discover(rig), drive::DiscoveryOutcome::NoDevice);
    EXPECT_TRUE(rig.shell.boxes.empty());
    EXPECT_TRUE(rig.shell.lines.empty());
    EXPECT_FALSE(rig.shell.controlsVisible);
}

TEST(DiscoveryTest, NoDeviceAtAllFailsInitialisation) {
    ScenarioBuilder b;
    b.Adapters(1);
    TestPackage package;
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kInitAspiFailed);

    EXPECT_EQ(Discover(rig), drive::DiscoveryOutcome::AspiUnavailable);
    EXPECT_FALSE(rig.shell.boxes.front().caption.has_value());
    EXPECT_FALSE(rig.shell.controlsVisible);
    EXPECT_TRUE(rig.shell.lines.empty());
}

TEST(DiscoveryTest, NoToTheAdministratorPromptEndsTheProgramAndSendsNothingMore) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U');
    TestPackage package;
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::No);

    rig.updater->PrepareAtStartup();
    EXPECT_EQ(rig.shell.quitRequests, 1);
    EXPECT_EQ(rig.CommandNames(0, 0), (std::vector<std::string>{"Inquiry", "ReadVendorInfo"}));
    EXPECT_FALSE(rig.updater->transport.HasLibrary());
}

TEST(DiscoveryTest, AFailingIdentityQueryLeavesTheListAndButtonsWithNothingPrepared) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Fail(CommandKind::ReadDriveIdentity, 1, emulator::Sense{5, 0x20, 0});
    TestPackage package;
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.shell.Expect(messages::kVendorCommandsUnsupported);

    rig.updater->PrepareAtStartup();
    EXPECT_TRUE(rig.shell.controlsVisible);
    EXPECT_EQ(rig.shell.lines.size(), 1u);
    EXPECT_EQ(rig.updater->matches.MatchCount, 0);
    EXPECT_EQ(rig.updater->family.row, nullptr);
    EXPECT_EQ(rig.shell.quitRequests, 0);
}

}  // namespace
