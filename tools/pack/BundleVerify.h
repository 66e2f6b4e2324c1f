// Checks a bundle folder against a publisher's public key: the signature of SHA256SUMS, every
// file it names (exactly the bundle's files), and the release in the bundle's program.
#pragma once

#include <filesystem>
#include <string>

#include "pack/PackageSummary.h"
#include "pack/Result.h"

namespace packing {

inline constexpr const char* kBundleSignatureName = "SHA256SUMS.minisig";

struct VerifyReport {
    std::string trustedComment;  // as signed; may hold any printable text
    std::string keyId;
    PackageSummary release;
};

Result<VerifyReport> VerifyBundle(const std::filesystem::path& bundle, const std::filesystem::path& publicKey);

}  // namespace packing
