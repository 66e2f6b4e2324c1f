/*
 * Reads, writes, signs and verifies minisign key and signature files with libsodium. A public key
 * is "Ed", an 8-byte id and the 32-byte Ed25519 key. A secret key file adds algorithm tags, a
 * scrypt salt and limits, and a 104-byte sealed block of id, 64-byte secret key and BLAKE2b
 * checksum, which is XORed with a scrypt stream when a password is set. A signature is the "ED"
 * form: Ed25519 over the BLAKE2b-512 of the message, plus a global signature over that signature
 * and the trusted comment. The entry points that generate, seal, open, sign or verify call
 * StartSodium first.
 */
#include "release/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "release/TextFormat.h"

namespace release {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each key and signature file starts with an untrusted comment line; a signature's third line
// carries the trusted comment that the global signature covers.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// minisign's own bounds for its comment lines.
constexpr std::size_t kMaxUntrustedLine = 1024;
constexpr std::size_t kMaxTrustedLine = 8192;
constexpr std::size_t kMaxBase64Line = 1024;

// Decoded sizes: a public key is algorithm, id and key; a secret key is algorithm, sealing and
// checksum tags, salt, operation and memory limits, and the 104-byte sealed block; a signature is
// algorithm, id and the 64-byte signature.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSecretKeyBytes = 2 + 2 + 2 + 32 + 8 + 8 + 104;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kChecksumBytes = 32;

// The scrypt cost minisign gives a new key: about 1 GiB and a few seconds to open.
constexpr std::uint64_t kOpsLimit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
constexpr std::uint64_t kMemLimit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
// What a file may ask of this machine to open a key.
constexpr std::uint64_t kMaxOpsLimit = std::uint64_t{1} << 32;
constexpr std::uint64_t kMaxMemLimit = std::uint64_t{4} << 30;

Result<Done> StartSodium() {
    // sodium_init returns a negative value only on failure, and calling it again after success
    // does no harm, so each entry point may call this.
    if (sodium_init() < 0) return Result<Done>::Refuse("the cryptography library (libsodium) could not start");
    return Result<Done>::Ok({});
}

std::string Base64(std::span<const std::uint8_t> bytes) {
    // The encoded length libsodium reports includes a terminating zero, which is cut off after
    // encoding.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

// Decodes one line of base64 that must hold exactly `size` bytes and nothing else.
Result<Bytes> FromBase64(std::string_view line, std::size_t size, const std::string& what) {
    using R = Result<Bytes>;
    if (line.size() > kMaxBase64Line) return R::Refuse(what + ": its base64 line is too long");
    // One spare byte: a payload of size+1 bytes decodes and is refused by the count below, and a
    // longer one makes the decode fail.
    Bytes bytes(size + 1);
    std::size_t decoded = 0;
    const char* end = nullptr;
    // The end pointer must reach the line's end, so text after the base64, where libsodium stops
    // without an error, is refused.
    if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != line.data() + line.size()) {
        return R::Refuse(what + ": its second line is not base64");
    }
    if (decoded != size) {
        return R::Refuse(what + ": it holds " + std::to_string(decoded) + " bytes where " + std::to_string(size) +
                         " belong");
    }
    bytes.resize(size);
    return R::Ok(std::move(bytes));
}

// Splits a file into exactly `count` lines, each ended by "\n" (the last one may lack it).
Result<std::vector<std::string_view>> Lines(std::string_view text, std::size_t count, const std::string& what) {
    using R = Result<std::vector<std::string_view>>;
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        // Refused as soon as a line beyond count begins, e.g. for count 2, "a\nb\n" gives two
        // lines, but "a\nb\n\n" gives a third, empty one and is refused.
        if (lines.size() == count) return R::Refuse(what + ": more than " + std::to_string(count) + " lines");
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (lines.size() != count) return R::Refuse(what + ": " + std::to_string(count) + " lines expected");
    return R::Ok(std::move(lines));
}

Result<Done> CheckUntrustedComment(std::string_view line, const std::string& what) {
    // substr stops at the line's length, so a line shorter than the prefix simply compares
    // unequal.
    if (line.substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix) {
        return Result<Done>::Refuse(what + ": it does not start with \"untrusted comment: \"");
    }
    if (line.size() > kMaxUntrustedLine) return Result<Done>::Refuse(what + ": its comment line is too long");
    return Result<Done>::Ok({});
}

// Reads eight bytes as a little-endian number, the byte order of the limits in a secret key file.
std::uint64_t LittleEndian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The inverse of LittleEndian: appends the lowest byte first.
void PutLittleEndian(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// BLAKE2b-256 of "Ed", the key id and the secret key: proves a password right.
std::array<std::uint8_t, kChecksumBytes> KeyChecksum(const KeyId& id, std::span<const std::uint8_t, 64> key) {
    // The hashed input holds a copy of the secret key and is wiped before returning;
    // FormatSecretKeyFile and OpenSecretKey both use this function, so both hash the same bytes in
    // the same order.
    Bytes input = {'E', 'd'};
    input.insert(input.end(), id.begin(), id.end());
    input.insert(input.end(), key.begin(), key.end());
    std::array<std::uint8_t, kChecksumBytes> sum{};
    crypto_generichash(sum.data(), sum.size(), input.data(), input.size(), nullptr, 0);
    sodium_memzero(input.data(), input.size());
    return sum;
}

// XORs `sealed` with the scrypt stream of the password.
Result<Done> ApplyPassword(std::array<std::uint8_t, 104>& sealed, const std::string& password,
                           const std::array<std::uint8_t, 32>& salt, std::uint64_t opsLimit, std::uint64_t memLimit) {
    // The 104-byte stream matches the sealed block; XOR with it both seals and unseals, so the
    // same salt and limits reopen what FormatSecretKeyFile sealed.
    std::array<std::uint8_t, 104> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password.data(), password.size(), salt.data(),
                                           opsLimit, static_cast<std::size_t>(memLimit)) != 0) {
        return Result<Done>::Refuse("cannot derive a key from the password (scrypt ran out of memory)");
    }
    for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
    return Result<Done>::Ok({});
}

