// A whole update per model family against an emulated drive: the flash afterwards holds exactly
// the bytes the family's geometry sends, the completing command carries the right values, and
// the progress bar, the pauses, the new list line and the success message are as they should be.
#include <gtest/gtest.h>

#include "ModelFamilies.h"
#include "UpdaterRig.h"
#include "drive/DriveDiscovery.h"
#include "messages/Texts.h"
#include "update/UpdateSequence.h"

namespace {

using emulator::CommandKind;
using emulator::ScenarioBuilder;
using testing_support::Completion;
using testing_support::ModelFamilyCase;
using testing_support::TestPackage;
using testing_support::OneFamilyDrive;
using testing_support::UpdaterRig;

class UpdateFamiliesTest : public ::testing::TestWithParam<ModelFamilyCase> {};

TEST_P(UpdateFamiliesTest, FlashesExactlyTheGeometrysBytesAndReportsSuccess) {
    const ModelFamilyCase& c = GetParam();
    TestPackage package(c.target);
    package.SetFrame(c.payloadLength, true, testing_support::kImageIdentity);
    UpdaterRig rig(OneFamilyDrive(c.target, c.flashSize), package);
    const auto flashBefore = rig.Drive(0, 3).flash;

    rig.shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.updater->matches.MatchCount, 1);
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();

    const auto drive = rig.Drive(0, 3);
    const auto source = c.framed ? package.Framed() : package.Raw();
    for (std::uint32_t address = 0; address < drive.flash.size(); ++address) {
        const bool written = address >= c.start && address < c.end;
        const std::uint8_t expected = written ? source[address] : flashBefore[address];
        if (drive.flash[address] != expected) {
            ADD_FAILURE() << "flash differs at 0x" << std::hex << address << (written ? " (written)" : " (untouched)");
            break;
        }
    }
    ASSERT_EQ(drive.commits.size(), 1u);
    EXPECT_EQ(drive.commits[0].command,
              c.completion == Completion::Commit ? CommandKind::CommitImage : CommandKind::FinishDownload);
    EXPECT_EQ(drive.commits[0].mode, 0);
    EXPECT_EQ(drive.commits[0].start, c.commitStart);
    EXPECT_EQ(drive.commits[0].length, c.commitLength);
    EXPECT_EQ(drive.revision, package::TargetVersionText({c.target[0], c.target[1], c.target[2], c.target[3]}));

    EXPECT_EQ(rig.shell.waits, c.waits);
    ASSERT_GE(rig.shell.progressHistory.size(), c.progressTail.size());
    EXPECT_EQ(std::vector<int>(rig.shell.progressHistory.end() - static_cast<long>(c.progressTail.size()),
                               rig.shell.progressHistory.end()),
              c.progressTail);
    EXPECT_EQ(rig.shell.progressMaximum, 60);

    EXPECT_NE(rig.shell.lines[0].find(drive.revision), std::string::npos) << rig.shell.lines[0];
    EXPECT_EQ(rig.shell.boxes.back().caption, "Tolvane");
    EXPECT_EQ(rig.shell.quitRequests, 1);
    EXPECT_FALSE(rig.shell.systemMenuVisible);  // not put back after success
    EXPECT_FALSE(rig.shell.updateEnabled);
    EXPECT_FALSE(rig.shell.exitEnabled);
    EXPECT_EQ(rig.updater->matches.MatchCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, UpdateFamiliesTest, ::testing::ValuesIn(testing_support::kModelFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateFamiliesOrderTest, BootPreservingFamilyGivesTheDriveItsFirstBytesBackBeforeTheChunks) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'E').Revision("EB10");
    TestPackage package("EB12");
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    rig.emu.ClearLog();
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();

    const auto requests = rig.Requests();
    const std::vector<std::string> download(requests.begin() + 3, requests.begin() + 7);
    EXPECT_EQ(download, (std::vector<std::string>{
                            "0:0 F3 0F 81 00 00 00 00 00 10 00 00 00",  // read the first 0x1000 bytes
                            "0:0 F3 0F 82 00 00 00 00 00 10 00 00 00",  // and write them back
                            "0:0 F3 0F 82 00 00 00 10 00 F8 00 00 00",  // chunk 0 at 0x1000
                            "0:0 F3 0F 82 00 00 01 08 00 F8 00 00 00",  // chunk 1 at 0x10800
                        }));
    EXPECT_EQ(requests[7], "0:0 F3 0F 80 00 00 00 10 00 00 01 F0 00");
}

TEST(UpdateFamiliesOrderTest, AnOddFrameSendsOneByteMoreInAShortLastChunk) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'B').Revision("BB10").FlashSize(0x200000);
    TestPackage package("BB30");
    package.SetFrame(0x10001, true, testing_support::kImageIdentity);
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    ASSERT_EQ(rig.updater->package.Record().ImageSize, 0x10021u);
    rig.emu.ClearLog();
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();

    std::vector<std::string> writes;
    for (const auto& r : rig.Requests()) {
        if (r.find("F3 0F 82") != std::string::npos || r.find("F3 0F 80") != std::string::npos || r.find(" 1B ") != std::string::npos ||
            r.find(" 1E ") != std::string::npos)
            writes.push_back(r);
    }
    EXPECT_EQ(writes, (std::vector<std::string>{
                          "0:0 1E 00 00 00 01 00 00 00 00 00 00 00",
                          "0:0 1B 00 00 00 00 00 00 00 00 00 00 00",
                          "0:0 F3 0F 82 00 00 00 00 00 80 00 00 00",
                          "0:0 F3 0F 82 00 00 00 80 00 80 00 00 00",
                          "0:0 F3 0F 82 00 00 01 00 00 00 22 00 00",
                          "0:0 F3 0F 80 00 00 00 00 00 00 01 00 21",
                      }));
    const auto flash = rig.Drive(0, 0).flash;
    EXPECT_EQ(flash[0x10021], package.Framed()[0x10021]);  // the byte after the frame went too
}

TEST(UpdateFamiliesOrderTest, AFrameOfWholeChunksEndsWithAFullChunkAndNoEmptyOne) {
    ScenarioBuilder b;
    b.Adapters(1);
    b.Drive(0, 0, 'L').Revision("LB01").FlashSize(0x200000);
    TestPackage package("LB02");
    package.SetFrame(0x18000 - 32, true, testing_support::kImageIdentity);
    UpdaterRig rig(b.Build(), package);
    rig.shell.Expect(messages::kAdministratorPrompt, platform::MessageAnswer::Yes);
    rig.updater->PrepareAtStartup();
    rig.shell.Expect(messages::kUpdateSucceeded);
    rig.updater->bbFlashClick();
    const auto counts = rig.Drive(0, 0).commandCounts;
    EXPECT_EQ(counts[static_cast<std::size_t>(CommandKind::WriteImageData)], 3u);
}

}  // namespace
