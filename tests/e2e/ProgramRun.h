// Runs the real program in this process (the main window, its message loop, the ASPI library
// loaded from the program's folder) on emulated drives described by a scenario, answers its
// message boxes from a script, presses Update when asked to, and collects what it showed and
// what the drives kept.
#pragma once

#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestPackage.h"

namespace runlog {
class RunRecorder;
}

namespace e2e {

struct ScriptedBox {
    std::string text;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

struct SeenBox {
    std::string text;
    std::string caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool yesNo = false;
    QStringList driveLines;  // the drive list when the box showed
    int progress = 0;        // the progress bar when the box showed
};

struct RunResult {
    int exitCode = -1;
    std::vector<SeenBox> boxes;
    std::vector<std::string> unexpected;  // boxes the script did not expect
    std::vector<int> progress;            // every value the progress bar took
    bool updatePressed = false;
};

class ProgramRun {
public:
    // Writes the scenario where the emulator library beside the program will read it, with a
    // fresh state folder and request log.
    explicit ProgramRun(const nlohmann::json& scenario);

    // With a `recorder`, the run is logged as the program logs it.
    RunResult Run(const testing_support::TestPackage& package, std::vector<ScriptedBox> script, bool pressUpdate,
                  std::chrono::milliseconds tick = std::chrono::milliseconds(5), runlog::RunRecorder* recorder = nullptr);

    // What a drive kept after the run (the emulator's state folder).
    std::vector<std::uint8_t> Flash(const std::string& id) const;
    nlohmann::json State(const std::string& id) const;
    // Every request the emulator executed, in order.
    std::vector<nlohmann::json> Requests() const;

private:
    QTemporaryDir folder_;
    std::filesystem::path state_;
    std::filesystem::path log_;
};

// The CDB of a logged request as bytes.
std::vector<std::uint8_t> CdbOf(const nlohmann::json& request);

}  // namespace e2e
