// The text files a signed release is checked with, as anyone may hand them to the program:
// a minisign public key, a signature file and a SHA256SUMS. The first byte picks the reader
// (its value modulo 3: key, signature, sums); the rest is the file. Whatever the text, the
// reader refuses it with a reason or returns only what the text says, nothing lost or added.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "release/ChecksumFile.h"
#include "release/Minisign.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

bool IsLowerHexDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An accepted key is the key its file holds: written again and read back, it is the same key.
void ReadPublicKey(std::string_view text) {
    auto key = release::ParsePublicKeyFile(text);
    if (!key) {
        Require(!key.reason().empty());
        return;
    }
    auto again = release::ParsePublicKeyFile(release::FormatPublicKeyFile(key.value()));
    Require(again.ok() && again.value().id == key.value().id && again.value().key == key.value().key);
}

// An accepted signature file is four lines; its trusted comment is its third line after the
// prefix, one line. A signature of another message by another key never checks.
void ReadSignature(std::string_view text) {
    auto signature = release::ParseSignatureFile(text);
    if (!signature) {
        Require(!signature.reason().empty());
        return;
    }
    const std::string& comment = signature.value().trustedComment;
    Require(comment.find('\n') == std::string::npos);
    Require(text.find("\ntrusted comment: " + comment) != std::string_view::npos);

    static const release::MinisignPublicKey key = [] {
        auto secret = release::GenerateKey();
        Require(secret.ok());
        return release::PublicHalf(secret.value());
    }();
    static const std::vector<std::uint8_t> message = {'m', 'a', 'v', 'r', 'e', 'k', '\n'};
    release::SignatureFile claimed = signature.value();
    claimed.keyId = key.id;  // past the key id check, to the signatures themselves
    Require(!release::VerifySignature(key, message, claimed).ok());
}

// An accepted SHA256SUMS holds exactly its lines: each one "<digest>  <name>" of a plain name,
// and formatting the digests again gives the same lines.
void ReadChecksums(std::string_view text) {
    auto sums = release::ParseChecksums(text);
    if (!sums) {
        Require(!sums.reason().empty());
        return;
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        Require(end != std::string_view::npos);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> formatted;
    for (const auto& [name, digest] : sums.value()) {
        Require(IsLowerHexDigest(digest));
        Require(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos);
        Require(name != "SHA256SUMS" && name != "SHA256SUMS.minisig");
        Require(std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
        formatted.push_back(digest + "  " + name);
    }
    std::sort(lines.begin(), lines.end());
    std::sort(formatted.begin(), formatted.end());
    Require(formatted == lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: ReadPublicKey(text); break;
        case 1: ReadSignature(text); break;
        default: ReadChecksums(text); break;
    }
    return 0;
}
