/*
 * Formats commands and bus events as single JSON lines and appends them to one file, serialising
 * writes from every drive's threads through one mutex; with no file open the lines are built and
 * dropped.
 */
#include "usb/ReceivedLog.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "protocol/HexText.h"
#include "emulator/RequestLog.h"

namespace usbdrive {

namespace {
double SecondsSinceStart() {
    // A function-local static: the clock starts at the first line logged by any drive, so all
    // drives' times share one origin.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

ReceivedLog::ReceivedLog(const std::filesystem::path& path) {
    if (!path.empty()) file_.open(path, std::ios::app);
}

void ReceivedLog::Command(std::string_view drive, const CommandWrapper& command, const CommandOutcome& outcome) {
    nlohmann::ordered_json line = {{"drive", drive}, {"time", SecondsSinceStart()}};
    line["cdbLength"] = command.cdb.size();
    line["received"] = hextext::HexBytes(command.cdb);
    line["dataLength"] = command.dataLength;
    line["dataIn"] = command.dataIn;
    if (outcome.status) {
        // The status enum is written as its integer value.
        line["csw"] = static_cast<int>(*outcome.status);
        line["residue"] = outcome.residue;
    } else {
        line["csw"] = nullptr;  // the host reset the transport first
    }
    if (outcome.answeredByTransport) line["by"] = "transport";
    // The emulator's formatted log line is parsed back so the request record nests as a JSON
    // object rather than a quoted string.
    if (outcome.entry) line["request"] = nlohmann::ordered_json::parse(emulator::FormatLogLine(*outcome.entry));
    Write(line.dump());
}

void ReceivedLog::Event(std::string_view drive, std::string_view event) {
    Write(nlohmann::ordered_json({{"drive", drive}, {"time", SecondsSinceStart()}, {"event", event}}).dump());
}

void ReceivedLog::Write(const std::string& line) {
    std::lock_guard lock(mutex_);
    // std::endl flushes, so each line is handed to the file before Write returns.
    if (file_.is_open()) file_ << line << std::endl;
}

}  // namespace usbdrive
