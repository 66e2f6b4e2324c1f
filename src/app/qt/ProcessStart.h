// What every start of the program does first, window or headless, before it opens a file or
// starts a thread.
#pragma once

#include "base/Result.h"

namespace app {

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null, so that a file the
// program opens later (its run log) can never become its standard output or error. Ignores
// SIGPIPE and SIGXFSZ for the whole run: a closed pipe or the file-size limit (ulimit -f) makes
// a write fail (EPIPE, EFBIG), which costs that output, instead of ending the program.
// Refuses, saying why, when a closed descriptor could not be opened; the program then ends
// before it touches any drive.
base::Result<base::Done> PrepareProcess();

}  // namespace app
