// What the program says about itself: its version and the firmware release it carries.
#pragma once

#include <string>

#include "package/VersionRecord.h"

namespace runlog {

inline constexpr const char* kProgramVersion = MAVREK_VERSION;

// "target version UB12, edition letter none, force flag 0"
std::string ReleaseDescription(const package::VersionRecord& record);

}  // namespace runlog