// A key file: an untrusted comment line, then one line of `size` bytes in base64.
Result<Bytes> KeyFileBytes(std::string_view text, std::size_t size, const std::string& what) {
    // A key file must be exactly two lines, and the second decodes to exactly `size` bytes, so
    // callers can index fixed offsets in the result.
    auto lines = Lines(text, 2, what);
    if (!lines) return lines.Forward<Bytes>();
    auto comment = CheckUntrustedComment(lines.value()[0], what);
    if (!comment) return comment.Forward<Bytes>();
    return FromBase64(lines.value()[1], size, what);
}

std::array<std::uint8_t, 64> Blake2b512(std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    return hash;
}

bool IsPrintableLine(std::string_view text) {
    // SignMessage requires this of a trusted comment, which is written on a single line of the
    // signature file.
    return std::all_of(text.begin(), text.end(), [](char c) { return IsPrintableAscii(c); });
}

}  // namespace

std::string KeyIdText(const KeyId& id) {
    std::string text;
    // Byte 7 is written first, down to byte 0, so the id reads as a little-endian number in hex;
    // each byte keeps what follows the first two characters of Hex's output.
    for (int i = 7; i >= 0; --i) text += Hex(id[static_cast<std::size_t>(i)], 2).substr(2);
    return text;
}

Result<MinisignSecretKey> GenerateKey() {
    auto started = StartSodium();
    if (!started) return started.Forward<MinisignSecretKey>();
    MinisignSecretKey key;
    std::array<std::uint8_t, 32> publicKey{};
    // libsodium's 64-byte Ed25519 secret key holds the seed and then the public key, which
    // PublicHalf copies out, so the separate public array is not kept; the key id is eight random
    // bytes unrelated to the key.
    crypto_sign_keypair(publicKey.data(), key.key.data());
    randombytes_buf(key.id.data(), key.id.size());
    return Result<MinisignSecretKey>::Ok(key);
}

