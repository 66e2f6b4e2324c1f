// The Win32 window end to end under wine: the real program (its tick shortened) beside the
// drive emulator library, driven from outside through its windows. Each test checks what a
// user sees (captions, controls, boxes and their texts), answers as a user would, and checks
// the emulated drives afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ModelFamilies.h"
#include "TextFiles.h"
#include "WindowDriver.h"
#include "app/FormLayout.h"
#include "app/WindowTexts.h"
#include "drive/Messages.h"
#include "messages/Texts.h"

namespace {

using namespace window_test;
using nlohmann::json;

// Wine shows windows on an X server; without one there is nothing to drive.
class DisplayEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (DISPLAY is not set)";
    }
};
testing::Environment* const kDisplay = testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// A bus with a disk at 0:0 and one drive of `letter`'s family at 0:1 (id "drive"), revision
// xB10, with the identity of the demo firmware.
std::string OneDrive(char letter, std::uint32_t flashSize, json faults = nullptr) {
    const std::string revision = std::string(1, letter) + "B10";
    json drive = {{"adapter", 0},      {"target", 1},          {"id", "drive"},
                  {"vendor", "ORB"},   {"product", "DVD-RW TEST"}, {"revision", revision},
                  {"modelLetter", std::string(1, letter)}, {"flashSize", flashSize}};
    if (!faults.is_null()) drive["faults"] = faults;
    const json scenario = {{"log", true},
                           {"adapters", json::array({{{"targets", 8}}})},
                           {"devices", json::array({{{"adapter", 0}, {"target", 0}, {"type", 0}}, drive})}};
    return scenario.dump(2);
}

// The drive's revision as the emulator kept it; its scenario revision when it kept nothing.
std::string KeptRevision(const std::filesystem::path& folder, const std::string& id, const std::string& initial) {
    std::ifstream file(folder / "state" / (id + ".json"));
    if (!file) return initial;
    return json::parse(file).value("revision", initial);
}

// How many requests of the log carry a CDB starting with `prefix` ("F3 0F 82").
int Requests(const std::filesystem::path& folder, const std::string& prefix) {
    std::ifstream log(folder / "requests.jsonl");
    int count = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("\"cdb\":\"" + prefix) != std::string::npos) ++count;
    }
    return count;
}

void ExpectBox(const std::optional<Box>& box, const std::string& caption, const std::string& text, bool icon) {
    ASSERT_TRUE(box.has_value()) << "no box for: " << text;
    EXPECT_EQ(box->caption, caption);
    EXPECT_EQ(box->text, text);
    EXPECT_EQ(box->hasIcon, icon) << text;
}

// Answers the administrator prompt with Yes and waits for the main window.
HWND PastTheAdministratorPrompt(ProgramProcess& program) {
    const auto prompt = program.WaitForBox();
    ExpectBox(prompt, "Tolvane", messages::kAdministratorPrompt, true);
    if (prompt) Answer(*prompt, IDYES);
    return program.WaitForWindow(app::kMainCaption);
}

HWND Control(HWND form, int id) {
    HWND control = ::GetDlgItem(form, id);
    if (control == nullptr) control = ::GetDlgItem(::GetDlgItem(form, app::kIdPCtrl), id);
    return control;
}

// --- Every model family ---------------------------------------------------------------------

// The demo images carry this revision tag; a drive flashed with them reports it.
constexpr const char* kDemoImageRevision = "UB12";

class FamilyUpdate : public testing::TestWithParam<testing_support::ModelFamilyCase> {};

