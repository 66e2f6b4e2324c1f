// A ready bundle of a firmware release: a copy of the template program with the release packed
// into it, the SG_IO library beside it, a README for the owner of the drive and a checksum
// file, as a new folder or a new .tar.gz archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/PackProgram.h"
#include "pack/Result.h"
#include "release/BundleFiles.h"
#include "release/Minisign.h"

namespace packing {

struct BundleRequest {
    WriteRequest release;           // release.program is the template; it is only read
    std::filesystem::path output;   // a folder to create, or an archive ending in .tar.gz or .tgz
    // With a key, SHA256SUMS.minisig signs SHA256SUMS, its trusted comment naming the release.
    std::optional<MinisignSecretKey> signingKey;
};

struct BundleFile {
    std::string name;
    std::uint32_t mode = 0644;
    std::vector<std::uint8_t> bytes;
};

struct BundleReport {
    std::filesystem::path output;
    bool archive = false;
    std::filesystem::path templateProgram;  // the file read (a symbolic link is followed)
    std::filesystem::path library;
    std::vector<std::string> warnings;
    std::optional<std::string> trustedComment;  // when signed
};

// The template program of this installation: `mavrek` in the folder that holds the running
// tool's own executable (its real path, so that a symbolic link to the tool works).
std::filesystem::path DefaultTemplateProgram();

// Checks everything, then writes the folder or archive under a temporary name beside it and
// renames it into place. Refuses an output that exists already; on a refusal nothing is left
// behind and the template is never written.
Result<BundleReport> MakeBundle(const BundleRequest& request);

}  // namespace packing
