// A bundle as a gzip-compressed tar archive, written in memory through libarchive: one folder
// holding the files, as `tar -xzf` unpacks it and the program's bundle reader takes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pack/Bundle.h"
#include "pack/Result.h"

namespace packing {

// The folder `folder`/ (mode 0755), then each file as `folder`/NAME with its mode; every entry
// owned by root (0/0) and modified at `modifiedTime` (seconds since the epoch). The folder's
// name is one plain path part: not empty, no "/", not "." or "..".
Result<std::vector<std::uint8_t>> TarGzFolder(const std::string& folder, std::span<const BundleFile> files,
                                              std::int64_t modifiedTime);

}  // namespace packing
