// What every start of the program does first, window or headless, before it opens a file or
// starts a thread.
#pragma once

#include <optional>
#include <string>

namespace app {

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so that a file the
// program opens later (its run log) can never become its standard output or error. Ignores
// SIGPIPE and SIGXFSZ for the whole run: a closed pipe or the file-size limit (ulimit -f) makes
// a write fail (EPIPE, EFBIG), which costs that output, instead of ending the program.
// Returns why a closed descriptor could not be opened; the program then ends before it
// touches any drive.
std::optional<std::string> PrepareProcess();

}  // namespace app
