/*
 * Words a release bundle's source for the log line and for a window title. Each result is chosen
 * by the signature field. Any value other than "checked" or "untrusted-key" is worded as unsigned.
 */
#include "runlog/ReleaseSource.h"

#include "runlog/LogText.h"

namespace runlog {

std::string ReleaseSourceLine(const ReleaseSource& source) {
    std::string line = "release source: bundle " + PrintableText(source.bundle) + ", ";
    // Only a checked signature names the key file and the signed comment.
    if (source.signature == "checked") {
        line += "signature checked by key " + source.keyId + " (" + PrintableText(source.keyFile) +
                "): " + PrintableText(source.trustedComment);
    } else if (source.signature == "untrusted-key") {
        line += "signed by key " + source.keyId + ", which is not trusted; flashed because of --allow-unsigned";
    } else {
        line += "unsigned; flashed because of --allow-unsigned";
    }
    // Both digests close every line, whatever the signature was.
    return line + "; raw sha256 " + source.rawDigest + ", framed sha256 " + source.framedDigest;
}

std::string ReleaseSourceTitle(const ReleaseSource& source) {
    if (source.signature == "checked") return "release signed by key " + source.keyId;
    if (source.signature == "untrusted-key") return "release signed by untrusted key " + source.keyId;
    return "unsigned release";
}

}  // namespace runlog
