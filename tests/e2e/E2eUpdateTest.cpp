// The program end to end: the real window and message loop, the emulator library beside the
// program as its ASPI layer, ticks shortened. Every family's update, the two-drive order, each
// refusal, question and failure: the message, what reached the drive, and the exit code.
#include <gtest/gtest.h>

#include <ostream>

#include "ModelFamilies.h"
#include "ProgramRun.h"

namespace {

using e2e::ProgramRun;
using e2e::ScriptedBox;
using nlohmann::json;
using testing_support::ModelFamilyCase;
using testing_support::TestPackage;

constexpr const char* kAdmin =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
constexpr const char* kSuccess = "The device update has completed successfully.\nPlease re-boot your computer.";

// A bus with a disk at 0:0 and one drive at 0:1 (id "drive").
json OneDrive(const std::string& revision, json extra = json::object()) {
    json drive = {{"adapter", 0}, {"target", 1}, {"id", "drive"}, {"vendor", "ORB"}, {"product", "DVD-RW TEST"},
                  {"revision", revision}, {"modelLetter", revision.substr(0, 1)}};
    drive.update(extra);
    return {{"adapters", json::array({{{"targets", 8}}})},
            {"devices", json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}, drive})}};
}

// The values of the progress bar with repeats dropped.
std::vector<int> Distinct(const std::vector<int>& values) {
    std::vector<int> distinct;
    for (int v : values) {
        if (distinct.empty() || distinct.back() != v) distinct.push_back(v);
    }
    return distinct;
}

class FamilyUpdate : public ::testing::TestWithParam<ModelFamilyCase> {};

TEST_P(FamilyUpdate, FlashesTheDriveAndReportsSuccess) {
    const ModelFamilyCase& c = GetParam();
    const std::string letter(1, c.target[0]);
    ProgramRun run(OneDrive(letter + "B10", {{"flashSize", c.flashSize}}));
    TestPackage package(c.target);
    package.SetFrame(c.payloadLength, true, testing_support::kImageIdentity);

    const auto result = run.Run(package, {{kAdmin, QMessageBox::Yes}, {kSuccess}}, true);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.unexpected.empty()) << result.unexpected.front();
    ASSERT_EQ(result.boxes.size(), 2u);
    const auto& success = result.boxes.back();
    EXPECT_EQ(success.caption, "Tolvane");
    EXPECT_EQ(success.icon, QMessageBox::Information);
    ASSERT_EQ(success.driveLines.size(), 1);
    EXPECT_EQ(success.driveLines[0].toStdString(), "ORB     DVD-RW TEST     " + std::string(c.target));
    EXPECT_EQ(success.progress, 60);
    // The last three positions the bar showed: where the download left it, 48 and 60.
    const auto progress = Distinct(result.progress);
    const auto expected = Distinct(c.progressTail);
    ASSERT_GE(progress.size(), 3u);
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(std::vector<int>(progress.end() - 3, progress.end()), std::vector<int>(expected.end() - 3, expected.end()));

    // The flash holds the image's bytes in the written range and nothing else changed: the
    // untouched bytes still carry the emulator's pattern, whose every byte has its top bit set.
    const auto flash = run.Flash("drive");
    ASSERT_EQ(flash.size(), 0x200000u);
    const auto source = c.framed ? package.Framed() : package.Raw();
    for (std::uint32_t a = 0; a < flash.size(); ++a) {
        const bool written = a >= c.start && a < c.end;
        if (written ? flash[a] != source[a] : (flash[a] & 0x80) == 0) {
            ADD_FAILURE() << "flash differs at 0x" << std::hex << a;
            break;
        }
    }
    EXPECT_EQ(run.State("drive").value("revision", ""), c.target);

    std::vector<std::vector<std::uint8_t>> completions;
    for (const auto& request : run.Requests()) {
        const auto cdb = e2e::CdbOf(request);
        if (cdb[0] == 0xF3 && cdb[1] == 0x0F && (cdb[2] == 0x80 || cdb[2] == 0x83)) completions.push_back(cdb);
    }
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0], testing_support::CompletionCdb(c));
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyUpdate, ::testing::ValuesIn(testing_support::kModelFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TwoDrives, TheHigherIndexFirstBothFlashedOneSuccessMessage) {
    json scenario = OneDrive("UB10");
    scenario["adapters"].push_back({{"targets", 8}});
    scenario["devices"].push_back({{"adapter", 1}, {"target", 0}, {"id", "second"}, {"vendor", "ORB"},
                                   {"product", "DVD-RW SECOND"}, {"revision", "UB11"}, {"modelLetter", "U"},
                                   {"identity", "FF FF FF FF FF FF"}});
    ProgramRun run(scenario);
    TestPackage package("UB12");
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);

    const auto result = run.Run(package, {{kAdmin, QMessageBox::Yes}, {kSuccess}}, true);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.unexpected.empty());
    ASSERT_EQ(result.boxes.size(), 2u);
    EXPECT_EQ(result.boxes.back().driveLines,
              (QStringList{"ORB     DVD-RW TEST     UB12", "ORB     DVD-RW SECOND   UB12"}));

    int firstCommitAdapter = -1;
    for (const auto& request : run.Requests()) {
        const auto cdb = e2e::CdbOf(request);
        if (cdb[0] == 0xF3 && cdb[2] == 0x80) {
            firstCommitAdapter = request.at("adapter").get<int>();
            break;
        }
    }
    EXPECT_EQ(firstCommitAdapter, 1);
    EXPECT_EQ(run.State("drive").value("revision", ""), "UB12");
    EXPECT_EQ(run.State("second").value("revision", ""), "UB12");
}

