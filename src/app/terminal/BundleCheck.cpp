/*
 * Checks a --release bundle in one pass and builds a BundleRelease. It gathers the trusted keys
 * from the key folder and from each --key file, then verifies the bundle against them. On a
 * refusal it records the reason in the check and returns with no release. Otherwise it fills the
 * check's release source and its accepted line, then moves the verified release into the result.
 * Callers can tell the outcomes apart by whether result.release is set. The folder's ignored lines
 * become notes in both cases.
 */
#include "app/terminal/BundleCheck.h"

#include <vector>

#include "release/TrustedKeys.h"
#include "runlog/LogText.h"

namespace terminal {

namespace {

// The word stored as the source's signature. It is "checked" when the signature was verified, and
// "untrusted-key" when the release was allowed although its key was untrusted. Any other allowance
// gives "unsigned".
std::string SignatureWord(const release::VerifiedRelease& verified) {
    if (verified.signatureChecked) return "checked";
    if (verified.allowed == release::BundleFault::UntrustedKey) return "untrusted-key";
    return "unsigned";
}

}  // namespace

BundleRelease CheckReleaseBundle(const CommandLine& commandLine, uid_t programOwner) {
    BundleRelease result;
    CheckedBundle& check = result.check;
    check.bundle = commandLine.releaseBundle.value_or("");

    const std::string folder = commandLine.keyFolder.value_or(release::kTrustedKeyFolder);
    release::TrustedKeySet trusted = release::LoadTrustedKeyFolder(folder, programOwner);
    // Notes are filled before any refusal can return, so a refused --key or bundle still reports
    // which folder keys were left out.
    for (const std::string& line : trusted.ignored) check.notes.push_back(runlog::PrintableText(line));
    std::vector<release::TrustedKey> keys = std::move(trusted.keys);
    // A key named on the command line was meant to be trusted: one that cannot be is a refusal,
    // not a run that goes on without it.
    for (const std::string& file : commandLine.keyFiles) {
        auto key = release::LoadTrustedKeyFile(file, programOwner);
        if (!key) {
            check.refusal = ReleaseRefusal{"unusable-key", key.reason()};
            return result;
        }
        keys.push_back(std::move(key.value()));
    }

    auto verified = release::VerifyBundle(check.bundle, keys, {.allowUnsigned = commandLine.allowUnsigned});
    if (!verified) {
        check.refusal = ReleaseRefusal{std::string(release::BundleFaultWord(verified.refusal().fault)),
                                       verified.refusal().reason};
        return result;
    }
    release::VerifiedRelease& release = verified.value();
    runlog::ReleaseSource& source = check.source;
    source.bundle = check.bundle;
    source.signature = SignatureWord(release);
    source.keyId = release.keyId;
    source.keyFile = release.keySource;
    source.trustedComment = release.trustedComment;
    source.rawDigest = release.rawDigest;
    source.framedDigest = release.framedDigest;
    // The bundle name is made printable once for the accepted line. The trusted comment is added
    // to that line as it stands.
    const std::string bundle = runlog::PrintableText(check.bundle);
    if (release.signatureChecked) {
        check.acceptedLines.push_back("release from " + bundle + ": signed by key " + release.keyId + " (" +
                                      runlog::PrintableText(release.keySource) +
                                      "): " + release.trustedComment);  // printable already
    } else {
        check.acceptedLines.push_back("warning: " + runlog::PrintableText(release.allowedReason) +
                                      "; flashing it because of --allow-unsigned");
    }
    result.release = std::move(release);
    return result;
}

}  // namespace terminal
