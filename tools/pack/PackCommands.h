// The `mavrek-pack` command line: `write`, `bundle` and `show`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace packing {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

// Runs one command (`args` without the program name); reports on `out`, warnings and refusals
// on `err`. Returns the exit status.
int RunPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace packing
