/*
 * Decides whether a bundle's release may be flashed, in a fixed order: SHA256SUMS must be present,
 * then the signature is checked against the trusted keys, then every file against SHA256SUMS, then
 * the package inside the program against the digests the trusted comment names. Each check is a
 * BundleStep<bool> that fills one shared VerifiedRelease as it goes, and the first refusal is
 * forwarded unchanged as the whole result. The signature step must run before the release step,
 * because CheckRelease compares digests only when signatureChecked was set, and the
 * --allow-unsigned path leaves it false.
 */
#include "release/BundleVerify.h"

#include <set>
#include <string_view>

#include "release/ChecksumFile.h"
#include "release/PackageLocator.h"
#include "release/ReleaseDigests.h"
#include "release/Sha256.h"
#include "release/TextFormat.h"
#include "release/TrustedComment.h"

namespace release {

namespace {

using R = BundleStep<VerifiedRelease>;

// A view of the bytes as text with no copy; it stays valid only while the vector it reads lives
// and is not changed.
std::string_view Text(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Builds the list shown when a signer is not trusted, e.g. two keys give "trusted: <id>
// (<source>), <id> (<source>)", with the comma only before the second and later keys.
std::string KeyList(std::span<const TrustedKey> keys) {
    if (keys.empty()) return "no key is trusted";
    std::string list = "trusted: ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        list += (i ? ", " : "") + KeyIdText(keys[i].key.id) + " (" + keys[i].source + ")";
    }
    return list;
}

// The signature, checked against the trusted key that it names.
BundleStep<bool> CheckSignature(const BundleFiles& files, std::span<const TrustedKey> keys, const VerifyOptions& options,
                                VerifiedRelease& release) {
    using S = BundleStep<bool>;
    // The caller has already checked that SHA256SUMS exists, so the Find further down is
    // dereferenced without a null check; only the signature may be absent here.
    const auto* signatureBytes = files.Find(kBundleSignatureName);
    if (signatureBytes == nullptr) {
        const std::string reason = "the bundle is unsigned: it has no " + std::string(kBundleSignatureName);
        // With allowUnsigned the step succeeds with false, records why in release.allowed, and
        // leaves signatureChecked false, so CheckRelease later skips the signed-digest comparison.
        if (!options.allowUnsigned) return S::Refuse(BundleFault::Unsigned, reason);
        release.allowed = BundleFault::Unsigned;
        release.allowedReason = reason;
        return S::Ok(false);
    }
    auto signature = ParseSignatureFile(Text(*signatureBytes));
    // A signature file that is present but malformed is refused as BadSignature even with
    // allowUnsigned: the allowance covers only a missing signature or an unknown key.
    if (!signature) return S::Refuse(BundleFault::BadSignature, std::string(kBundleSignatureName) + ": " + signature.reason());
    // Recorded before the trust check so that the refusal or allowance for an untrusted key can
    // name it.
    release.keyId = KeyIdText(signature.value().keyId);

    const TrustedKey* match = nullptr;
    // If several trusted keys share this id, the last one listed is the one used.
    for (const TrustedKey& key : keys) {
        if (key.key.id == signature.value().keyId) match = &key;
    }
    if (match == nullptr) {
        const std::string reason = "the bundle is signed by key " + release.keyId + ", which is not trusted (" + KeyList(keys) + ")";
        // An untrusted signer is let through without the signature being verified at all; keyId is
        // set, but keySource and trustedComment stay empty.
        if (!options.allowUnsigned) return S::Refuse(BundleFault::UntrustedKey, reason);
        release.allowed = BundleFault::UntrustedKey;
        release.allowedReason = reason;
        return S::Ok(false);
    }
    // The signature covers SHA256SUMS only; the other files are bound to it through their sums in
    // CheckSums.
    auto comment = VerifySignature(match->key, *files.Find(kBundleChecksumsName), signature.value());
    if (!comment) return S::Refuse(BundleFault::BadSignature, std::string(kBundleSignatureName) + ": " + comment.reason());
    release.signatureChecked = true;
    release.keySource = match->source;
    // Shown in terminals, the window and JSON: any byte minisign allowed but that is not
    // printable ASCII (a control sequence, text that is not UTF-8) is written as \xNN.
    release.trustedComment = Printable(comment.value());
    return S::Ok(true);
}

// Two passes make the bundle's files and the names in SHA256SUMS the same set: the first refuses a
// file that SHA256SUMS does not list, the second a listed name that is missing or whose SHA-256
// differs. SHA256SUMS and its signature are skipped in the first pass because ParseChecksums never
// lets SHA256SUMS name them.
BundleStep<bool> CheckSums(const BundleFiles& files) {
    using S = BundleStep<bool>;
    auto sums = ParseChecksums(Text(*files.Find(kBundleChecksumsName)));
    if (!sums) return S::Refuse(BundleFault::BadChecksums, sums.reason());
    for (const auto& [name, bytes] : files.files) {
        if (name == kBundleChecksumsName || name == kBundleSignatureName) continue;
        if (!sums.value().count(name)) return S::Refuse(BundleFault::BadChecksums, Printable(name) + " is in the bundle but not in SHA256SUMS");
    }
    for (const auto& [name, digest] : sums.value()) {
        const auto* bytes = files.Find(name);
        if (bytes == nullptr) return S::Refuse(BundleFault::BadChecksums, "SHA256SUMS names " + name + ", which is not in the bundle");
        if (Sha256Hex(*bytes) != digest) return S::Refuse(BundleFault::BadChecksums, name + " does not match its sum in SHA256SUMS");
    }
    return S::Ok(true);
}

BundleStep<bool> CheckRelease(VerifiedRelease& release) {
    using S = BundleStep<bool>;
    const std::string program = kBundleProgramName;
    // LocatePackage yields the offset of the package within the program's bytes; it must succeed
    // before Package() is used, because Package() slices kPackageSize bytes from markerOffset.
    auto located = LocatePackage(release.program);
    if (!located) return S::Refuse(BundleFault::BadRelease, program + ": " + located.reason());
    release.markerOffset = located.value();
    const ReleaseDigests digests = DigestsOf(release.Package());
    // A package whose raw part is unused (rawUsed zero) carries no firmware and is refused.
    if (digests.rawUsed == 0) return S::Refuse(BundleFault::BadRelease, program + " carries no firmware release");
    release.rawDigest = digests.raw;
    // An empty framed digest from DigestsOf becomes the word "none", the same value that a signed
    // framed digest is compared against below.
    release.framedDigest = digests.framed.empty() ? "none" : digests.framed;
    // Without a checked signature there is no trusted comment to compare with, so the release is
    // accepted once it is well-formed.
    if (!release.signatureChecked) return S::Ok(true);
    const CommentDigests signedDigests = DigestsNamedIn(release.trustedComment);
    // Each digest is compared only when the trusted comment names it; a comment that names neither
    // leaves the images unchecked against it.
    if (signedDigests.raw && *signedDigests.raw != release.rawDigest) {
        return S::Refuse(BundleFault::BadRelease, "the raw image in " + program + " (sha256 " + release.rawDigest +
                                                      ") is not the signed one (" + *signedDigests.raw + ")");
    }
    if (signedDigests.framed && *signedDigests.framed != release.framedDigest) {
        return S::Refuse(BundleFault::BadRelease, "the framed image in " + program + " (sha256 " + release.framedDigest +
                                                      ") is not the signed one (" + *signedDigests.framed + ")");
    }
    return S::Ok(true);
}

}  // namespace

// markerOffset must leave at least kPackageSize bytes of the program after it, since
// first<kPackageSize> takes that many.
std::span<const std::uint8_t, package::kPackageSize> VerifiedRelease::Package() const {
    return std::span<const std::uint8_t>(program).subspan(markerOffset).first<package::kPackageSize>();
}

BundleStep<VerifiedRelease> VerifyBundleFiles(BundleFiles files, std::span<const TrustedKey> keys,
                                              const VerifyOptions& options) {
    VerifiedRelease release;
    // Checked first because CheckSignature and CheckSums both dereference this file without a null
    // check.
    if (files.Find(kBundleChecksumsName) == nullptr) {
        return R::Refuse(BundleFault::BadChecksums, "the bundle has no " + std::string(kBundleChecksumsName));
    }
    if (auto signature = CheckSignature(files, keys, options, release); !signature) return signature.Forward<VerifiedRelease>();
    if (auto sums = CheckSums(files); !sums) return sums.Forward<VerifiedRelease>();
    // SHA256SUMS need not name the program, so its presence is checked only after the sums have
    // passed.
    if (files.Find(kBundleProgramName) == nullptr) {
        return R::Refuse(BundleFault::BadChecksums, "the bundle has no " + std::string(kBundleProgramName));
    }
    // files was taken by value, so the program's bytes are moved into the release instead of
    // copied.
    release.program = std::move(files.files.at(kBundleProgramName));
    if (auto checked = CheckRelease(release); !checked) return checked.Forward<VerifiedRelease>();
    return R::Ok(std::move(release));
}

BundleStep<VerifiedRelease> VerifyBundle(const std::filesystem::path& bundle, std::span<const TrustedKey> keys,
                                         const VerifyOptions& options) {
    auto files = ReadBundle(bundle);
    // A read refusal (Unreadable or HostileEntry) is forwarded with its category before any
    // verification.
    if (!files) return files.Forward<VerifiedRelease>();
    return VerifyBundleFiles(std::move(files.value()), keys, options);
}

}  // namespace release
