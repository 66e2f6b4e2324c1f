// Drive discovery: the list, the default drive, the administrator prompt, the identity
// query, and the window each early end leaves. The drive layer's two steps report what they
// found and show nothing; the start-up preparation shows it and asks.
#include <gtest/gtest.h>

#include "UpdaterRig.h"
#include "drive/DriveDiscovery.h"
#include "emulator/CommandKind.h"
#include "messages/Texts.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using platform::MessageAnswer;
using testing_support::TestPackage;
using testing_support::UpdaterRig;

// Calls the drive layer directly with the rig's transport and commands and the emulator as the
// in-process layer, without any start-up preparation.
drive::DriveListing List(UpdaterRig& rig, const drive::DriveFoundHandler& driveFound = {}) {
    auto& u = *rig.updater;
    return drive::ListDrives(u.transport, u.commands, &rig.emu, driveFound);
}

std::size_t CountOf(const UpdaterRig& rig, CommandKind kind) {
    std::size_t count = 0;
    // The comparison gives 0 or 1, so each matching entry adds one.
    for (const auto& entry : rig.emu.Log()) count += emulator::ClassifyCdb(entry.cdb) == kind;
    return count;
}

// The disk at 0:0 is never listed, so three drives are listed: 0:1, 0:4 and 1:2. Only 1:2 fails
// its ReadVendorInfo.
emulator::Scenario ThreeDrivesTheLastWithoutVendorInfo() {
    ScenarioBuilder b;
    b.Adapters(2);
    b.Device(0, 0, 0);  // a disk: never listed
    b.Drive(0, 1, 'U').Product("DVD-RW FIRST").Revision("UB10");
    b.Drive(0, 4, 'U').Product("DVD-RW SECOND").Revision("UB11");
    b.Drive(1, 2, 'U').Product("DVD-RW THIRD").Revision("UB12").Fail(CommandKind::ReadVendorInfo, 1, emulator::Sense{5, 0x20, 0});
    return b.Build();
}

emulator::Scenario TwoDrivesWithoutVendorCommands() {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').VendorUnique(false);
    b.Drive(0, 1, 'U').VendorUnique(false);
    return b.Build();
}

emulator::Scenario OneDriveRefusingTheIdentityQuery() {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Fail(CommandKind::ReadDriveIdentity, 1, emulator::Sense{5, 0x20, 0});
    return b.Build();
}

emulator::Scenario AdapterWithoutDevices() {
    ScenarioBuilder b;
    b.Adapters(1);
    return b.Build();
}

emulator::Scenario OnlyADisk() {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Device(0, 0, 0);
    return b.Build();
}

emulator::Scenario MiddleDriveWithoutInquiry() {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U').Product("DVD-RW FIRST");
    // The middle drive fails its Inquiry, so listing has to keep its slot while it has no reply.
    b.Drive(0, 1, 'U').Fail(CommandKind::Inquiry, 1, emulator::Sense{4, 0x44, 0});
    b.Drive(0, 2, 'U').Product("DVD-RW THIRD");
    return b.Build();
}

TEST(DiscoveryTest, ListsEveryDriveAndChoosesTheHighestThatAnswersVendorInfo) {
    TestPackage package;
    UpdaterRig rig(ThreeDrivesTheLastWithoutVendorInfo(), package);

    const drive::DriveListing listing = List(rig);
    EXPECT_EQ(listing.result, drive::ListingResult::DrivesListed);
    ASSERT_EQ(listing.drives.size(), 3u);
    ASSERT_TRUE(listing.drives[0] && listing.drives[1] && listing.drives[2]);
    // 28 characters, as the drive sends them: vendor, product, revision.
    EXPECT_EQ(listing.drives[0]->ListText(), "ORB     DVD-RW FIRST    UB10");
    // Vendor, product and revision are padded to 8, 16 and 4 characters.
    EXPECT_EQ(listing.drives[1]->ListText(), "ORB     DVD-RW SECOND   UB11");
    // 1:2 fails ReadVendorInfo, so the highest drive that answered is 0:4, at index 1.
    EXPECT_EQ(listing.defaultDrive, 1);
    // The drive layer shows nothing and leaves the window as it was.
    EXPECT_TRUE(rig.shell.boxes.empty());
    EXPECT_TRUE(rig.shell.lines.empty());
    EXPECT_FALSE(rig.shell.controlsVisible);

    const auto identity = drive::ReadDefaultIdentity(rig.updater->commands, listing.defaultDrive);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->ModelLetter(), 'U');  // the identity reply for the family
    // The identity query goes to the default drive, 0:4, and is the last command it received.
    EXPECT_EQ(rig.CommandNames(0, 4).back(), "ReadDriveIdentity");
    EXPECT_TRUE(rig.shell.boxes.empty());
}

