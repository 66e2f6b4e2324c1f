// The README of a release bundle, for the person who owns the drive.
#pragma once

#include <optional>
#include <string>

#include "pack/PackageSummary.h"

namespace packing {

// `summary` describes the bundled program's package; its report is quoted in the README.
// `signingKeyId` is the id of the key that signs the bundle's SHA256SUMS (as minisign prints
// it), or none for an unsigned bundle: the README tells the owner which key to check against.
std::string BundleReadme(const PackageSummary& summary, const std::optional<std::string>& signingKeyId);

}  // namespace packing
