// A release bundle packed as a .tar.gz archive, read into memory. The archive comes from
// outside and is read as root, so it is taken only as `mavrek-pack bundle` writes it: one top
// folder holding the bundle's files (or the files at the top), each a regular file with a
// bundle file's name, once, within its cap. Anything else refuses the whole archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "release/BundleFiles.h"

namespace release {

// Refused as HostileEntry, naming the entry: an absolute path, an empty, "." or ".."
// component, a link, a device, a FIFO or any other entry but a regular file and the one top
// folder, a second top folder, a name that is no file of a bundle, a name twice, or an entry
// whose header claims more than its cap. A damaged or non-gzip file is Unreadable.
BundleStep<BundleFiles> ReadBundleArchive(const std::filesystem::path& archive);

// The same from bytes in memory; `shown` names the archive in messages.
BundleStep<BundleFiles> ReadBundleArchiveBytes(std::span<const std::uint8_t> bytes, std::string_view shown);

// The most bytes a bundle archive may hold, compressed or not: every file at its cap and room
// for the headers. Reading stops there.
std::uint64_t BundleArchiveByteLimit();

}  // namespace release
