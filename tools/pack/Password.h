// The password of a secret key: from the terminal without echo, or for scripts from the first
// line of a file only its owner can read. Never from the command line, where `ps` shows it.
#pragma once

#include <filesystem>
#include <string>

#include "pack/Result.h"

namespace packing {

// The first line of `file`, which must be a regular file that neither its group nor others
// can read or write, and not empty.
Result<std::string> ReadPasswordFile(const std::filesystem::path& file);

// Asks on the controlling terminal with echo off; `confirm` asks twice and refuses two
// different answers (for a new key).
Result<std::string> AskPassword(bool confirm);

}  // namespace packing
