// The public keys whose signatures this installation trusts: the *.pub files of its key folder
// (/etc/mavrek/trusted-keys), and keys named on the command line.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "release/BundleVerify.h"
#include "release/Result.h"

namespace release {

inline constexpr const char* kTrustedKeyFolder = "/etc/mavrek/trusted-keys";

struct TrustedKeySet {
    std::vector<TrustedKey> keys;
    std::vector<std::string> ignored;  // one line per file or folder left out, saying why
};

// The keys of `folder`. A key file, or the folder, or the folder it lies in, that someone
// other than root and `programOwner` (the owner of the running program's file) could change
// is left out with a line, as is a link, a file that is not a key, or one too large to be one.
// A folder that does not exist holds no key and says nothing.
TrustedKeySet LoadTrustedKeyFolder(const std::filesystem::path& folder, uid_t programOwner);

// A key file named by the person running the program. Refused when it is not a minisign public
// key, or when anyone besides root, `programOwner` and the running user could change it.
Result<TrustedKey> LoadTrustedKeyFile(const std::filesystem::path& file, uid_t programOwner);

// The owner of the running program's file (/proc/self/exe); root when it cannot be examined.
uid_t RunningProgramOwner();

}  // namespace release
