// The README of a release bundle, for the person who owns the drive.
#pragma once

#include <string>

#include "pack/PackageSummary.h"

namespace packing {

// `summary` describes the bundled program's package; its report is quoted in the README.
std::string BundleReadme(const PackageSummary& summary);

}  // namespace packing