// The package holds the demo images, not the family's own frame: what the window shows and
// the drive keeps is checked here, the bytes of the flash by the levels below.
TEST_P(FamilyUpdate, UpdateFlashesTheDriveAndReportsSuccess) {
    const testing_support::ModelFamilyCase& c = GetParam();
    const auto folder = PrepareRunFolder(c.name, OneDrive(c.target[0], c.flashSize), c.target);
    ProgramProcess program(folder);

    HWND form = PastTheAdministratorPrompt(program);
    ASSERT_NE(form, nullptr) << "the main window did not show";
    EXPECT_EQ(ControlText(Control(form, app::kIdEUpdate)), c.target);
    HWND update = Control(form, app::kIdBbFlash);
    ASSERT_TRUE(::IsWindowEnabled(update));
    ASSERT_TRUE(::IsWindowVisible(Control(form, app::kIdPCtrl)));
    Click(update);

    ExpectBox(program.WaitForBox(), "Tolvane", messages::kUpdateSucceeded, true);
    const auto success = program.WaitForBox();
    if (success) Answer(*success, IDOK);
    EXPECT_EQ(program.WaitForExit(), DWORD{0});
    EXPECT_EQ(KeptRevision(folder, "drive", ""), kDemoImageRevision);
    EXPECT_GT(Requests(folder, "F3 0F 82"), 0) << "image chunks written";
    const char* completion = c.completion == testing_support::Completion::Commit ? "F3 0F 80" : "F3 0F 83";
    EXPECT_EQ(Requests(folder, completion), 1) << "the download completed once";
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyUpdate, testing::ValuesIn(testing_support::kModelFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The window itself ---------------------------------------------------------------------

TEST(MainWindow, ShowsTheFormAsDescribed) {
    const auto folder = PrepareRunFolder("form", OneDrive('U', 0x80000));
    ProgramProcess program(folder);
    HWND form = PastTheAdministratorPrompt(program);
    ASSERT_NE(form, nullptr);

    EXPECT_EQ(WindowText(form), " Tolvane v2.9");
    RECT client{};
    ::GetClientRect(form, &client);
    EXPECT_EQ(client.right, 297);
    EXPECT_EQ(client.bottom, 152);
    const LONG style = ::GetWindowLongA(form, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME) << "not resizable";
    EXPECT_TRUE(::GetWindowLongA(form, GWL_EXSTYLE) & WS_EX_TOPMOST) << "stays on top";

    for (const app::ControlPlace& place : app::kControlPlaces) {
        HWND control = Control(form, place.id);
        ASSERT_NE(control, nullptr) << place.id;
        const RECT at = PlaceInParent(control);
        EXPECT_EQ(at.left, place.left) << place.id;
        EXPECT_EQ(at.top, place.top) << place.id;
        EXPECT_EQ(at.right - at.left, place.width) << place.id;
        if (place.id != app::kIdCbDrv) {
            EXPECT_EQ(at.bottom - at.top, place.height) << place.id;  // the list's includes its drop-down
        }
    }
    EXPECT_EQ(ControlText(Control(form, app::kIdLabel2)), "Update F/W to ");
    EXPECT_EQ(ControlText(Control(form, app::kIdEUpdate)), "UB12");
    EXPECT_EQ(ControlText(Control(form, app::kIdBbFlash)), "Update");
    EXPECT_EQ(ControlText(Control(form, app::kIdBtnExit)), "Exit");
    EXPECT_EQ(ControlText(Control(form, app::kIdPanel1)), "Can't recognize device!");
    HWND list = Control(form, app::kIdCbDrv);
    EXPECT_EQ(::SendMessageA(list, CB_GETCOUNT, 0, 0), 1) << "the disk is not listed";
    EXPECT_EQ(::SendMessageA(list, CB_GETCURSEL, 0, 0), 0);
    EXPECT_NE(ControlText(list).find("DVD-RW TEST"), std::string::npos) << ControlText(list);
    EXPECT_FALSE(::GetWindowLongA(Control(form, app::kIdEUpdate), GWL_STYLE) & WS_TABSTOP);

    // The children in tab order: the list, the button panel (over the message panel), ...
    std::vector<int> order;
    for (HWND child = ::GetWindow(form, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        order.push_back(::GetDlgCtrlID(child));
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], app::kIdCbDrv);
    EXPECT_EQ(order[1], app::kIdPCtrl);
    EXPECT_EQ(order[2], app::kIdPanel1);

    // Exit ends the program.
    Click(Control(form, app::kIdBtnExit));
    EXPECT_EQ(program.WaitForExit(), DWORD{0});
}

TEST(MainWindow, NoToTheAdministratorPromptEndsTheProgramBeforeAnythingIsWritten) {
    const auto folder = PrepareRunFolder("admin-no", OneDrive('U', 0x80000));
    ProgramProcess program(folder);
    const auto prompt = program.WaitForBox();
    ExpectBox(prompt, "Tolvane", messages::kAdministratorPrompt, true);
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(WindowsTitled(program.Id(), app::kMainCaption).empty()) << "the window shows only after the prompt";
    Answer(*prompt, IDNO);
    EXPECT_EQ(program.WaitForExit(), DWORD{0});
    EXPECT_EQ(Requests(folder, "F3 0F 01"), 0) << "no parameter block written";
    EXPECT_EQ(Requests(folder, "F3 0F 8"), 0) << "nothing downloaded";
    EXPECT_EQ(KeptRevision(folder, "drive", "UB10"), "UB10");
}

TEST(MainWindow, AFailingChunkShowsTheErrorWithoutCaptionAndLeavesTheFirmware) {
    const json faults = {{"fail", json::array({{{"command", "WriteImageData"},
                                                {"nth", 2},
                                                {"sense", {{"key", 3}, {"asc", "0x0C"}, {"ascq", 0}}}}})}};
    const auto folder = PrepareRunFolder("chunk", OneDrive('U', 0x80000, faults));
    ProgramProcess program(folder);
    HWND form = PastTheAdministratorPrompt(program);
    ASSERT_NE(form, nullptr);
    Click(Control(form, app::kIdBbFlash));

    const auto error = program.WaitForBox();
    ExpectBox(error, "Error", messages::kChunkFailed, false);
    if (error) Answer(*error, IDOK);
    EXPECT_EQ(program.WaitForExit(), DWORD{0});
    EXPECT_EQ(KeptRevision(folder, "drive", "UB10"), "UB10");
    EXPECT_EQ(Requests(folder, "F3 0F 80"), 0) << "the download was never completed";
}

// --- Shutdown while a flash runs -------------------------------------------------------------

// What the window answers when Windows asks whether the session may end (nonzero: it may).
LRESULT QueryEndSession(HWND form) {
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutA(form, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer) == 0) {
        ADD_FAILURE() << "the window did not answer WM_QUERYENDSESSION";
    }
    return static_cast<LRESULT>(answer);
}

// The end of the session is refused from the first drive's checks (its question is on screen)
// until the drives are done with; before Update and at the closing box it goes through.
TEST(MainWindow, RefusesTheEndOfTheSessionOnlyWhileTheDrivesAreUpdated) {
    // The drive already reports the release's version: its question comes during the update.
    const auto folder = PrepareRunFolder("session", OneDrive('U', 0x80000), "UB10");
    ProgramProcess program(folder);
    HWND form = PastTheAdministratorPrompt(program);
    ASSERT_NE(form, nullptr);
    EXPECT_NE(QueryEndSession(form), 0) << "before Update";
    Click(Control(form, app::kIdBbFlash));

    const auto question = program.WaitForBox();
    ExpectBox(question, "Tolvane", messages::kSameQuestion, true);
    EXPECT_EQ(QueryEndSession(form), 0) << "during the update";
    if (question) Answer(*question, IDYES);

    const auto success = program.WaitForBox();
    ExpectBox(success, "Tolvane", messages::kUpdateSucceeded, true);
    EXPECT_NE(QueryEndSession(form), 0) << "at the box that ends the run";
    if (success) Answer(*success, IDOK);
    EXPECT_EQ(program.WaitForExit(), DWORD{0});
    EXPECT_GT(Requests(folder, "F3 0F 82"), 0) << "image chunks written";
}

// --- The single-instance guard --------------------------------------------------------------

TEST(SingleInstance, ASecondStartBringsTheFirstForwardAndEnds) {
    const auto folder = PrepareRunFolder("guard", OneDrive('U', 0x80000));
    ProgramProcess first(folder);
    HWND form = PastTheAdministratorPrompt(first);
    ASSERT_NE(form, nullptr);
    ::PostMessageA(form, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    const auto applicationWindows = AllWindowsTitled("ORB Mavrek");
    ASSERT_EQ(applicationWindows.size(), 1u);
    for (int i = 0; i < 100 && ::IsWindowVisible(form); ++i) ::Sleep(50);
    EXPECT_FALSE(::IsWindowVisible(form)) << "minimised with the application window";

    ProgramProcess second(folder);
    EXPECT_EQ(second.WaitForExit(), DWORD{0});
    for (int i = 0; i < 100 && !::IsWindowVisible(form); ++i) ::Sleep(50);
    EXPECT_TRUE(::IsWindowVisible(form)) << "restored";
    EXPECT_FALSE(::IsIconic(applicationWindows.front()));
    EXPECT_EQ(AllWindowsTitled(app::kMainCaption).size(), 1u);
    EXPECT_TRUE(first.Running());

    Click(Control(form, app::kIdBtnExit));
    EXPECT_EQ(first.WaitForExit(), DWORD{0});
}

TEST(SingleInstance, TwoStartedAtOnceEndWithOneRunning) {
    const auto folder = PrepareRunFolder("race", OneDrive('U', 0x80000));
    ProgramProcess one(folder);
    ProgramProcess other(folder);
    // One of them ends by itself; the other shows its administrator prompt.
    for (int i = 0; i < 1800 && one.Running() && other.Running(); ++i) ::Sleep(50);
    ASSERT_NE(one.Running(), other.Running()) << "exactly one keeps running";
    ProgramProcess& running = one.Running() ? one : other;
    ProgramProcess& ended = one.Running() ? other : one;
    EXPECT_EQ(ended.WaitForExit(), DWORD{0});
    const auto prompt = running.WaitForBox();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(AllWindowsTitled("ORB Mavrek").size(), 1u);
    Answer(*prompt, IDNO);
    EXPECT_EQ(running.WaitForExit(), DWORD{0});
}

// --- From a console ----------------------------------------------------------------------

using testing_support::ReadText;

TEST(Headless, UpdatesTheDrivesWithoutAWindowAndEndsWithZero) {
    const auto folder = PrepareRunFolder("headless", OneDrive('U', 0x80000));
    ProgramProcess program(folder, L"--headless --yes", folder / "stderr.txt");
    EXPECT_EQ(program.WaitForExit(), DWORD{0});
    const std::string out = ReadText(folder / "stderr.txt");
    EXPECT_NE(out.find(std::string("Tolvane: ") + messages::kAdministratorPrompt + " -> Yes"), std::string::npos) << out;
    EXPECT_NE(out.find("Tolvane: The device update has completed successfully."), std::string::npos) << out;
    EXPECT_NE(out.find("(exit code 0)"), std::string::npos) << out;
    EXPECT_EQ(KeptRevision(folder, "drive", ""), kDemoImageRevision);
    EXPECT_EQ(Requests(folder, "F3 0F 80"), 1) << "the download completed once";
}

TEST(Headless, WithoutYesTheAdministratorPromptIsDeclinedAndNothingIsWritten) {
    const auto folder = PrepareRunFolder("headless-no", OneDrive('U', 0x80000));
    ProgramProcess program(folder, L"--headless", folder / "stderr.txt");
    EXPECT_EQ(program.WaitForExit(), DWORD{2});
    const std::string out = ReadText(folder / "stderr.txt");
    EXPECT_NE(out.find(std::string(messages::kAdministratorPrompt) + " -> No"), std::string::npos) << out;
    EXPECT_EQ(KeptRevision(folder, "drive", "UB10"), "UB10");
    EXPECT_EQ(Requests(folder, "F3 0F 82"), 0) << "no image chunk written";
}

TEST(Headless, ARunningWindowKeepsAHeadlessStartAwayFromTheDrives) {
    const auto folder = PrepareRunFolder("headless-guard", OneDrive('U', 0x80000));
    ProgramProcess window(folder);
    const auto prompt = window.WaitForBox();
    ASSERT_TRUE(prompt);

    ProgramProcess headless(folder, L"--headless --yes", folder / "stderr.txt");
    EXPECT_EQ(headless.WaitForExit(), DWORD{2});
    EXPECT_NE(ReadText(folder / "stderr.txt").find("another mavrek is running"), std::string::npos);

    Answer(*prompt, IDNO);
    EXPECT_EQ(window.WaitForExit(), DWORD{0});
    EXPECT_EQ(KeptRevision(folder, "drive", "UB10"), "UB10");
}

}  // namespace