TEST(DiscoveryTest, EachDriveIsToldOfRightAfterItsInquiryBeforeTheNextIsAsked) {
    TestPackage package;
    UpdaterRig rig(MiddleDriveWithoutInquiry(), package);
    std::vector<std::size_t> inquiriesSent;
    std::vector<bool> answered;
    const drive::DriveListing listing = List(rig, [&](std::uint8_t index, const drive::InquiryReply* reply) {
        // index must equal the number of earlier calls, so drives are reported in order, one call
        // each.
        EXPECT_EQ(index, inquiriesSent.size());
        inquiriesSent.push_back(CountOf(rig, CommandKind::Inquiry));
        answered.push_back(reply != nullptr);
        // No ReadVendorInfo has been sent at any call, so vendor information is asked for only
        // after every drive has been reported.
        EXPECT_EQ(CountOf(rig, CommandKind::ReadVendorInfo), 0u);
    });
    // The Inquiry count is 1, 2, then 3 at the three calls, so each drive is reported right after
    // its own inquiry and before the next one is sent.
    EXPECT_EQ(inquiriesSent, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(answered, (std::vector<bool>{true, false, true}));
    ASSERT_EQ(listing.drives.size(), 3u);
    // The drive that did not answer keeps its index as an empty entry.
    EXPECT_FALSE(listing.drives[1].has_value());
}

TEST(DiscoveryTest, StartUpFillsTheListSelectsTheDefaultAndAsksForAdministratorRights) {
    TestPackage package;
    UpdaterRig rig(ThreeDrivesTheLastWithoutVendorInfo(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);

    rig.updater->PrepareAtStartup();
    // Three lines for three drives; the disk at 0:0 gets none.
    ASSERT_EQ(rig.shell.lines.size(), 3u);
    EXPECT_EQ(rig.shell.lines[0], "ORB     DVD-RW FIRST    UB10");
    EXPECT_EQ(rig.shell.lines[1], "ORB     DVD-RW SECOND   UB11");
    EXPECT_EQ(rig.shell.selected, 1);
    EXPECT_EQ(rig.updater->transport.CurrentDrive, 1);
    EXPECT_TRUE(rig.shell.controlsVisible);
    ASSERT_FALSE(rig.shell.boxes.empty());
    const auto& prompt = rig.shell.boxes.front();
    EXPECT_EQ(prompt.caption, "Tolvane");
    EXPECT_EQ(prompt.buttons, platform::MessageButtons::YesNo);
    EXPECT_EQ(prompt.icon, platform::MessageIcon::Information);
    // The identity query follows the prompt, to the default drive (the matching comes after).
    const auto names = rig.CommandNames(0, 4);
    ASSERT_GE(names.size(), 3u);
    // Drive 0:4's first three commands come in this order: the listing's two, then the identity
    // query sent after the prompt.
    EXPECT_EQ(std::vector(names.begin(), names.begin() + 3),
              (std::vector<std::string>{"Inquiry", "ReadVendorInfo", "ReadDriveIdentity"}));
}

TEST(DiscoveryTest, ADriveWhoseInquiryFailsKeepsItsPlaceWithAPlaceholderLine) {
    TestPackage package;
    UpdaterRig rig(MiddleDriveWithoutInquiry(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);

    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.shell.lines.size(), 3u);
    // The unanswered drive gets the placeholder line, so the third drive stays on the third line.
    EXPECT_EQ(rig.shell.lines[1], drive::kUnansweredDriveLine);
    EXPECT_NE(rig.shell.lines[2].find("DVD-RW THIRD"), std::string::npos);
    // 0:2 is the highest drive that answered, so it becomes the default.
    EXPECT_EQ(rig.shell.selected, 2);
    EXPECT_EQ(rig.updater->transport.CurrentDrive, 2);
}

TEST(DiscoveryTest, NoDriveAnsweringVendorInfoShowsCantRecognizeWithoutAnyBox) {
    TestPackage package;
    UpdaterRig rig(TwoDrivesWithoutVendorCommands(), package);

    EXPECT_EQ(rig.updater->PrepareAtStartup(), update::Preparation::NoDevice);
    EXPECT_TRUE(rig.shell.boxes.empty());
    EXPECT_FALSE(rig.shell.driveListVisible);
    EXPECT_FALSE(rig.shell.controlsVisible);
    // The current drive and the selection stay at 0, and the window is hidden without a box.
    EXPECT_EQ(rig.updater->transport.CurrentDrive, 0);
    EXPECT_EQ(rig.shell.selected, 0);
    // 0:1 got only the listing's two commands: no identity query follows when no drive answers
    // vendor information.
    EXPECT_EQ(rig.CommandNames(0, 1), (std::vector<std::string>{"Inquiry", "ReadVendorInfo"}));
}

TEST(DiscoveryTest, OnlyNonCdDevicesShowCantRecognizeWithoutAnyBox) {
    TestPackage package;
    UpdaterRig rig(OnlyADisk(), package);

    EXPECT_EQ(rig.updater->PrepareAtStartup(), update::Preparation::NoDevice);
    EXPECT_TRUE(rig.shell.boxes.empty());
    EXPECT_TRUE(rig.shell.lines.empty());
    EXPECT_FALSE(rig.shell.controlsVisible);
}

TEST(DiscoveryTest, NoDeviceAtAllFailsInitialisation) {
    TestPackage package;
    UpdaterRig rig(AdapterWithoutDevices(), package);
    rig.shell.Expect(messages::kInitAspiFailed);

    // With no device at all, initialisation fails with one captionless box, and the program is not
    // asked to quit.
    EXPECT_EQ(rig.updater->PrepareAtStartup(), update::Preparation::AspiUnavailable);
    ASSERT_EQ(rig.shell.boxes.size(), 1u);
    EXPECT_FALSE(rig.shell.boxes.front().caption.has_value());
    EXPECT_FALSE(rig.shell.controlsVisible);
    EXPECT_TRUE(rig.shell.lines.empty());
    EXPECT_EQ(rig.shell.quitRequests, 0);
}

// Each early end of the listing is reported, with the drives it listed, and nothing is shown.
TEST(DiscoveryTest, TheListingSaysWhatItFoundAndShowsNothing) {
    struct Case {
        const char* name;
        emulator::Scenario scenario;
        drive::ListingResult result;
        std::size_t drives;
    };
    const Case cases[] = {
        {"NoDriveAnsweringVendorInfo", TwoDrivesWithoutVendorCommands(), drive::ListingResult::NoDevice, 2},
        {"OnlyADisk", OnlyADisk(), drive::ListingResult::NoDevice, 0},
        // The in-process layer loaded, and found no device: no library error to name.
        {"NoDeviceAtAll", AdapterWithoutDevices(), drive::ListingResult::LayerNotLoaded, 0},
    };
    for (const Case& c : cases) {
        TestPackage package;
        UpdaterRig rig(c.scenario, package);
        const drive::DriveListing listing = List(rig);
        EXPECT_EQ(listing.result, c.result) << c.name;
        EXPECT_EQ(listing.drives.size(), c.drives) << c.name;
        EXPECT_TRUE(listing.layerError.empty()) << c.name;
        EXPECT_TRUE(rig.shell.boxes.empty()) << c.name;
        EXPECT_TRUE(rig.shell.lines.empty()) << c.name;
        // The listing leaves driveListVisible as it was; only the start-up preparation hides the
        // list, as NoDriveAnsweringVendorInfoShowsCantRecognizeWithoutAnyBox shows.
        EXPECT_TRUE(rig.shell.driveListVisible) << c.name << ": the window is the caller's";
    }
}

TEST(DiscoveryTest, ALibraryThatCannotBeLoadedSaysWhy) {
    testing_support::ScriptedShell shell;
    drive::AspiTransport transport(shell, {.libraryPath = "/nonexistent/wnaspi32.so"});
    drive::DriveCommands commands(transport);

    // With no emulator, the transport must load the library from the given path, which does not
    // exist, and it reports why in layerError.
    const drive::DriveListing listing = drive::ListDrives(transport, commands, nullptr);
    EXPECT_EQ(listing.result, drive::ListingResult::LayerNotLoaded);
    EXPECT_FALSE(listing.layerError.empty());
    EXPECT_TRUE(shell.boxes.empty());
}

TEST(DiscoveryTest, NoToTheAdministratorPromptEndsTheProgramAndSendsNothingMore) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'U');
    TestPackage package;
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::No);

    rig.updater->PrepareAtStartup();
    // Answering No asks to quit exactly once, sends no identity query after the listing's two
    // commands, and releases the library.
    EXPECT_EQ(rig.shell.quitRequests, 1);
    EXPECT_EQ(rig.CommandNames(0, 0), (std::vector<std::string>{"Inquiry", "ReadVendorInfo"}));
    EXPECT_FALSE(rig.updater->transport.HasLibrary());
}

