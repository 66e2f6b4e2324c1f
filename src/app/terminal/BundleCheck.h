// Checks a --release bundle against the trusted keys before any drive is touched: the key
// folder's keys (those that others could change are left out, with a line each), every --key,
// then the bundle's signature, sums and release. Linux only: it needs libsodium.
#pragma once

#include <sys/types.h>

#include <optional>

#include "app/terminal/CommandLine.h"
#include "app/terminal/ReleaseBundle.h"
#include "release/BundleVerify.h"

namespace terminal {

struct BundleRelease {
    CheckedBundle check;
    // The release to flash, when the check accepted it; its Package() is what the run flashes,
    // so it must outlive the run.
    std::optional<release::VerifiedRelease> release;
};

// `commandLine.releaseBundle` must be set. `programOwner` may change the trusted keys besides
// root (release::RunningProgramOwner()).
BundleRelease CheckReleaseBundle(const CommandLine& commandLine, uid_t programOwner);

}  // namespace terminal