// A run that ends early: its one message, the last command the drive received, and no more.
struct EndCase {
    const char* name;
    const char* target;
    json drive;  // scenario fields of the drive at 0:1 (its revision is "revision")
    std::vector<ScriptedBox> boxes;  // after the administrator prompt
    const char* lastCdbStart;        // hex of the first three CDB bytes of the drive's last request
    const char* revisionAfter;
    bool pressUpdate = true;
};

// Test names and failure messages name the case, not its bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

json Fail(const char* command, int nth, json how, int times = 1) {
    json rule = {{"command", command}, {"nth", nth}, {"times", times}};
    rule.update(how);
    return {{"faults", {{"fail", json::array({rule})}}}};
}
json Merge(json base, const json& extra) {
    base.update(extra);
    return base;
}
const json kMediumError = {{"sense", {{"key", 3}, {"asc", 12}, {"ascq", 0}}}};
// A reply of the command that stops after `length` bytes, with GOOD status.
json ShortReply(const char* command, int length) {
    return {{"replies", json::array({{{"command", command}, {"times", -1}, {"length", length}}})}};
}
// The commit takes effect (the drive restarts with the new firmware) but its status is lost.
json CommitStatusLost() {
    json rule = {{"command", "CommitImage"}, {"nth", 1}, {"afterEffect", true}};
    rule.update(kMediumError);
    return {{"faults", {{"fail", json::array({rule})}}}};
}

