/*
 * Readies the process before any file or thread exists: SIGPIPE and SIGXFSZ are ignored, and each
 * closed standard descriptor is filled with /dev/null.
 */
#include "app/qt/ProcessStart.h"
#include "platform/SystemWords.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace app {

base::Result<base::Done> PrepareProcess() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        // The descriptor is skipped when it is open, or when fcntl failed for any reason other
        // than EBADF.
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one: the ones below are open.
        const int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened == descriptor) continue;
        // The refusal tells errno's words if open failed, or says that it landed elsewhere.
        const std::string reason = opened < 0 ? platform::SystemWords(errno) : std::string("it opened as another descriptor");
        // A descriptor opened in the wrong place is closed again, so the refusal leaves nothing
        // open behind.
        if (opened >= 0) ::close(opened);
        return base::Result<base::Done>::Refuse("descriptor " + std::to_string(descriptor) +
                                                " is closed and cannot be opened on /dev/null (" + reason + ")");
    }
    return base::Passed();
}

}  // namespace app