MinisignPublicKey PublicHalf(const MinisignSecretKey& secret) {
    MinisignPublicKey key;
    key.id = secret.id;
    std::copy(secret.key.begin() + 32, secret.key.end(), key.key.begin());
    return key;
}

std::string FormatPublicKeyFile(const MinisignPublicKey& key) {
    // The public key file is "Ed", the id and the key in base64, under a comment that names the
    // id.
    Bytes bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key.id.begin(), key.id.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.id) + "\n" + Base64(bytes) + "\n";
}

Result<std::string> FormatSecretKeyFile(const MinisignSecretKey& key, const std::optional<std::string>& password) {
    using R = Result<std::string>;
    auto started = StartSodium();
    if (!started) return started.Forward<std::string>();
    std::array<std::uint8_t, 104> sealed{};
    std::copy(key.id.begin(), key.id.end(), sealed.begin());
    // The sealed block's layout: id at 0, secret key at 8, checksum at 72, 104 bytes in all.
    std::copy(key.key.begin(), key.key.end(), sealed.begin() + 8);
    const auto checksum = KeyChecksum(key.id, key.key);
    std::copy(checksum.begin(), checksum.end(), sealed.begin() + 72);

    std::array<std::uint8_t, 32> salt{};
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    // Without a password the salt and both limits stay zero and the block is stored unsealed,
    // though its checksum is still set.
    if (password) {
        randombytes_buf(salt.data(), salt.size());
        opsLimit = kOpsLimit;
        memLimit = kMemLimit;
        auto applied = ApplyPassword(sealed, *password, salt, opsLimit, memLimit);
        if (!applied) return applied.Forward<std::string>();
    }
    Bytes bytes = {'E', 'd'};
    // 'Sc' marks a scrypt-sealed block and two zero bytes an unsealed one; ParseSecretKeyFile
    // accepts only these two.
    if (password) bytes.insert(bytes.end(), {'S', 'c'});
    else bytes.insert(bytes.end(), {0, 0});
    bytes.insert(bytes.end(), {'B', '2'});
    bytes.insert(bytes.end(), salt.begin(), salt.end());
    PutLittleEndian(bytes, opsLimit);
    PutLittleEndian(bytes, memLimit);
    bytes.insert(bytes.end(), sealed.begin(), sealed.end());
    std::string text = std::string(kUntrustedPrefix) + "mavrek-pack " + (password ? "encrypted " : "") +
                       "secret key " + KeyIdText(key.id) + "\n" + Base64(bytes) + "\n";
    // The sealed block and the encoded bytes held the secret key and are wiped; the returned text
    // still carries it in base64.
    sodium_memzero(sealed.data(), sealed.size());
    sodium_memzero(bytes.data(), bytes.size());
    return R::Ok(std::move(text));
}

Result<MinisignPublicKey> ParsePublicKeyFile(std::string_view text) {
    using R = Result<MinisignPublicKey>;
    auto bytes = KeyFileBytes(text, kPublicKeyBytes, "not a minisign public key");
    if (!bytes) return bytes.Forward<MinisignPublicKey>();
    const Bytes& b = bytes.value();
    // After KeyFileBytes the vector holds exactly kPublicKeyBytes, so the fixed offsets below lie
    // within it.
    if (b[0] != 'E' || b[1] != 'd') return R::Refuse("a minisign public key of another algorithm than Ed25519");
    MinisignPublicKey key;
    std::copy(b.begin() + 2, b.begin() + 10, key.id.begin());
    std::copy(b.begin() + 10, b.end(), key.key.begin());
    return R::Ok(key);
}

