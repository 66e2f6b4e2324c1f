// A POSIX ustar archive built in memory, and gzip compression of it, for the release bundles.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pack/Result.h"

namespace packing {

class TarArchive {
public:
    // Every entry gets `modifiedTime` (seconds since the epoch) and owner root (0/0).
    explicit TarArchive(std::int64_t modifiedTime) : modifiedTime_(modifiedTime) {}

    // `name` is the path inside the archive ("bundle/" for a folder, "bundle/mavrek" for a
    // file): relative, without "." or ".." parts, shorter than 100 bytes.
    Result<Done> AddFolder(const std::string& name, std::uint32_t mode);
    Result<Done> AddFile(const std::string& name, std::uint32_t mode, std::span<const std::uint8_t> contents);

    // The archive with its two closing zero blocks.
    std::vector<std::uint8_t> Finish() const;

private:
    Result<Done> AddEntry(const std::string& name, std::uint32_t mode, char type,
                          std::span<const std::uint8_t> contents);

    std::int64_t modifiedTime_;
    std::vector<std::uint8_t> bytes_;
};

// The bytes as one gzip member (what `gzip` writes and `tar -xzf` reads).
Result<std::vector<std::uint8_t>> Gzip(std::span<const std::uint8_t> bytes);

}  // namespace packing
