/*
 * Builds the three fields every --json line starts with, and writes a finished object as one
 * flushed line, reporting whether the stream stayed good. WriteErrorEvent combines both steps.
 */
#include "app/terminal/JsonLine.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/terminal/JsonEvents.h"
#include "runlog/LogText.h"

namespace terminal {

nlohmann::ordered_json JsonLineOf(std::string_view event) {
    nlohmann::ordered_json line;
    line["schema"] = kEventSchema;
    line["event"] = event;
    line["time"] = runlog::UtcTimestamp(std::chrono::system_clock::now());
    return line;
}

bool WriteJsonLine(std::ostream& out, const nlohmann::ordered_json& line) {
    // Compact, with non-ASCII kept and invalid UTF-8 replaced rather than thrown on.
    out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
    return out.good();
}

bool WriteErrorEvent(std::ostream& out, std::string_view error, std::string_view message) {
    nlohmann::ordered_json line = JsonLineOf("error");
    line["error"] = error;
    line["message"] = message;
    return WriteJsonLine(out, line);
}

}  // namespace terminal
