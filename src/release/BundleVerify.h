// Whether a bundle's release may be flashed: its signature by a trusted key over SHA256SUMS,
// every file against its sum (exactly the bundle's files), and a well-formed release in its
// program whose images are the signed ones. Nothing of the bundle is run or loaded: the
// program file is only data that holds the release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package/PackageLayout.h"
#include "release/BundleFiles.h"
#include "release/Minisign.h"

namespace release {

struct TrustedKey {
    MinisignPublicKey key;
    std::string source;  // the file it was read from
};

struct VerifiedRelease {
    std::vector<std::uint8_t> program;  // the bundle's program file
    std::size_t markerOffset = 0;       // of its package
    std::string rawDigest;
    std::string framedDigest;  // "none" when the frame does not fit its slot

    // Signed by a trusted key, and the signature matched: then keyId, keySource and
    // trustedComment say who and what.
    bool signatureChecked = false;
    std::string keyId;           // also of an untrusted key, as the signature names it
    std::string keySource;
    std::string trustedComment;  // as signed, in printable ASCII (Printable); only when signatureChecked
    // What --allow-unsigned let through (Unsigned or UntrustedKey); nothing for a checked release.
    std::optional<BundleFault> allowed;
    std::string allowedReason;

    std::span<const std::uint8_t, package::kPackageSize> Package() const;
};

struct VerifyOptions {
    // Flash a bundle that is unsigned or signed by a key that is not trusted; its sums and its
    // release are still checked.
    bool allowUnsigned = false;
};

BundleStep<VerifiedRelease> VerifyBundleFiles(BundleFiles files, std::span<const TrustedKey> keys,
                                              const VerifyOptions& options);

// ReadBundle, then VerifyBundleFiles.
BundleStep<VerifiedRelease> VerifyBundle(const std::filesystem::path& bundle, std::span<const TrustedKey> keys,
                                         const VerifyOptions& options);

}  // namespace release
