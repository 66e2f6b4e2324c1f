// One headless run of the program (as a child process: --child in HeadlessMain.cpp) on emulated
// drives: the scenario, the drives' state, the emulator's request log and the state folder of
// the run's log and history all live in a fresh folder of the test's.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestPackage.h"
#include "TextFiles.h"

namespace headless_tests {

struct HeadlessResult {
    std::optional<int> exitCode;  // nullopt: the run did not end in time or was killed
    std::string errorText;        // everything it wrote on standard error
    std::string outputText;       // everything it wrote on standard output
    std::vector<std::string> lines;
};

class HeadlessFixture {
public:
    explicit HeadlessFixture(const nlohmann::json& scenario);
    ~HeadlessFixture();
    HeadlessFixture(const HeadlessFixture&) = delete;
    HeadlessFixture& operator=(const HeadlessFixture&) = delete;

    // Runs `mavrek --headless` with `arguments` (--headless is added) and the package.
    // `library` empty: the emulator library beside the test program.
    HeadlessResult Run(const testing_support::TestPackage& package, std::vector<std::string> arguments,
                       std::string library = {}, std::string stateHome = {});
    // Starts such a run with a tick of `tickMs` and returns at once; its standard error goes to
    // `errorFile`, its standard output to `outputFile`.
    std::unique_ptr<ChildProcess> Start(const testing_support::TestPackage& package, std::vector<std::string> arguments,
                                        int tickMs, const std::filesystem::path& errorFile, std::string library = {},
                                        std::string stateHome = {},
                                        const std::filesystem::path& outputFile = "/dev/null");

    // The system bus of the runs from now on (DBUS_SYSTEM_BUS_ADDRESS); by default none.
    void UseSystemBus(std::string address) { systemBus_ = std::move(address); }
    // The runs from now on find their state folder through HOME, XDG_STATE_HOME unset.
    void UseHome(std::filesystem::path home) { home_ = std::move(home); }

    // A variable of the runs' environment from now on, besides the fixture's own.
    void SetChildVariable(const std::string& name, std::string value) { childVariables_[name] = std::move(value); }
    // The runs' standard descriptors from now on as `descriptors` sets them up, instead of
    // Start's files.
    void SetStandardDescriptors(std::function<void(posix_spawn_file_actions_t*)> descriptors) {
        standardDescriptors_ = std::move(descriptors);
    }

    const std::filesystem::path& Folder() const { return folder_; }
    // $XDG_STATE_HOME of the runs, and mavrek's folder in it.
    std::filesystem::path StateHome() const { return folder_ / "xdg-state"; }
    std::filesystem::path RecordFolder() const { return StateHome() / "mavrek"; }
    // The run logs in the record folder, oldest first.
    std::vector<std::filesystem::path> RunLogs() const;
    // Every request the emulator executed, over all runs.
    std::vector<nlohmann::json> Requests() const;
    nlohmann::json DriveState(const std::string& id) const;

private:
    std::filesystem::path folder_;
    std::string systemBus_ = kNoSystemBus;
    std::optional<std::filesystem::path> home_;
    std::map<std::string, std::string> childVariables_;
    std::function<void(posix_spawn_file_actions_t*)> standardDescriptors_;
    int runs_ = 0;
};

// The program file of this test executable, and the emulator library beside it.
std::string SelfProgram();
std::string EmulatorLibrary();

using testing_support::Count;
using testing_support::ReadText;
using testing_support::Lines;

}  // namespace headless_tests
