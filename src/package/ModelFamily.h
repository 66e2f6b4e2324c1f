// The model families: the default drive's model letter fixes the flash geometry, the image
// mode and the download procedure.
#pragma once

#include <cstdint>

namespace package {

// The download procedure a family uses.
enum class DownloadProcedure {
    Unsupported,
    BootPreserving,  // E, N, S, V: keep the drive's first bytes, raw chunks with a pause, commit
    SmallChunks,     // M, F: raw 128-byte chunks, a pause, finish
    QuickChunks,     // W, C: raw 128-byte chunks, finish
    Committed,       // U, A, G, R, J, H: raw chunks, commit
    DiscStopping,    // B, D, L: stop the disc, framed or raw chunks, commit
};

struct ModelFamily {
    char FamilyLetter = 0;  // the default drive's model letter; 0 before it is chosen
    bool Chosen = false;    // the family choice ran to its end
};

}  // namespace package
