// Telling a caller that asked for it that its request has completed, after its status byte is
// written: SRB_POSTING calls the post routine with the request; SRB_EVENT_NOTIFY sets the event
// in SRB_PostProc. On Windows that is an event handle; elsewhere it is a file descriptor (an
// eventfd, or a pipe's write end) that gets an 8-byte count of one.
#pragma once

#include <cstdint>

#include "protocol/AspiInterface.h"

namespace aspi_common {

// How the caller asked to be told, read before the status byte is written: once it is, the
// caller may reuse or free the request.
struct CompletionNotice {
    std::uint8_t flags = 0;
    void* target = nullptr;  // the post routine or the event
};

inline CompletionNotice NoticeOf(const aspi::SRB_ExecSCSICmd& request) {
    return {static_cast<std::uint8_t>(request.SRB_Flags & (aspi::SRB_POSTING | aspi::SRB_EVENT_NOTIFY)),
            request.SRB_PostProc};
}

// Whether the caller asked to be told, rather than polling the status byte.
inline bool WantsSignal(const aspi::SRB_ExecSCSICmd& request) { return NoticeOf(request).flags != 0; }

// Calls the post routine with `request`, or sets the event; nothing for a caller that polls.
void SignalCompletion(const CompletionNotice& notice, void* request);

}  // namespace aspi_common
