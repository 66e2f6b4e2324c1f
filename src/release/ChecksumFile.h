// A bundle's SHA256SUMS: "<64 hex digits>  <name>" lines, as sha256sum writes them, one per
// file of the bundle besides SHA256SUMS and its signature.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "release/Result.h"

namespace release {

// Digests by file name. Refuses a line of another shape, a name that is no plain file name, a
// name twice, and SHA256SUMS or its signature named in it.
Result<std::map<std::string, std::string>> ParseChecksums(std::string_view text);

}  // namespace release