TEST(DiscoveryTest, AFailingIdentityQueryLeavesTheListAndButtonsWithNothingPrepared) {
    TestPackage package;
    UpdaterRig rig(OneDriveRefusingTheIdentityQuery(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, MessageAnswer::Yes);
    rig.shell.Expect(messages::kVendorCommandsUnsupported);

    rig.updater->PrepareAtStartup();
    // The list and buttons stay visible after the unsupported box, but nothing is matched and no
    // family is chosen.
    EXPECT_TRUE(rig.shell.controlsVisible);
    EXPECT_EQ(rig.shell.lines.size(), 1u);
    EXPECT_EQ(rig.updater->matches.MatchCount, 0);
    EXPECT_EQ(rig.updater->family.row, nullptr);
    EXPECT_EQ(rig.shell.quitRequests, 0);
}

TEST(DiscoveryTest, AnIdentityQueryTheDriveRefusesReadsNothing) {
    TestPackage package;
    UpdaterRig rig(OneDriveRefusingTheIdentityQuery(), package);
    ASSERT_EQ(List(rig).result, drive::ListingResult::DrivesListed);

    // The listing succeeds; only the identity query fails, and ReadDefaultIdentity returns nothing
    // without showing a box.
    EXPECT_FALSE(drive::ReadDefaultIdentity(rig.updater->commands, 0).has_value());
    EXPECT_TRUE(rig.shell.boxes.empty());
}

}  // namespace
