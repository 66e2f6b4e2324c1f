/*
 * Checks a bundle against a single public key. The key file is loaded, and the key with its path
 * becomes the only TrustedKey passed to release::VerifyBundle. A success is turned into a
 * VerifyReport with the signed comment, the key id and a summary of the bundled package.
 */
#include "pack/BundleVerify.h"

#include "pack/KeyFiles.h"
#include "release/BundleVerify.h"

namespace packing {

Result<VerifyReport> VerifyBundle(const std::filesystem::path& bundle, const std::filesystem::path& publicKey) {
    using R = Result<VerifyReport>;
    auto key = LoadPublicKey(publicKey);
    if (!key) return key.Forward<VerifyReport>();
    const release::TrustedKey trusted{key.value(), publicKey.string()};
    auto verified = release::VerifyBundle(bundle, std::span(&trusted, 1), {});
    if (!verified) return R::Refuse(verified.refusal().reason);
    VerifyReport report;
    report.trustedComment = verified.value().trustedComment;
    report.keyId = verified.value().keyId;
    report.release = SummarizePackage(verified.value().Package(), verified.value().markerOffset);
    report.release.program = kBundleProgramName;
    return R::Ok(std::move(report));
}

}  // namespace packing
