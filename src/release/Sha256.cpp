/*
 * Hashes with libsodium's SHA-256 and writes the 32-byte digest as lower-case hex through the
 * shared hex helper.
 */
#include "release/Sha256.h"

#include <sodium.h>

#include <array>

#include "protocol/HexText.h"

namespace release {

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return hextext::HexBytes(digest, '\0', hextext::Digits::Lower);
}

}  // namespace release
