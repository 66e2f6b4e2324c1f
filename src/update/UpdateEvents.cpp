#include "update/UpdateEvents.h"

namespace update {

const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::Checks: return "checks";
        case Phase::BootAreaRead: return "boot-area read";
        case Phase::Chunks: return "chunks";
        case Phase::Commit: return "commit";
        case Phase::Finish: return "finish";
        case Phase::RestartWait: return "restart wait";
        case Phase::Reidentification: return "re-identification";
    }
    return "unknown phase";
}

}  // namespace update
