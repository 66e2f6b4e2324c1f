// The Windows build has no libsodium: its mavrek-pack neither makes keys nor signs nor
// verifies, and says so before it gets here (exit status 2).
#include "pack/BundleVerify.h"
#include "pack/KeyFiles.h"

namespace packing {

namespace {
constexpr const char* kNotAvailable = "signing is not available in this build";
}

Result<KeygenReport> GenerateKeyFiles(const KeygenRequest&) { return Result<KeygenReport>::Refuse(kNotAvailable); }

Result<MinisignPublicKey> LoadPublicKey(const std::filesystem::path&) {
    return Result<MinisignPublicKey>::Refuse(kNotAvailable);
}

Result<MinisignSecretKey> LoadSecretKey(const std::filesystem::path&, const std::optional<std::filesystem::path>&) {
    return Result<MinisignSecretKey>::Refuse(kNotAvailable);
}

Result<VerifyReport> VerifyBundle(const std::filesystem::path&, const std::filesystem::path&) {
    return Result<VerifyReport>::Refuse(kNotAvailable);
}

}  // namespace packing
