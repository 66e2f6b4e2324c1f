// The window on a real X server that ends in the middle of a download (the session logged out,
// the server crashed): the update goes on to its end without the window, and every drive keeps
// its new firmware. Runs the demo walkthrough on a private Xvfb, with slow emulated drives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "KeptRevision.h"
#include "TestFiles.h"

extern char** environ;

namespace {

using tooltest::KeptRevision;
using tooltest::ScratchFolder;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// A child process that is killed and reaped when the test leaves.
class Child {
public:
    Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          posix_spawn_file_actions_t* actions) {
        std::vector<char*> argv;
        for (const auto& text : arguments) argv.push_back(const_cast<char*>(text.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& text : environment) envp.push_back(const_cast<char*>(text.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~Child() { Stop(SIGKILL); }

    bool Started() const { return pid_ > 0; }
    void Stop(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // The exit code, or -1 when it did not end within `bound` (it is then killed) or was killed.
    int Wait(std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Stop(SIGKILL);
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// The environment of this test without anything that names a display or a Qt platform.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("QT_QPA_") ||
            text.starts_with("XDG_RUNTIME_DIR=")) {
            continue;
        }
        // Under AddressSanitizer: libxkbcommon-x11 reads the X server's keymap names with strndup
        // from buffers that are not terminated, which the sanitizer's strndup check reports
        // inside that system library before the window opens.
        if (text.starts_with("ASAN_OPTIONS=")) {
            environment.push_back(text + ":intercept_strndup=0");
            continue;
        }
        environment.push_back(text);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

std::string ReadText(const std::filesystem::path& file) {
    const auto bytes = tooltest::ReadBytes(file);
    return std::string(bytes.begin(), bytes.end());
}


TEST(DisplayLoss, TheXServerEndingDuringADownloadCostsTheWindowNeverTheFlash) {
    if (::access(kXvfb, X_OK) != 0) GTEST_SKIP() << "no Xvfb on this machine (package xvfb)";
    ScratchFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);

    // The demo drives, each command taking 150 ms: a drive's download lasts about three seconds.
    nlohmann::json scenario = nlohmann::json::parse(std::ifstream(MAVREK_DEMO_SCENARIO));
    std::vector<std::string> ids;
    for (auto& device : scenario.at("devices")) {
        if (!device.contains("id")) continue;
        device["faults"] = {{"completionDelayMs", 150}};
        ids.push_back(device.at("id").get<std::string>());
    }
    ASSERT_FALSE(ids.empty());
    const auto scenarioFile = folder / "scenario.json";
    std::ofstream(scenarioFile) << scenario.dump(2);

    // A private X server that tells its display number once it is ready.
    int displayPipe[2];
    ASSERT_EQ(::pipe2(displayPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t serverActions;
    posix_spawn_file_actions_init(&serverActions);
    posix_spawn_file_actions_adddup2(&serverActions, displayPipe[1], 3);
    posix_spawn_file_actions_addopen(&serverActions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    Child server({kXvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, Environment({}),
                 &serverActions);
    posix_spawn_file_actions_destroy(&serverActions);
    ::close(displayPipe[1]);
    ASSERT_TRUE(server.Started());
    std::string display;
    char digit = 0;
    while (::read(displayPipe[0], &digit, 1) == 1 && digit != '\n') display.push_back(digit);
    ::close(displayPipe[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    const auto outputFile = folder / "walkthrough.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Child window({MAVREK_DEMO_WALKTHROUGH, "--scenario", scenarioFile.string(), "--state", (folder / "state").string(),
                  "--screenshots", (folder / "shots").string(), "--tick", "50", "--timeout", "120"},
                 Environment({"DISPLAY=:" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + folder.path().string()}),
                 &actions);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(window.Started());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadText(outputFile).find("pressing Update") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(ReadText(outputFile).find("pressing Update"), std::string::npos)
        << ReadText(outputFile);
    // Some chunks into the first drive's download.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server.Stop(SIGTERM);

    window.Wait(std::chrono::seconds(120));
    const std::string output = ReadText(outputFile);
    EXPECT_NE(output.find("the display was lost during the update"), std::string::npos) << output;
    EXPECT_NE(output.find("The program ended with exit code 0."), std::string::npos) << output;
    EXPECT_EQ(output.find("The X11 connection broke"), std::string::npos) << output;
    for (const auto& id : ids) {
        EXPECT_EQ(KeptRevision(scenarioFile, folder / "state", id), MAVREK_DEMO_FIRMWARE_VERSION) << id << "\n" << output;
        EXPECT_NE(output.find(id + ": firmware revision UB10 -> " MAVREK_DEMO_FIRMWARE_VERSION), std::string::npos)
            << output;
    }
}

}  // namespace
