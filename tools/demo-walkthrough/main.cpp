// mavrek-demo-walkthrough: walks the demo update without a person. It runs the program's real
// window in this process, beside the drive emulator library in the demo folder, answers its
// boxes, presses Update, saves a picture of each step, and prints what the emulated drives
// held before and after.
//
//   mavrek-demo-walkthrough [--screenshots DIR] [--state DIR] [--scenario FILE] [--tick MS] [--timeout S]
//
// The scenario and the state folder default to MAVREK_EMU_SCENARIO and MAVREK_EMU_STATE, else
// to those beside this program, as the emulator library finds them. The request log is the
// run's own. Without QT_QPA_PLATFORM the window runs on Qt's offscreen platform.
// Exit code 0 when every box was one a demo update shows and the update reported success.
#include <QApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DemoDrives.h"
#include "Walkthrough.h"
#include "app/WindowTexts.h"
#include "app/qt/TForm1.h"
#include "cli/ToolCommandLine.h"
#include "emulator/ScenarioJson.h"
#include "package/EmbeddedPackage.h"
#include "platform/SharedLibrary.h"

namespace {

constexpr const char* kUsage =
    "usage: mavrek-demo-walkthrough [--screenshots DIR] [--state DIR] [--scenario FILE] [--tick MS] [--timeout S]\n";

struct Options {
    std::filesystem::path screenshots = "screenshots";
    std::filesystem::path state;
    std::filesystem::path scenario;
    std::chrono::milliseconds tick = app::TForm1::kTick;
    std::chrono::seconds timeout{300};
};

std::optional<long> PositiveNumber(std::string_view text) {
    char* end = nullptr;
    const std::string copy(text);
    const long value = std::strtol(copy.c_str(), &end, 10);
    if (copy.empty() || *end != '\0' || value <= 0) return std::nullopt;
    return value;
}

// Fills `options` from the command line; false (after a message) when it cannot be used.
bool ParseOptions(int argc, char** argv, Options& options) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    cli::ToolCommandLine line("mavrek-demo-walkthrough");
    const CLI::Option* help = line.Flag("--help");
    const CLI::Option* screenshots = line.Valued("--screenshots");
    const CLI::Option* state = line.Valued("--state");
    const CLI::Option* scenario = line.Valued("--scenario");
    const CLI::Option* tick = line.Valued("--tick");
    const CLI::Option* timeout = line.Valued("--timeout");
    if (const auto parsed = line.Parse(args); !parsed) {
        std::cerr << "mavrek-demo-walkthrough: " << parsed.reason() << ": missing value\n" << kUsage;
        return false;
    }
    if (help->count() > 0) {
        std::cout << kUsage;
        std::exit(0);
    }
    const std::vector<std::string> unknown = line.Unknown();
    if (!unknown.empty()) {
        std::cerr << "mavrek-demo-walkthrough: " << unknown.front() << ": not understood\n" << kUsage;
        return false;
    }
    options.screenshots = cli::ToolCommandLine::Last(screenshots).value_or(options.screenshots.string());
    options.state = cli::ToolCommandLine::Last(state).value_or("");
    options.scenario = cli::ToolCommandLine::Last(scenario).value_or("");
    for (const CLI::Option* number : {tick, timeout}) {
        if (number->count() == 0) continue;
        const std::string value = *cli::ToolCommandLine::Last(number);
        const std::optional<long> positive = PositiveNumber(value);
        if (!positive) {
            std::cerr << "mavrek-demo-walkthrough: " << number->get_name() << " " << value << ": not understood\n"
                      << kUsage;
            return false;
        }
        if (number == tick) {
            options.tick = std::chrono::milliseconds(*positive);
        } else {
            options.timeout = std::chrono::seconds(*positive);
        }
    }
    return true;
}

// The emulator library reads its scenario, state folder and request log from the environment
// when it is loaded; without one given there it uses those beside itself, which is this
// program's folder.
std::filesystem::path Setting(const std::filesystem::path& option, const char* variable,
                              const std::filesystem::path& besideProgram) {
    std::filesystem::path path = option;
    if (path.empty()) {
        const char* value = std::getenv(variable);
        path = value != nullptr && *value != '\0' ? std::filesystem::path(value) : besideProgram;
    }
    path = std::filesystem::absolute(path);
    ::setenv(variable, path.c_str(), 1);
    return path;
}

// Writes Qt's messages to standard error, all but the offscreen platform's note on every
// window it sizes.
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message == QLatin1String("This plugin does not support propagateSizeHints()")) return;
    std::cerr << qFormatLogMessage(type, context, message).toStdString() << std::endl;
}

int Walk(const Options& options) {
    const std::filesystem::path folder = platform::ProgramFolder();
    const auto scenarioPath = Setting(options.scenario, "MAVREK_EMU_SCENARIO", folder / "scenario.json");
    const auto statePath = Setting(options.state, "MAVREK_EMU_STATE", folder / "state");
    // The request log of this run only.
    QTemporaryDir work;
    if (!work.isValid()) throw std::runtime_error("cannot create a temporary folder for the request log");
    const std::filesystem::path logPath = work.filePath("requests.jsonl").toStdString();
    ::setenv("MAVREK_EMU_LOG", logPath.c_str(), 1);

    const emulator::Scenario scenario = emulator::LoadScenarioFile(scenarioPath);
    const auto before = demo::ReadDriveRevisions(scenario, statePath);

    std::cout << "running Mavrek's window in this process on Qt's " << QApplication::platformName().toStdString()
              << " platform, with the drive emulator of " << folder.string() << std::endl;
    const demo::WalkthroughResult result = demo::RunWalkthrough(
        package::EmbeddedPackageBytes(), {std::filesystem::absolute(options.screenshots), options.tick, options.timeout},
        std::cout);

    std::cout << "\nThe program ended with exit code " << result.exitCode << ". The demo drives:\n";
    for (const std::string& line : demo::DescribeRevisionChanges(before, demo::ReadDriveRevisions(scenario, statePath))) {
        std::cout << line << "\n";
    }
    for (const demo::DriveRequests& drive : demo::SummariseRequestLog(logPath)) {
        std::cout << demo::DescribeRequests(drive) << "\n";
    }
    std::cout << "Screenshots are in " << std::filesystem::absolute(options.screenshots).string()
              << ". To start again from the drives' original firmware: rm -rf " << statePath.string() << std::endl;
    for (const std::string& problem : result.problems) std::cerr << "mavrek-demo-walkthrough: " << problem << "\n";
    return result.Succeeded() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(QuietOffscreenNotes);
    try {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QString::fromLatin1(app::kApplicationTitle));
        // As in the program: it ends through its own quit requests only.
        QApplication::setQuitOnLastWindowClosed(false);
        return Walk(options);
    } catch (const std::exception& error) {
        std::cerr << "mavrek-demo-walkthrough: " << error.what() << "\n";
        return 1;
    }
}
