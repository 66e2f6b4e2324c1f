// Ed25519 keys and detached signatures in minisign's file formats, so that a release signed
// here checks with the stock `minisign -V`, and one signed by minisign checks here.
// Only the prehashed signature form (BLAKE2b-512 of the file) is made and accepted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "release/Result.h"

namespace release {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSecretKey {
    KeyId id{};
    std::array<std::uint8_t, 64> key{};  // libsodium's form: seed, then the public key
};

// A secret key file as read, still encrypted when it was written with a password.
struct SecretKeyFile {
    bool encrypted = false;
    std::array<std::uint8_t, 32> salt{};
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    std::array<std::uint8_t, 104> sealed{};  // key id, secret key, checksum (encrypted or not)
};

// The key id as minisign prints it: the 8 bytes as a little-endian number in upper-case hex.
std::string KeyIdText(const KeyId& id);

// A new key pair with a random key id.
Result<MinisignSecretKey> GenerateKey();
MinisignPublicKey PublicHalf(const MinisignSecretKey& secret);

std::string FormatPublicKeyFile(const MinisignPublicKey& key);
// With a password the key is sealed with scrypt at minisign's own cost; without, stored plain.
Result<std::string> FormatSecretKeyFile(const MinisignSecretKey& key, const std::optional<std::string>& password);

Result<MinisignPublicKey> ParsePublicKeyFile(std::string_view text);
Result<SecretKeyFile> ParseSecretKeyFile(std::string_view text);
// The key, after the checksum proves the password (when the file is encrypted) right.
Result<MinisignSecretKey> OpenSecretKey(const SecretKeyFile& file, const std::optional<std::string>& password);

// A .minisig file for `message` with this trusted comment (one line of printable text).
Result<std::string> SignMessage(const MinisignSecretKey& key, std::span<const std::uint8_t> message,
                                std::string_view trustedComment);

// A .minisig file as read: which key made it, and what it claims, not yet checked.
struct SignatureFile {
    KeyId keyId{};
    std::array<std::uint8_t, 64> signature{};        // of the BLAKE2b-512 hash of the message
    std::string trustedComment;                      // printable text, as signed
    std::array<std::uint8_t, 64> globalSignature{};  // of the signature and the trusted comment
};
Result<SignatureFile> ParseSignatureFile(std::string_view text);

// Checks a signature against `message` and `key`: the key id, the signature of the message's
// hash and the signature over the trusted comment. Returns the trusted comment.
Result<std::string> VerifySignature(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                                    const SignatureFile& signature);
// ParseSignatureFile, then VerifySignature.
Result<std::string> VerifyMessage(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                                  std::string_view signatureFile);

}  // namespace release
