/*
 * Gives each test a fresh temporary folder holding the scenario file, and runs this same test
 * executable as a headless child on that folder. Start writes the package to a numbered file and
 * builds the --child command line that HeadlessMain's RunChild reads. It also builds an
 * environment pointing the emulator's scenario, state and request log at the folder, then spawns
 * the child. Run adds a bounded wait and reads back the child's standard error and output.
 * Settings made through the fixture's Use and Set methods apply to every later Start, and the
 * remaining readers parse what the runs left in the folder.
 */
#include "HeadlessFixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "ChildProcess.h"

namespace headless_tests {

// Resolves the running executable through /proc, so the child is always this same test program.
std::string SelfProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string EmulatorLibrary() {
    return (std::filesystem::path(SelfProgram()).parent_path() / "wnaspi32.so").string();
}

HeadlessFixture::HeadlessFixture(const nlohmann::json& scenario) {
    // mkdtemp replaces the trailing XXXXXX in place, so `pattern` holds the created folder's name
    // afterwards.
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "headless-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    folder_ = pattern;
    // Written once; every run reads it through MAVREK_EMU_SCENARIO.
    std::ofstream(folder_ / "scenario.json") << scenario.dump(2);
}

HeadlessFixture::~HeadlessFixture() {
    std::error_code ignored;
    // Restores full owner rights on the folder before removing it. Errors go into an error_code,
    // so the destructor never throws.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(folder_, ignored);
}

HeadlessResult HeadlessFixture::Run(const testing_support::TestPackage& package, std::vector<std::string> arguments,
                                    std::string library, std::string stateHome) {
    // runs_ + 1 is the number that Start is about to take, so stderr-N, stdout-N and package-N of
    // one run share N.
    const auto errorFile = folder_ / ("stderr-" + std::to_string(runs_ + 1) + ".txt");
    const auto outputFile = folder_ / ("stdout-" + std::to_string(runs_ + 1) + ".txt");
    // A tick of 5 ms keeps Run's timed waits short.
    const auto child =
        Start(package, std::move(arguments), 5, errorFile, std::move(library), std::move(stateHome), outputFile);
    HeadlessResult result;
    if (!child->Started()) {
        ADD_FAILURE() << "cannot start " << SelfProgram();
        // The result then has no exit code and empty texts.
        return result;
    }
    // Waits up to Wait's default bound of 120 s; a run still going after that is killed and
    // exitCode stays empty.
    result.exitCode = child->Wait();
    result.errorText = ReadText(errorFile);
    result.lines = Lines(result.errorText);
    result.outputText = ReadText(outputFile);
    return result;
}

std::unique_ptr<ChildProcess> HeadlessFixture::Start(const testing_support::TestPackage& package,
                                                     std::vector<std::string> arguments, int tickMs,
                                                     const std::filesystem::path& errorFile, std::string library,
                                                     std::string stateHome, const std::filesystem::path& outputFile) {
    // The run number makes each run's package file distinct, and it is also the N that Run used
    // for its file names.
    const int run = ++runs_;
    const auto packageFile = folder_ / ("package-" + std::to_string(run) + ".bin");
    {
        std::ofstream out(packageFile, std::ios::binary);
        const auto bytes = package.Bytes();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The order follows RunChild: argv[2] is the package, argv[3] the library, argv[4] the tick,
    // and argv[5] onward are the program's own arguments, starting with --headless.
    std::vector<std::string> childArguments{"--child", packageFile.string(),
                                            library.empty() ? EmulatorLibrary() : library, std::to_string(tickMs),
                                            "--headless"};
    childArguments.insert(childArguments.end(), arguments.begin(), arguments.end());
    auto environment = ChildEnvironment({
        {"MAVREK_EMU_SCENARIO", (folder_ / "scenario.json").string()},
        {"MAVREK_EMU_STATE", (folder_ / "state").string()},
        {"MAVREK_EMU_LOG", (folder_ / "requests.jsonl").string()},
        {"XDG_STATE_HOME", stateHome.empty() ? StateHome().string() : stateHome},
        {"DBUS_SYSTEM_BUS_ADDRESS", systemBus_},
    });
    // ChildEnvironment already strips XDG_ variables, so erasing this one leaves the child to find
    // its state folder from HOME alone.
    if (home_) {
        environment.erase("XDG_STATE_HOME");
        environment["HOME"] = home_->string();
    }
    auto childEnvironment = environment;
    // Applied last, so a variable set by the test overrides the fixture's own of the same name.
    for (const auto& [name, value] : childVariables_) childEnvironment[name] = value;
    if (standardDescriptors_) {
        // With custom descriptors, errorFile and outputFile are never opened, and Run would read
        // nothing from them.
        return std::make_unique<ChildProcess>(SelfProgram(), childArguments, childEnvironment, standardDescriptors_);
    }
    return std::make_unique<ChildProcess>(SelfProgram(), childArguments, childEnvironment, errorFile, outputFile);
}

std::vector<std::filesystem::path> HeadlessFixture::RunLogs() const {
    std::vector<std::filesystem::path> logs;
    std::error_code error;
    // The error_code form turns a missing record folder into an empty list instead of an
    // exception.
    for (std::filesystem::directory_iterator it(RecordFolder(), error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("run-")) logs.push_back(it->path());
    }
    // Sorting by full path orders logs whose names differ only in a fixed-width time stamp from
    // oldest to newest.
    std::sort(logs.begin(), logs.end());
    return logs;
}

std::vector<nlohmann::json> HeadlessFixture::Requests() const {
    std::vector<nlohmann::json> requests;
    for (const auto& line : Lines(ReadText(folder_ / "requests.jsonl"))) {
        // Blank lines are skipped; any other line that is not JSON makes parse throw and fails the
        // test.
        if (!line.empty()) requests.push_back(nlohmann::json::parse(line));
    }
    return requests;
}

nlohmann::json HeadlessFixture::DriveState(const std::string& id) const {
    std::ifstream file(folder_ / "state" / (id + ".json"));
    // A drive whose state file was never written reads as an empty object, so a caller's value()
    // default decides the answer.
    if (!file) return nlohmann::json::object();
    return nlohmann::json::parse(file);
}

}  // namespace headless_tests
