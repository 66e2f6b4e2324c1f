/*
 * Calls the post routine with the request or sets the event, as the notice's flags ask; a null
 * target, or neither flag, does nothing.
 */
#include "CompletionSignal.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace aspi_common {

void SignalCompletion(const CompletionNotice& notice, void* request) {
    if (notice.target == nullptr) return;
    if (notice.flags & aspi::SRB_POSTING) {
        reinterpret_cast<aspi::PostRoutine>(notice.target)(request);
    } else if (notice.flags & aspi::SRB_EVENT_NOTIFY) {
#ifdef _WIN32
        ::SetEvent(static_cast<HANDLE>(notice.target));
#else
        const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(notice.target));
        const std::uint64_t one = 1;
        // The write is retried only while a signal interrupts it; any other failure is dropped.
        while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
#endif
    }
}

}  // namespace aspi_common
