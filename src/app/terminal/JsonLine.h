// One JSON line of the terminal's own, outside an update's events: a refusal before the run
// (the `error` event), the history and the version with --json. Each line carries the fields
// of every --json line ("schema", "event", "time"), so that a reader of standard output meets
// one format whatever the program was asked; docs/json-events.md describes them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string_view>

namespace terminal {

// A line's first fields: "schema" (the events' schema), "event" and "time" (now, UTC), in
// that order; the caller adds the event's own.
nlohmann::ordered_json JsonLineOf(std::string_view event);

// `line` as one line on `out`, flushed. Texts that are not UTF-8 are replaced rather than
// failing the line. False when the output failed.
bool WriteJsonLine(std::ostream& out, const nlohmann::ordered_json& line);

// The `error` event of a refusal before any drive is touched: `error` is a stable word for
// scripts ("usage", "instance-locked", ...), `message` the sentence the line on standard error
// says, without its "mavrek: ". False when the output failed.
bool WriteErrorEvent(std::ostream& out, std::string_view error, std::string_view message);

}  // namespace terminal
