// The emulator as the ASPI library: loaded at run time by its path, exactly as the program
// loads its layer, with its scenario, state folder and log found as a user would set them up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "EmulatorTestSupport.h"
#include "platform/SharedLibrary.h"

namespace {

using emulator_test::TempFolder;

const std::filesystem::path kScenarios = EMULATOR_SCENARIOS;

void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string InquiryText(const drive::AspiTransport& transport) {
    return std::string(transport.TransferBuffer.begin() + 8, transport.TransferBuffer.begin() + 36);
}

class AspiLibrary : public testing::Test {
protected:
    void SetUp() override {
        testing_support::UnsetEnvironment("MAVREK_EMU_SCENARIO");
        testing_support::UnsetEnvironment("MAVREK_EMU_LOG");
        testing_support::SetEnvironment("MAVREK_EMU_STATE", (folder / "state").string());
    }
    void TearDown() override {
        testing_support::UnsetEnvironment("MAVREK_EMU_SCENARIO");
        testing_support::UnsetEnvironment("MAVREK_EMU_LOG");
        testing_support::UnsetEnvironment("MAVREK_EMU_STATE");
    }
    static void UseScenario(const std::filesystem::path& path) {
        testing_support::SetEnvironment("MAVREK_EMU_SCENARIO", path.string());
    }
    void UseScenarioText(const std::string& text) {
        WriteText(folder / "scenario.json", text);
        UseScenario(folder / "scenario.json");
    }

    TempFolder folder;
    testing_support::ScriptedShell shell;
};

TEST_F(AspiLibrary, TheDemoBesideTheProgramFillsTheDriveTableWithItsCdDrives) {
    UseScenario(kScenarios / "demo.json");
    drive::AspiTransport transport(shell);  // the library in the program's own folder
    ASSERT_TRUE(transport.InitAspi());
    ASSERT_EQ(transport.DriveCount, 2);
    EXPECT_EQ(transport.DriveTable[0], 0x0001u);
    EXPECT_EQ(transport.DriveTable[1], 0x0100u);

    emulator_test::SelectedDriveCommands commands(transport);
    transport.CurrentDrive = 0;
    ASSERT_TRUE(commands.Inquiry(36));
    EXPECT_EQ(InquiryText(transport), "ORB     DVD-RW DU-1650A UB10");
    transport.CurrentDrive = 1;
    ASSERT_TRUE(commands.Inquiry(36));
    EXPECT_EQ(InquiryText(transport), "ORB     DVD-RW DU-1650B UB10");
    ASSERT_TRUE(commands.ReadParameterBlock(128, 7));
    EXPECT_EQ(transport.TransferBuffer[7], 'Y');
    EXPECT_TRUE(std::all_of(transport.TransferBuffer.begin() + 122, transport.TransferBuffer.begin() + 128,
                            [](std::uint8_t b) { return b == 0xFF; }));
    ASSERT_TRUE(commands.ReadDriveIdentity());
    EXPECT_EQ(transport.TransferBuffer[0], 'U');
}

TEST_F(AspiLibrary, AMissingScenarioIsReportedAndNoAdaptersAreOffered) {
    UseScenario(folder / "absent.json");
    drive::AspiLibrary library;
    ASSERT_TRUE(library.Load(drive::DefaultAspiLibraryPath())) << library.Error();
    testing::internal::CaptureStderr();
    EXPECT_EQ(library.GetASPI32SupportInfo(), aspi::PackSupportInfo(0, aspi::SS_COMP));
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find((folder / "absent.json").string() + ": cannot be read"), std::string::npos) << output;

    aspi::SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
    EXPECT_EQ(library.SendASPI32Command(&inquiry), aspi::SS_INVALID_HA);

    drive::AspiTransport transport(shell);
    EXPECT_FALSE(transport.InitAspi());
}

TEST_F(AspiLibrary, AnInvalidScenarioNamesTheKeyOnce) {
    UseScenarioText(R"({"adapters": [{}], "devices": [{"adapter": 0, "target": 0, "idenity": "00"}]})");
    drive::AspiLibrary library;
    ASSERT_TRUE(library.Load(drive::DefaultAspiLibraryPath())) << library.Error();
    testing::internal::CaptureStderr();
    EXPECT_EQ(library.GetASPI32SupportInfo() & 0xFF, 0u);
    EXPECT_EQ(library.GetASPI32SupportInfo() & 0xFF, 0u) << "the scenario is read once";
    const std::string output = testing::internal::GetCapturedStderr();
    const std::string reason = "devices[0].idenity: unknown key";
    ASSERT_NE(output.find(reason), std::string::npos) << output;
    EXPECT_EQ(output.find(reason), output.rfind(reason)) << output;
}