Result<SecretKeyFile> ParseSecretKeyFile(std::string_view text) {
    using R = Result<SecretKeyFile>;
    auto bytes = KeyFileBytes(text, kSecretKeyBytes, "not a minisign secret key");
    if (!bytes) return bytes.Forward<SecretKeyFile>();
    Bytes& b = bytes.value();
    if (b[0] != 'E' || b[1] != 'd') return R::Refuse("a minisign secret key of another algorithm than Ed25519");
    if (b[4] != 'B' || b[5] != '2') return R::Refuse("a minisign secret key with an unknown checksum algorithm");
    SecretKeyFile file;
    if (b[2] == 'S' && b[3] == 'c') file.encrypted = true;
    else if (b[2] != 0 || b[3] != 0) return R::Refuse("a minisign secret key sealed with an unknown algorithm");
    std::copy(b.begin() + 6, b.begin() + 38, file.salt.begin());
    // Offsets 38 and 46 follow the six tag bytes and the 32-byte salt.
    file.opsLimit = LittleEndian(&b[38]);
    file.memLimit = LittleEndian(&b[46]);
    std::copy(b.begin() + 54, b.end(), file.sealed.begin());
    sodium_memzero(b.data(), b.size());
    // The limits are bounded only for an encrypted key, since an unsealed key is never run through
    // scrypt.
    if (file.encrypted && (file.opsLimit > kMaxOpsLimit || file.memLimit > kMaxMemLimit)) {
        return R::Refuse("the secret key asks for more work or memory to open than this tool allows (" +
                         std::to_string(file.memLimit) + " bytes)");
    }
    return R::Ok(file);
}

Result<MinisignSecretKey> OpenSecretKey(const SecretKeyFile& file, const std::optional<std::string>& password) {
    using R = Result<MinisignSecretKey>;
    auto started = StartSodium();
    if (!started) return started.Forward<MinisignSecretKey>();
    // A working copy, so the file's own sealed block stays as read and the copy can be wiped.
    std::array<std::uint8_t, 104> sealed = file.sealed;
    if (file.encrypted) {
        if (!password) return R::Refuse("the secret key is encrypted and no password was given");
        auto applied = ApplyPassword(sealed, *password, file.salt, file.opsLimit, file.memLimit);
        if (!applied) return applied.Forward<MinisignSecretKey>();
    }
    MinisignSecretKey key;
    std::copy(sealed.begin(), sealed.begin() + 8, key.id.begin());
    std::copy(sealed.begin() + 8, sealed.begin() + 72, key.key.begin());
    const auto expected = KeyChecksum(key.id, key.key);
    const std::span<const std::uint8_t> stored(sealed.data() + 72, kChecksumBytes);
    // minisign leaves the checksum of a key without a password zero.
    const bool unsealedWithoutSum = !file.encrypted && sodium_is_zero(stored.data(), stored.size()) == 1;
    // sodium_memcmp compares in constant time.
    const bool matches = sodium_memcmp(stored.data(), expected.data(), kChecksumBytes) == 0;
    sodium_memzero(sealed.data(), sealed.size());
    // An unencrypted key is accepted with either a matching checksum or an all-zero one; an
    // encrypted key needs a match, and that is how a wrong password shows.
    if (!matches && !unsealedWithoutSum) {
        sodium_memzero(key.key.data(), key.key.size());
        return R::Refuse(file.encrypted ? "wrong password for the secret key"
                                        : "the secret key is damaged (its checksum does not match)");
    }
    return R::Ok(key);
}

Result<std::string> SignMessage(const MinisignSecretKey& key, std::span<const std::uint8_t> message,
                                std::string_view trustedComment) {
    using R = Result<std::string>;
    auto started = StartSodium();
    if (!started) return started.Forward<std::string>();
    // The trusted line with its prefix must fit the 8192-character bound that ParseSignatureFile
    // enforces.
    if (!IsPrintableLine(trustedComment) || kTrustedPrefix.size() + trustedComment.size() > kMaxTrustedLine) {
        return R::Refuse("the trusted comment must be one short line of printable text");
    }
    const auto hash = Blake2b512(message);
    // "ED" marks the prehashed form: the Ed25519 signature is over the BLAKE2b-512 of the message,
    // not over the message itself.
    Bytes signature = {'E', 'D'};
    signature.insert(signature.end(), key.id.begin(), key.id.end());
    signature.resize(kSignatureBytes);
    crypto_sign_detached(signature.data() + 10, nullptr, hash.data(), hash.size(), key.key.data());

    // The global signature covers the 64 signature bytes followed by the trusted comment, which
    // binds the comment to this signature; VerifySignature rebuilds the same bytes.
    Bytes signedComment(signature.begin() + 10, signature.end());
    signedComment.insert(signedComment.end(), trustedComment.begin(), trustedComment.end());
    std::array<std::uint8_t, 64> globalSignature{};
    crypto_sign_detached(globalSignature.data(), nullptr, signedComment.data(), signedComment.size(), key.key.data());

    return R::Ok(std::string(kUntrustedPrefix) + "signature from mavrek-pack secret key " + KeyIdText(key.id) + "\n" +
                 Base64(signature) + "\n" + std::string(kTrustedPrefix) + std::string(trustedComment) + "\n" +
                 Base64(globalSignature) + "\n");
}

