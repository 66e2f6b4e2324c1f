// The terminal's answers that touch no drive: the version and the update history.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>

#include "package/PackageLayout.h"

namespace terminal {

// "mavrek 2.9" and the firmware release the program carries.
int PrintVersion(std::ostream& out, std::span<const std::uint8_t, package::kPackageSize> packageBytes);

// history.jsonl of `stateFolder` as a table on `out`; problems on `errors`.
int PrintHistory(std::ostream& out, std::ostream& errors, const std::filesystem::path& stateFolder);

}  // namespace terminal