TEST_F(AspiLibrary, FindsScenarioAndStateBesideItselfAndKeepsStateAcrossLoads) {
    const auto app = folder / "app";
    std::filesystem::create_directories(app);
    std::filesystem::copy_file(drive::DefaultAspiLibraryPath(), app / platform::AspiLibraryFileName());
    std::filesystem::copy_file(kScenarios / "demo.json", app / "scenario.json");
    testing_support::UnsetEnvironment("MAVREK_EMU_STATE");
    drive::TransportOptions options;
    options.libraryPath = (app / platform::AspiLibraryFileName()).string();

    const std::uint8_t identity[] = {0x4D, 0xB2, 0x52, 0xAD, 0x4B, 0xB4};
    {
        drive::AspiTransport transport(shell, options);
        ASSERT_TRUE(transport.InitAspi());
        emulator_test::SelectedDriveCommands commands(transport);
        transport.CurrentDrive = 1;
        ASSERT_TRUE(commands.ReadParameterBlock(128, 7));
        std::copy(std::begin(identity), std::end(identity), transport.TransferBuffer.begin() + 122);
        ASSERT_TRUE(commands.WriteParameterBlock(128, 7));
    }
    EXPECT_TRUE(std::filesystem::exists(app / "state" / "demo-b.json"));

    drive::AspiTransport again(shell, options);
    ASSERT_TRUE(again.InitAspi());
    emulator_test::SelectedDriveCommands commands(again);
    again.CurrentDrive = 1;
    ASSERT_TRUE(commands.ReadParameterBlock(128, 7));
    EXPECT_TRUE(std::equal(std::begin(identity), std::end(identity), again.TransferBuffer.begin() + 122));
}

TEST_F(AspiLibrary, UnloadingAndLoadingAgainReadsTheScenarioAgain) {
    UseScenarioText(R"({"adapters": [{}], "devices": [{"adapter": 0, "target": 3}]})");
    {
        drive::AspiTransport transport(shell);
        ASSERT_TRUE(transport.InitAspi());
        EXPECT_EQ(transport.DriveCount, 1);
        transport.ReleaseLibrary();
    }
    UseScenarioText(R"({"adapters": [{}, {}], "devices": [
        {"adapter": 0, "target": 2}, {"adapter": 1, "target": 0}, {"adapter": 1, "target": 1, "type": 1}]})");
    drive::AspiTransport transport(shell);
    ASSERT_TRUE(transport.InitAspi());
    ASSERT_EQ(transport.DriveCount, 2);
    EXPECT_EQ(transport.DriveTable[0], 0x0002u);
    EXPECT_EQ(transport.DriveTable[1], 0x0100u);
}

// Before the tests whose scenario completes late: on Windows a library whose worker has
// started stays loaded until the process ends, and this one needs its own scenario read.
TEST_F(AspiLibrary, TheProgramTakesADriveThroughTheLibraryOrHearsWhyNot) {
    UseScenarioText(R"({"adapters": [{}], "devices": [
        {"adapter": 0, "target": 0},
        {"adapter": 0, "target": 1, "claimRefused": "mounted at /media/disc"}]})");
    drive::AspiTransport transport(shell);
    ASSERT_TRUE(transport.InitAspi());
    ASSERT_EQ(transport.DriveCount, 2);
    EXPECT_TRUE(transport.ClaimDrive(0, true));
    const auto held = transport.ClaimDrive(1, true);
    EXPECT_FALSE(held);
    EXPECT_EQ(held.reason(), "mounted at /media/disc");
    EXPECT_TRUE(transport.ClaimDrive(0, false));
}

TEST_F(AspiLibrary, LateCompletionAndTheRequestLogFile) {
    UseScenarioText(R"({"adapters": [{}], "devices": [
        {"adapter": 0, "target": 0, "modelLetter": "E", "faults": {"completionDelayMs": 2}}]})");
    testing_support::SetEnvironment("MAVREK_EMU_LOG", (folder / "log.jsonl").string());
    {
        drive::AspiTransport transport(shell);
        ASSERT_TRUE(transport.InitAspi());
        emulator_test::SelectedDriveCommands commands(transport);
        ASSERT_TRUE(commands.ReadFlashSize());
        EXPECT_EQ(transport.TransferBuffer[1], 0x02);
        ASSERT_TRUE(commands.TestUnitReady());
    }
    std::ifstream log(folder / "log.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("cdb":"F3 0E 10 00 00 00 00 00 00 00 00 00")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(R"("direction":"none")"), std::string::npos) << lines[1];
}

TEST_F(AspiLibrary, UnloadingWithARequestPendingEndsItAndStopsTheWorker) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows a library that completes late stays loaded until the process ends";
#endif
    UseScenarioText(R"({"adapters": [{}], "devices": [
        {"adapter": 0, "target": 0, "faults": {"completionDelayMs": 600000}}]})");
    drive::AspiLibrary library;
    ASSERT_TRUE(library.Load(drive::DefaultAspiLibraryPath())) << library.Error();
    ASSERT_EQ(library.GetASPI32SupportInfo(), aspi::PackSupportInfo(1, aspi::SS_COMP));
    emulator_test::RawExec inquiry(0, 0, {0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    ASSERT_EQ(library.SendASPI32Command(&inquiry.block), aspi::SS_PENDING);
    library.Release();
    EXPECT_EQ(inquiry.Status(), aspi::SS_ABORTED);
    EXPECT_EQ(inquiry.buffer[0], 0xAA);
}

TEST_F(AspiLibrary, ExportsOnlyTheTwoEntryPoints) {
    platform::SharedLibrary library;
    ASSERT_TRUE(library.Load(drive::DefaultAspiLibraryPath())) << library.Error();
    EXPECT_NE(library.Symbol("GetASPI32SupportInfo"), nullptr);
    EXPECT_NE(library.Symbol("SendASPI32Command"), nullptr);
    EXPECT_EQ(library.Symbol("_ZN8emulator10FillerByteEmjj"), nullptr);
    EXPECT_EQ(library.Symbol("_ZN8emulator13ParseScenarioESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

}  // namespace
