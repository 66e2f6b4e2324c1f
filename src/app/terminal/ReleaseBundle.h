// A --release bundle as checked before a run touches any drive: the lines for people and the
// log, and either why it is refused or where its release came from. Plain data, so that each
// front end shows it in its own way (the check itself is in BundleCheck.h, Linux only).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runlog/ReleaseSource.h"

namespace terminal {

struct ReleaseRefusal {
    // The category's word: BundleFaultWord's, or "unusable-key" for a --key that cannot be used.
    std::string fault;
    std::string reason;
};

struct CheckedBundle {
    std::string bundle;                      // as named on the command line
    std::vector<std::string> notes;          // trusted keys left out, before the verdict
    std::optional<ReleaseRefusal> refusal;   // set: nothing of the bundle is flashed
    runlog::ReleaseSource source;            // the accepted release's provenance
    std::vector<std::string> acceptedLines;  // who signed it, or the --allow-unsigned warning

    // "the release in BUNDLE is not flashed: REASON"
    std::string RefusalLine() const;
};

}  // namespace terminal
