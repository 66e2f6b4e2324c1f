// The window and the headless mode run the same logic: on the same emulated drives, with the
// same answers, they send the same requests in the same order (the emulator's request logs are
// equal, data digests included) and wait the same ticks at the same points (their run logs
// tell the same story, times aside).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "HeadlessFixture.h"
#include "ProgramRun.h"
#include "runlog/RunRecorder.h"

namespace headless_tests {
namespace {

using nlohmann::json;

// A run log's lines without their times, the head line that names the front end and the time
// of the start, the closing line, the time each command took, and the sleep hold's line: the
// window here is built with the test's options, which hold nothing (main() gives the program's
// window the same hold as the headless mode).
std::vector<std::string> Story(const std::string& log) {
    std::vector<std::string> story;
    for (const auto& line : Lines(log)) {
        if (line.size() < 12) continue;
        std::string event = line.substr(12);
        if (event.starts_with("mavrek ") || event.starts_with("end: ") || event.starts_with("sleep and shutdown ")) {
            continue;
        }
        if (const auto took = event.find(" took "); took != std::string::npos) event.erase(took);
        if (event.starts_with("history: ")) {
            // The time of the history line is the moment the update ended.
            auto entry = json::parse(event.substr(9));
            entry.erase("time");
            entry.erase("attempt");  // named by the run's start
            entry.erase("started");  // the moment the drive's update began
            event = "history: " + entry.dump();
        }
        story.push_back(event);
    }
    return story;
}

TEST(WindowAndHeadless, SendTheSameCommandsInTheSameOrderWithTheSameWaits) {
    std::ifstream scenarioFile(MAVREK_DEMO_SCENARIO);
    const json scenario = json::parse(scenarioFile);
    testing_support::TestPackage package("UB12");
    package.SetRawIdentity(0x070000, testing_support::kImageIdentity);

    // The headless mode in a child process, with its own drives' state and request log.
    HeadlessFixture headless(scenario);
    const auto headlessRun = headless.Run(package, {"--yes"});
    ASSERT_EQ(headlessRun.exitCode, 0) << headlessRun.errorText;
    const auto headlessLogs = headless.RunLogs();
    ASSERT_EQ(headlessLogs.size(), 1u);

    // The window in this process, on fresh drives of the same scenario.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "headless_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    e2e::ProgramRun window(scenario);
    std::ostringstream errors;
    runlog::RunLog log(errors);
    const auto windowLog = headless.Folder() / "window.log";
    ASSERT_TRUE(log.Open(windowLog));
    runlog::RunRecorder recorder(log, {}, errors, nullptr);
    const auto windowRun = window.Run(
        package,
        {{"User is required to have Administrator rights in order to execute the firmware flash utility successfully.",
          QMessageBox::Yes},
         {"The device update has completed successfully.\nPlease re-boot your computer."}},
        true, std::chrono::milliseconds(5), &recorder);
    recorder.Finish("the window ended");
    ASSERT_EQ(windowRun.exitCode, 0);
    ASSERT_TRUE(windowRun.unexpected.empty()) << windowRun.unexpected.front();
    ASSERT_TRUE(windowRun.updatePressed);

    const auto windowRequests = window.Requests();
    const auto headlessRequests = headless.Requests();
    ASSERT_GT(windowRequests.size(), 50u);
    EXPECT_EQ(windowRequests, headlessRequests);

    const auto windowStory = Story(ReadText(windowLog));
    const auto headlessStory = Story(ReadText(headlessLogs[0]));
    EXPECT_EQ(Count(ReadText(windowLog), "wait 10 ticks"), 2u);
    EXPECT_EQ(windowStory, headlessStory);
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

}  // namespace
}  // namespace headless_tests
