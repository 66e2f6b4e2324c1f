// real_kernel_check: judges one case of a real-kernel guest run. It runs the same scenario in
// process (the emulator class, the program's logic with the package of the program the guest
// ran, questions answered as `--headless --yes` answers them) and compares what the guest's
// drive received through the kernel with that run: the program's commands in order with their
// data, the messages, the exit code and what the drives kept. Prints one PASS or FAIL line per
// check, DIFF lines for each difference and NOTE lines for what the kernel did on its own;
// exit code 0 when every check passed.
//
//   real_kernel_check CASE_DIR PROGRAM GUEST_OUT
//     CASE_DIR   scenario.json and expect.json of the case
//     PROGRAM    the packed program the guest ran
//     GUEST_OUT  received.jsonl, state/, program.err, program.rc, program.seconds
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TextFiles.h"
#include "ConsoleShell.h"
#include "emulator/Emulator.h"
#include "emulator/HexBytes.h"
#include "emulator/RequestLog.h"
#include "emulator/ScenarioJson.h"
#include "release/PackageLocator.h"
#include "protocol/ByteOrder.h"
#include "update/Updater.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int failures = 0;

void Check(bool ok, const std::string& what, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    if (!ok) ++failures;
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

std::string ReadText(const fs::path& path) {
    const auto lines = ReadLines(path);
    return lines.empty() ? std::string() : lines.front();
}

struct InProcessRun {
    int exitCode = 2;
    std::vector<std::string> messages;
    std::vector<json> requests;
    emulator::Emulator* emulator = nullptr;
};

// The program's logic on the in-process emulator, ticks not waited for.
InProcessRun RunInProcess(emulator::Emulator& emu, std::span<const std::uint8_t, package::kPackageSize> package) {
    InProcessRun run;
    realkernel::ConsoleShell shell;
    update::UpdaterOptions options;
    options.layer = &emu;
    // A request that never completes is aborted by the program's own bound; through the kernel
    // the layer's timeout ends it first. Either way the drive sees it aborted.
    options.transport.commandBound = std::chrono::milliseconds(200);
    options.listeners = {&shell};
    update::Updater updater(shell, package, options);
    updater.PrepareAtStartup();
    if (!shell.quit && shell.controlsVisible && shell.updateEnabled) {
        updater.bbFlashClick();
    }
    updater.QuitApplication();
    run.exitCode = shell.ExitCode();
    run.messages = shell.lines;
    for (const auto& entry : emu.Log()) run.requests.push_back(json::parse(emulator::FormatLogLine(entry)));
    return run;
}

// The message lines the guest's program printed, without the answers to questions.
std::vector<std::string> MessageLines(const fs::path& path) {
    std::vector<std::string> messages;
    for (const auto& line : ReadLines(path)) {
        if (line.rfind("Tolvane: ", 0) != 0 && line.rfind("Error: ", 0) != 0) continue;
        messages.push_back(line.substr(0, line.find(" -> ")));
    }
    return messages;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : " | ") + line;
    return text;
}

bool IsProgramCommand(const json& line) {
    return line.contains("cdbLength") && line["cdbLength"] == 12 && !line.contains("by") && line.contains("request");
}

// What the kernel sent on its own: each distinct command with how it was answered, counted.
void NoteKernelCommands(const std::vector<json>& received) {
    std::map<std::string, int> counts;
    for (const auto& line : received) {
        if (!line.contains("cdbLength") || IsProgramCommand(line)) continue;
        std::string text = line["received"].get<std::string>();
        const auto csw = line["csw"];
        text += csw.is_null() ? " -> no status (reset)" : " -> status " + std::to_string(csw.get<int>());
        if (line.contains("request") && line["request"].contains("sense")) text += " sense " + line["request"]["sense"].get<std::string>();
        if (line.contains("by")) text += " (transport)";
        ++counts[text];
    }
    for (const auto& [text, count] : counts) std::printf("NOTE kernel sent %s x%d\n", text.c_str(), count);
    for (const auto& line : received) {
        if (line.contains("event")) {
            std::printf("NOTE %.1f s drive %s: %s\n", line["time"].get<double>(), line["drive"].get<std::string>().c_str(),
                        line["event"].get<std::string>().c_str());
        }
    }
}