const EndCase kEnds[] = {
    {"EditionRefused", "UB12", {{"revision", "UB10"}, {"editionLetter", "x"}},
     {{"FW does not match with device !!"}}, "F3 0F 02", "UB10"},
    {"EditionAccepted", "UB12", {{"revision", "UB10"}, {"editionLetter", "a"}}, {{kSuccess}}, "12 00 00", "UB12"},
    {"OlderAnsweredNo", "UB12", {{"revision", "UB15"}},
     {{"The FW is older than previous one. Do you want to continue?", QMessageBox::No}}, "12 00 00", "UB15"},
    {"OlderAnsweredYes", "UB12", {{"revision", "UB15"}},
     {{"The FW is older than previous one. Do you want to continue?", QMessageBox::Yes}, {kSuccess}}, "12 00 00", "UB12"},
    {"SameAnsweredNo", "UB12", {{"revision", "UB12"}},
     {{"The FW is the same as previous one. Do you want to continue?", QMessageBox::No}}, "12 00 00", "UB12"},
    {"SameAnsweredYes", "UB12", {{"revision", "UB12"}},
     {{"The FW is the same as previous one. Do you want to continue?", QMessageBox::Yes}, {kSuccess}}, "12 00 00", "UB12"},
    {"OtherSeriesNoQuestion", "UB12", {{"revision", "UC40"}}, {{kSuccess}}, "12 00 00", "UB12"},
    {"NothingMatched", "UB12", {{"revision", "UB10"}, {"identity", "11 EE 22 DD 33 CC"}},
     {{"The device does not match with this FW !!! "}}, "F3 0F 02", "UB10"},
    {"ChunkFails", "UB12", Merge({{"revision", "UB10"}}, Fail("WriteImageData", 5, kMediumError)),
     {{"Error 911!\nPlease contact your vendor!"}}, "F3 0F 82", "UB10"},
    {"WChunkFails", "WB12", Merge({{"revision", "WB10"}}, Fail("WriteImageData", 5, kMediumError)),
     {{"Error 241!\nPlease contact your vendor!"}}, "F3 0F 82", "WB10"},
    {"MFinishFails", "MB12", Merge({{"revision", "MB10"}}, Fail("FinishDownload", 1, kMediumError)),
     {{"Flash FW fail !\nPlease contact your vendor!"}}, "F3 0F 83", "MB10"},
    {"WFinishFails", "WB12", Merge({{"revision", "WB10"}}, Fail("FinishDownload", 1, kMediumError)),
     {{"Flash FW fail !\nPlease contact your vendor!"}}, "F3 0F 83", "WB10"},
    {"EBootWriteBackFails", "EB12", Merge({{"revision", "EB10"}}, Fail("WriteImageData", 1, kMediumError)),
     {{"Error 911!\nPlease contact your vendor!"}}, "F3 0F 82", "EB10"},
    {"FramedChunkFails", "LB12", Merge({{"revision", "LB10"}, {"flashSize", 0x200000}}, Fail("WriteImageData", 2, kMediumError)),
     {{"Error 911!\nPlease contact your vendor!"}}, "F3 0F 82", "LB10"},
    {"EBootReadFails", "EB12", Merge({{"revision", "EB10"}}, Fail("ReadImageData", 1, kMediumError)),
     {{"Error 896!\nPlease contact your vendor!"}}, "F3 0F 81", "EB10"},
    {"ECommitFails", "EB12", Merge({{"revision", "EB10"}}, Fail("CommitImage", 1, kMediumError)),
     {{"Error 972!!!\nPlease contact your vendor immediately!"}}, "F3 0F 80", "EB10"},
    {"InquiryAfterRestartFails", "UB12", Merge({{"revision", "UB10"}}, Fail("Inquiry", 3, kMediumError)),
     {{"Flash may error, please close this window and restart your system!"}}, "12 00 00", "UB12"},
    {"DriveStaysInUnitAttention", "UB12", {{"revision", "UB10"}, {"unitAttention", -1}},
     {{"The drive did not become ready after the update (it kept reporting UNIT ATTENTION).\n"
       "Flash may error, please close this window and restart your system!"}},
     "00 00 00", "UB12"},
    {"EBootReadShort", "EB12", Merge({{"revision", "EB10"}}, ShortReply("ReadImageData", 16)),
     {{"Error 896!\nPlease contact your vendor!"}}, "F3 0F 81", "EB10"},
    {"NBootReadShort", "NB12", Merge({{"revision", "NB10"}}, ShortReply("ReadImageData", 16)),
     {{"Error 896!\nPlease contact your vendor!"}}, "F3 0F 81", "NB10"},
    {"IdentityBlockShortMatchesNothing", "UB12", Merge({{"revision", "UB10"}}, ShortReply("ReadParameterBlock", 8)),
     {{"The device does not match with this FW !!! "}}, "F3 0F 02", "UB10"},
    {"CommitFailedOldRevisionStays", "UB12", Merge({{"revision", "UB10"}}, Fail("CommitImage", 1, kMediumError)),
     {{"The drive still reports firmware UB10: the new firmware was not taken.\n"
       "Please close this window and restart your system, then try again."}},
     "12 00 00", "UB10"},
    {"CommitFailedNewRevisionTaken", "UB12", Merge({{"revision", "UB10"}}, CommitStatusLost()), {{kSuccess}}, "12 00 00",
     "UB12"},
    {"FramedCommitFailedOldRevisionStays", "LB12",
     Merge({{"revision", "LB10"}, {"flashSize", 0x200000}}, Fail("CommitImage", 1, kMediumError)),
     {{"The drive still reports firmware LB10: the new firmware was not taken.\n"
       "Please close this window and restart your system, then try again."}},
     "12 00 00", "LB10"},
    {"DiscNeverStops", "LB12", Merge({{"revision", "LB10"}}, Fail("StartStopUnit", 1, kMediumError, -1)),
     {{"The drive did not stop its disc, so no firmware has been sent to it.\nPlease remove the disc and try again."}},
     "1B 00 00", "LB10"},
};

class EarlyEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(EarlyEnd, ShowsItsMessageSendsNothingMoreAndEndsWithCodeZero) {
    const EndCase& c = GetParam();
    const std::string letter(1, c.target[0]);
    json extra = c.drive;
    const std::string revision = extra.at("revision");
    ProgramRun run(OneDrive(revision, extra));
    TestPackage package(c.target);
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);

    std::vector<ScriptedBox> script{{kAdmin, QMessageBox::Yes}};
    script.insert(script.end(), c.boxes.begin(), c.boxes.end());
    const auto result = run.Run(package, script, c.pressUpdate);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.unexpected.empty()) << result.unexpected.front();
    EXPECT_EQ(result.boxes.size(), script.size());
    const auto requests = run.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().at("cdb").get<std::string>().substr(0, 8), c.lastCdbStart);
    EXPECT_EQ(run.State("drive").value("revision", revision), c.revisionAfter);
}

INSTANTIATE_TEST_SUITE_P(Ends, EarlyEnd, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply shorter than asked for, with GOOD status, is never written back: the flash and the
// parameter blocks keep what they held.
struct ShortReplyCase {
    const char* name;
    const char* target;
    json reply;
    std::uint8_t edition;                // the package's edition letter (0: none)
    std::vector<ScriptedBox> boxes;      // after the administrator prompt
};

void PrintTo(const ShortReplyCase& c, std::ostream* os) { *os << c.name; }

const ShortReplyCase kShortReplies[] = {
    {"BootAreaOfE", "EB12", ShortReply("ReadImageData", 16), 0, {{"Error 896!\nPlease contact your vendor!"}}},
    {"BootAreaOfV", "VB12", ShortReply("ReadImageData", 16), 0, {{"Error 896!\nPlease contact your vendor!"}}},
    // E is matched without reading its identity; the edition step then cannot read block 7
    // and writes nothing, and the update goes on.
    {"IdentityBlockAtTheEditionStep", "EB12", ShortReply("ReadParameterBlock", 8), 'C', {{kSuccess}}},
    {"IdentityBlockAtMatching", "UB12", ShortReply("ReadParameterBlock", 8), 0,
     {{"The device does not match with this FW !!! "}}},
};

class ShortReplies : public ::testing::TestWithParam<ShortReplyCase> {};

TEST_P(ShortReplies, NothingTheDriveDidNotSendIsWrittenBack) {
    const ShortReplyCase& c = GetParam();
    const std::string revision = std::string(1, c.target[0]) + "B10";
    ProgramRun run(OneDrive(revision, c.reply));
    TestPackage package(c.target);
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);
    if (c.edition != 0) package.EditRecord([&](auto& record) { record.EditionLetter = c.edition; });

    std::vector<ScriptedBox> script{{kAdmin, QMessageBox::Yes}};
    script.insert(script.end(), c.boxes.begin(), c.boxes.end());
    const auto result = run.Run(package, script, true);
    EXPECT_TRUE(result.unexpected.empty()) << result.unexpected.front();
    EXPECT_EQ(result.boxes.size(), script.size());

    for (const auto& request : run.Requests()) {
        const std::string cdb = request.at("cdb");
        EXPECT_NE(cdb.substr(0, 8), "F3 0F 01") << "a parameter block was written back";
        if (c.boxes.front().text != kSuccess) {
            EXPECT_NE(cdb.substr(0, 8), "F3 0F 82") << "image data was written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ShortReplies, ::testing::ValuesIn(kShortReplies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartUp, NoToTheAdministratorPromptEndsBeforeTheWindowRuns) {
    ProgramRun run(OneDrive("UB10"));
    TestPackage package("UB12");
    const auto result = run.Run(package, {{kAdmin, QMessageBox::No}}, false);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.unexpected.empty());
    const auto requests = run.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().at("cdb").get<std::string>().substr(0, 8), "F3 0F 00");  // the vendor information
}

}  // namespace