Result<SignatureFile> ParseSignatureFile(std::string_view text) {
    using R = Result<SignatureFile>;
    auto started = StartSodium();
    if (!started) return started.Forward<SignatureFile>();
    const std::string what = "the signature is not a minisign signature";
    // Exactly four lines: untrusted comment, signature, trusted comment, global signature.
    auto lines = Lines(text, 4, what);
    if (!lines) return lines.Forward<SignatureFile>();
    const auto& l = lines.value();
    auto comment = CheckUntrustedComment(l[0], what);
    if (!comment) return comment.Forward<SignatureFile>();
    auto signature = FromBase64(l[1], kSignatureBytes, what);
    if (!signature) return signature.Forward<SignatureFile>();
    if (l[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix || l[2].size() > kMaxTrustedLine) {
        return R::Refuse(what + ": its third line is not a trusted comment");
    }
    auto globalSignature = FromBase64(l[3], 64, what);
    if (!globalSignature) return globalSignature.Forward<SignatureFile>();

    const Bytes& s = signature.value();
    // "Ed" is minisign's form signed over the whole file without a prehash; it is refused with a
    // hint instead of as an unknown algorithm.
    if (s[0] == 'E' && s[1] == 'd') {
        return R::Refuse("the signature is in minisign's legacy form, of the whole file; sign again with "
                         "minisign 0.8 or later, or with mavrek-pack");
    }
    if (s[0] != 'E' || s[1] != 'D') return R::Refuse("the signature uses an unknown algorithm");
    SignatureFile file;
    std::copy(s.begin() + 2, s.begin() + 10, file.keyId.begin());
    std::copy(s.begin() + 10, s.end(), file.signature.begin());
    file.trustedComment = std::string(l[2].substr(kTrustedPrefix.size()));
    std::copy(globalSignature.value().begin(), globalSignature.value().end(), file.globalSignature.begin());
    return R::Ok(std::move(file));
}

Result<std::string> VerifySignature(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                                    const SignatureFile& signature) {
    using R = Result<std::string>;
    auto started = StartSodium();
    if (!started) return started.Forward<std::string>();
    // A key id mismatch is refused before any cryptography, and the message names both ids.
    if (signature.keyId != key.id) {
        return R::Refuse("the signature was made by key " + KeyIdText(signature.keyId) + ", not by the given key " +
                         KeyIdText(key.id));
    }
    const auto hash = Blake2b512(message);
    // The message signature is checked before the trusted comment; if either fails the call
    // refuses, and only when both hold is the comment returned.
    if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
        return R::Refuse("the signature does not match the signed file");
    }
    Bytes signedComment(signature.signature.begin(), signature.signature.end());
    signedComment.insert(signedComment.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), signedComment.data(), signedComment.size(),
                                    key.key.data()) != 0) {
        return R::Refuse("the trusted comment does not match its signature (it was changed)");
    }
    return R::Ok(signature.trustedComment);
}

Result<std::string> VerifyMessage(const MinisignPublicKey& key, std::span<const std::uint8_t> message,
                                  std::string_view signatureFile) {
    // Parses and then verifies, for a caller holding the signature file as text.
    auto parsed = ParseSignatureFile(signatureFile);
    if (!parsed) return parsed.Forward<std::string>();
    return VerifySignature(key, message, parsed.value());
}

}  // namespace release