bool CompletesDownload(const json& request) {
    const std::string cdb = request["cdb"].get<std::string>();
    return cdb.rfind("F3 0F 80", 0) == 0 || cdb.rfind("F3 0F 83", 0) == 0;
}

// The commands up to and including the first that completes a download.
std::vector<json> UpToRestart(std::vector<json> requests) {
    const auto restart = std::find_if(requests.begin(), requests.end(), CompletesDownload);
    if (restart != requests.end()) requests.erase(restart + 1, requests.end());
    return requests;
}

// The program's commands as the drive received them against the in-process log, field by
// field; only up to the drive's restart when `untilRestart`.
void CompareCommands(const std::vector<json>& received, std::vector<json> reference, bool untilRestart) {
    std::vector<json> program;
    for (const auto& line : received) {
        if (IsProgramCommand(line)) program.push_back(line["request"]);
    }
    if (untilRestart) {
        program = UpToRestart(program);
        reference = UpToRestart(reference);
    }
    int differences = 0;
    const std::size_t common = std::min(program.size(), reference.size());
    for (std::size_t i = 0; i < common && differences < 20; ++i) {
        if (program[i] == reference[i]) continue;
        ++differences;
        std::printf("DIFF command %zu\n  kernel:     %s\n  in process: %s\n", i, program[i].dump().c_str(),
                    reference[i].dump().c_str());
    }
    Check(program.size() == reference.size() && differences == 0,
          std::string("the program's commands reached the drive as in process (same bytes, order, data, answers)") +
              (untilRestart ? " until the restart" : ""),
          std::to_string(program.size()) + " through the kernel, " + std::to_string(reference.size()) + " in process");
    if (!program.empty()) {
        const json& last = program.back();
        std::printf("NOTE last program command %s status %d\n", last["cdb"].get<std::string>().c_str(), last["status"].get<int>());
    }
}

