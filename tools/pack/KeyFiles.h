// Signing key files on disk: making a new pair, and reading either half back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "release/Minisign.h"
#include "pack/Result.h"

namespace packing {

struct KeygenRequest {
    std::filesystem::path output;  // NAME: the files are NAME.pub and NAME.key
    bool unencrypted = false;
    std::optional<std::filesystem::path> passwordFile;  // else the terminal is asked
};

struct KeygenReport {
    std::filesystem::path publicKey;
    std::filesystem::path secretKey;
    std::string keyId;
    bool encrypted = true;
};

// Writes NAME.pub (0644) and NAME.key (0600), both created new: when either exists, or a
// write fails, neither is left behind.
Result<KeygenReport> GenerateKeyFiles(const KeygenRequest& request);

Result<MinisignPublicKey> LoadPublicKey(const std::filesystem::path& file);

// Reads and opens a secret key; an encrypted one takes its password from `passwordFile`, or
// else from the terminal.
Result<MinisignSecretKey> LoadSecretKey(const std::filesystem::path& file,
                                        const std::optional<std::filesystem::path>& passwordFile);

}  // namespace packing
