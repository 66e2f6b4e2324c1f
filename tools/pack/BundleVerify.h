// `mavrek-pack verify`: a bundle folder or archive checked against one publisher's public key,
// as the program checks it before it flashes the bundle's release.
#pragma once

#include <filesystem>
#include <string>

#include "pack/PackageSummary.h"
#include "pack/Result.h"

namespace packing {

struct VerifyReport {
    std::string trustedComment;  // as signed; may hold any printable text
    std::string keyId;
    PackageSummary release;
};

Result<VerifyReport> VerifyBundle(const std::filesystem::path& bundle, const std::filesystem::path& publicKey);

}  // namespace packing