// Two runs started together on the same drive, by root and by another user: exactly one
// flashes it, and the other refuses it with the expected exit code and message.
int JudgeTwoRuns(const json& expect, const fs::path& guest) {
    const std::string user = expect.at("alsoAs").get<std::string>();
    std::vector<std::pair<int, std::string>> runs;  // exit code, messages
    for (const std::string& stem : {std::string("program"), "program-" + user}) {
        const std::string rc = ReadText(guest / (stem + ".rc"));
        runs.emplace_back(rc.empty() ? -1 : std::stoi(rc), Join(ReadLines(guest / (stem + ".err"))));
    }
    const int refused = expect.at("refusedExitCode").get<int>();
    const std::string reason = expect.at("refusedMessageContains").get<std::string>();
    const bool rootFlashed = runs[0].first == 0 && runs[1].first == refused;
    const bool userFlashed = runs[1].first == 0 && runs[0].first == refused;
    Check(rootFlashed || userFlashed, "one run flashed and the other refused the drive",
          "root exit " + std::to_string(runs[0].first) + ", " + user + " exit " + std::to_string(runs[1].first));
    const std::string& refusal = rootFlashed ? runs[1].second : runs[0].second;
    Check(refusal.find(reason) != std::string::npos, "the refusal says why", refusal);

    std::size_t downloads = 0;
    for (const auto& line : ReadLines(guest / "received.jsonl")) {
        if (line.empty()) continue;
        const json entry = json::parse(line);
        if (IsProgramCommand(entry) && CompletesDownload(entry["request"])) ++downloads;
    }
    Check(downloads == 1, "the drive received one download", std::to_string(downloads) + " completed");
    std::string revision;
    if (std::ifstream kept(guest / "state" / "u.json"); kept) revision = json::parse(kept).value("revision", "");
    const std::string expected = expect.at("revisions").value("u", "");
    Check(revision == expected, "the drive's revision", revision);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: real_kernel_check CASE_DIR PROGRAM GUEST_OUT\n");
        return 2;
    }
    const fs::path caseDir = argv[1];
    const fs::path guest = argv[3];
    try {
        const emulator::Scenario scenario = emulator::LoadScenarioFile(caseDir / "scenario.json");
        const json expect = json::parse(std::ifstream(caseDir / "expect.json"));
        if (expect.contains("alsoAs")) return JudgeTwoRuns(expect, guest);

        const std::vector<std::uint8_t> program = testing_support::ReadFileBytes(argv[2]);
        const auto located = release::LocatePackage(program);
        if (!located) throw std::runtime_error(std::string(argv[2]) + ": " + located.reason());
        const std::span<const std::uint8_t, package::kPackageSize> package(program.data() + located.value(),
                                                                           package::kPackageSize);
        emulator::Emulator emu(scenario, {.stateFolder = {}, .logFile = {}, .log = true});
        const InProcessRun reference = RunInProcess(emu, package);

        // The program's outcome.
        // A drive that leaves the bus at its restart has no counterpart in process (there is no
        // bus to leave): from the restart on, only the expected outcome counts.
        const bool leavesBus = expect.value("leavesBus", false);
        const std::string rcText = ReadText(guest / "program.rc");
        const int exitCode = rcText.empty() ? -1 : std::stoi(rcText);
        const int expectedExit = expect.at("exitCode").get<int>();
        Check(exitCode == expectedExit && (leavesBus || reference.exitCode == expectedExit), "exit code",
              "through the kernel " + std::to_string(exitCode) + ", in process " + std::to_string(reference.exitCode) +
                  ", expected " + std::to_string(expectedExit));
        const auto messages = MessageLines(guest / "program.err");
        if (!leavesBus) {
            Check(messages == reference.messages, "the same messages as in process",
                  "kernel: " + Join(messages) + "; in process: " + Join(reference.messages));
        }
        const std::string last = expect.at("lastMessage").get<std::string>();
        Check(!messages.empty() && messages.back() == last, "the last message", messages.empty() ? "none" : messages.back());

        // What reached the drive.
        std::vector<json> received;
        for (const auto& line : ReadLines(guest / "received.jsonl")) {
            if (!line.empty()) received.push_back(json::parse(line));
        }
        CompareCommands(received, reference.requests, leavesBus);
        NoteKernelCommands(received);

        // What the drives kept.
        for (const auto& device : scenario.devices) {
            if (device.id.empty()) continue;
            const auto snapshot = emu.Snapshot(device.adapter, device.target);
            // A drive keeps its flash when it restarts; chunks written without a restart are lost.
            const auto flash = testing_support::ReadFileBytes(guest / "state" / (device.id + ".flash"));
            if (snapshot->commits.empty()) {
                Check(flash.empty(), "drive " + device.id + ": never restarted, kept no flash, as in process");
            } else {
                Check(flash == snapshot->flash, "drive " + device.id + ": flash as in process",
                      flash.empty() ? "no flash kept" : std::to_string(flash.size()) + " bytes");
            }
            std::string revision = device.Revision();
            if (std::ifstream kept(guest / "state" / (device.id + ".json")); kept) revision = json::parse(kept).value("revision", "");
            const std::string expected = expect.at("revisions").value(device.id, snapshot->revision);
            Check(revision == expected && snapshot->revision == expected, "drive " + device.id + ": revision",
                  "through the kernel '" + revision + "', in process '" + snapshot->revision + "', expected '" + expected + "'");
        }

        // What this case is about.
        if (expect.value("discRead", false)) {
            // Mounting the disc read its volume descriptor, block 16, through the kernel.
            const bool read = std::any_of(received.begin(), received.end(), [](const json& line) {
                if (!line.contains("received") || line["csw"] != 0) return false;
                const auto cdb = emulator::ParseHexBytes(line["received"].get<std::string>(), "received");
                if (cdb.size() != 10 || cdb[0] != 0x28) return false;  // READ(10)
                const std::uint64_t first = endian::LoadBE32(std::span(cdb).subspan<2, 4>());
                const std::uint64_t count = endian::LoadBE16(std::span(cdb).subspan<7, 2>());
                return first <= 16 && 16 < first + count;
            });
            Check(read, "the kernel read the disc's volume descriptor (block 16) to mount it");
        }
        if (expect.value("unitAttention", false)) {
            bool attention = false, readyAfter = false;
            for (const auto& line : received) {
                if (!IsProgramCommand(line) || line["request"]["cdb"].get<std::string>().rfind("00 00", 0) != 0) continue;
                if (line["request"].value("sense", "") == "06 29 00") attention = true;
                else if (attention && line["request"]["status"] == 1) readyAfter = true;
            }
            Check(attention && readyAfter, "UNIT ATTENTION after the restart reached the program, then GOOD");
        }
        if (expect.value("busReset", false)) {
            // usb-storage resets the USB port (the function is disabled and enabled again);
            // a Bulk-Only Mass Storage Reset would do as well.
            bool disabled = false, reset = false;
            for (const auto& line : received) {
                const std::string event = line.value("event", "");
                if (event == "bulk-only reset" || (disabled && event == "enable")) reset = true;
                if (event == "disable") disabled = true;
            }
            const bool unanswered = std::any_of(received.begin(), received.end(), [](const json& line) {
                return IsProgramCommand(line) && line["csw"].is_null() && line["request"]["status"] == 2;
            });
            Check(reset && unanswered, "the host reset the drive and never collected the command, which the drive aborted");
        }
        if (leavesBus) {
            bool left = false, back = false;
            for (const auto& line : received) {
                if (line.value("event", "") == "leaves the bus") left = true;
                if (left && line.value("event", "") == "comes back") back = true;
            }
            Check(left && back, "the drive left the bus at its restart and came back");
            std::printf("NOTE sg devices before the run: %s\n", Join(ReadLines(guest / "sg-before.txt")).c_str());
            std::printf("NOTE sg devices after the run: %s\n", Join(ReadLines(guest / "sg-after.txt")).c_str());
        }
        if (expect.value("kernelPollingPausedDuringDownload", false)) {
            // The kernel's media polling (GET EVENT STATUS NOTIFICATION, TEST UNIT READY in
            // 10- and 6-byte CDBs; the program's are 12 bytes): before the program's first image
            // write, from it through the restart wait to the program's last command to the drive
            // (the download takes well under the 2 s between polls; the wait takes ten), and
            // after that.
            const auto isPoll = [](const json& line) {
                if (!line.contains("received") || IsProgramCommand(line)) return false;
                const std::string cdb = line["received"].get<std::string>();
                return cdb.rfind("4A", 0) == 0 || cdb.rfind("00", 0) == 0;
            };
            const auto first = std::find_if(received.begin(), received.end(), [](const json& line) {
                return IsProgramCommand(line) && line["request"]["cdb"].get<std::string>().rfind("F3 0F 82", 0) == 0;
            });
            const auto last = std::find_if(received.rbegin(), received.rend(), IsProgramCommand);
            if (first == received.end() || last == received.rend()) {
                Check(false, "the kernel's polling paused during the update", "no download in the received log");
            } else {
                const auto end = last.base();  // one past the program's last command
                const auto before = std::count_if(received.begin(), first, isPoll);
                const auto during = std::count_if(first, end, isPoll);
                const auto after = std::count_if(end, received.end(), isPoll);
                const std::string counts = std::to_string(before) + " polls before the download, " +
                                           std::to_string(during) + " from it to the end of the drive's update, " +
                                           std::to_string(after) + " after";
                Check(before > 0 && after > 0, "the kernel polled the drive before and after the update", counts);
                Check(during == 0, "no polling from the download's first command to the drive's last", counts);
            }
        }
        if (expect.contains("atLeastSeconds")) {
            const std::string seconds = ReadText(guest / "program.seconds");
            const double taken = seconds.empty() ? 0 : std::stod(seconds);
            Check(taken >= expect["atLeastSeconds"].get<double>(), "the program waited for the layer's timeout",
                  seconds + " s");
        }
    } catch (const std::exception& error) {
        Check(false, "judge the case", error.what());
    }
    return failures == 0 ? 0 : 1;
}
