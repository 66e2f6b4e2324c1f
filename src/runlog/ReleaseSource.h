// Where a run's release came from when it is not the one the program carries: a bundle given
// with --release, whether and by whom it was signed, and what the signature says. The log, the
// history, the --json events and the window show it.
#pragma once

#include <string>

namespace runlog {

struct ReleaseSource {
    std::string bundle;          // as named on the command line
    std::string signature;       // "checked", "unsigned" or "untrusted-key"
    std::string keyId;           // the signing key's id, also of an untrusted key; empty when unsigned
    std::string keyFile;         // the trusted key file that checked the signature
    std::string trustedComment;  // as signed; only when the signature was checked
    std::string rawDigest;       // sha256 of the raw image
    std::string framedDigest;    // sha256 of the framed image, or "none"
};

// One line for the log: "release source: bundle B, signature checked by key ID (FILE): COMMENT".
std::string ReleaseSourceLine(const ReleaseSource& source);

// A few words for a window's title: "release signed by key ID", "unsigned release",
// "release signed by untrusted key ID".
std::string ReleaseSourceTitle(const ReleaseSource& source);

}  // namespace runlog
