#include "pack/BundleVerify.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>

#include "pack/BinaryFile.h"
#include "pack/Bundle.h"
#include "pack/KeyFiles.h"
#include "pack/Minisign.h"
#include "pack/PackageLocator.h"
#include "pack/ReleaseComment.h"
#include "pack/Sha256.h"
#include "pack/TextFormat.h"

namespace packing {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMaxSignatureSize = 16 * 1024;
constexpr std::uint64_t kMaxChecksumsSize = 64 * 1024;

std::string_view Text(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<64 hex digits>  <name>" lines, as sha256sum writes them, one per file of the bundle.
Result<std::map<std::string, std::string>> ParseChecksums(std::string_view text) {
    using R = Result<std::map<std::string, std::string>>;
    std::map<std::string, std::string> sums;
    if (text.empty() || text.back() != '\n') return R::Refuse("SHA256SUMS does not end with a line end");
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = text.substr(end + 1);
        const std::string where = "SHA256SUMS line " + std::to_string(lineNumber);
        if (line.size() < 67 || !IsLowerHex(line.substr(0, 64)) || line.substr(64, 2) != "  ") {
            return R::Refuse(where + " is not \"<sha256>  <name>\"");
        }
        const std::string name(line.substr(66));
        if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
            !std::all_of(name.begin(), name.end(), IsPrintableAscii)) {
            return R::Refuse(where + " names \"" + Printable(name) + "\", which is no file of a bundle");
        }
        if (name == kBundleChecksumsName || name == kBundleSignatureName) {
            return R::Refuse(where + " names " + name + ", which cannot be checked by a sum");
        }
        if (!sums.emplace(name, std::string(line.substr(0, 64))).second) {
            return R::Refuse(where + " names " + name + " a second time");
        }
    }
    return R::Ok(std::move(sums));
}

Result<Done> CheckRelease(std::span<const std::uint8_t> program, const std::string& comment, PackageSummary& release) {
    using R = Result<Done>;
    auto located = LocatePackage(program);
    if (!located) return R::Refuse(std::string(kBundleProgramName) + ": " + located.reason());
    release = SummarizePackage(program.subspan(located.value()).first<package::kPackageSize>(), located.value());
    release.program = kBundleProgramName;
    if (release.rawUsed == 0) return R::Refuse(std::string(kBundleProgramName) + " carries no firmware release");
    const CommentDigests signedDigests = DigestsNamedIn(comment);
    if (signedDigests.raw && *signedDigests.raw != release.rawDigest) {
        return R::Refuse("the raw image in " + std::string(kBundleProgramName) + " (sha256 " + release.rawDigest +
                         ") is not the signed one (" + *signedDigests.raw + ")");
    }
    const std::string framed = release.frameDigest.empty() ? "none" : release.frameDigest;
    if (signedDigests.framed && *signedDigests.framed != framed) {
        return R::Refuse("the framed image in " + std::string(kBundleProgramName) + " (sha256 " + framed +
                         ") is not the signed one (" + *signedDigests.framed + ")");
    }
    return R::Ok({});
}

}  // namespace

Result<VerifyReport> VerifyBundle(const fs::path& bundle, const fs::path& publicKey) {
    using R = Result<VerifyReport>;
    std::error_code ec;
    const auto status = fs::symlink_status(bundle, ec);
    if (status.type() == fs::file_type::not_found) return R::Refuse("bundle " + bundle.string() + " does not exist");
    if (status.type() != fs::file_type::directory) {
        if (IsArchiveName(bundle)) {
            return R::Refuse("bundle " + bundle.string() + " is an archive; this mavrek-pack verifies bundle folders: "
                             "unpack it first (tar -xzf " + bundle.filename().string() + ") and verify the folder");
        }
        return R::Refuse("bundle " + bundle.string() + " is not a folder");
    }

    auto key = LoadPublicKey(publicKey);
    if (!key) return key.Forward<VerifyReport>();

    std::error_code exists;
    if (!fs::exists(fs::symlink_status(bundle / kBundleSignatureName, exists))) {
        return R::Refuse("the bundle is unsigned: it has no " + std::string(kBundleSignatureName));
    }
    auto signature = ReadBinaryFile(bundle / kBundleSignatureName, "signature", kMaxSignatureSize,
                                    "a signature is far smaller");
    if (!signature) return signature.Forward<VerifyReport>();
    auto checksums = ReadBinaryFile(bundle / kBundleChecksumsName, "checksum file", kMaxChecksumsSize,
                                    "a bundle's is far smaller");
    if (!checksums) return checksums.Forward<VerifyReport>();

    VerifyReport report;
    report.keyId = KeyIdText(key.value().id);
    auto comment = VerifyMessage(key.value(), checksums.value(), Text(signature.value()));
    if (!comment) return R::Refuse(std::string(kBundleSignatureName) + ": " + comment.reason());
    report.trustedComment = comment.value();

    auto sums = ParseChecksums(Text(checksums.value()));
    if (!sums) return sums.Forward<VerifyReport>();
    std::set<std::string> present;
    for (const auto& entry : fs::directory_iterator(bundle, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != kBundleChecksumsName && name != kBundleSignatureName) present.insert(name);
    }
    if (ec) return R::Refuse("cannot list bundle " + bundle.string() + ": " + ec.message());
    for (const std::string& name : present) {
        if (!sums.value().count(name)) return R::Refuse(Printable(name) + " is in the bundle but not in SHA256SUMS");
    }
    if (!sums.value().count(kBundleProgramName)) return R::Refuse("SHA256SUMS names no " + std::string(kBundleProgramName));

    Bytes program;
    for (const auto& [name, digest] : sums.value()) {
        if (!present.count(name)) return R::Refuse("SHA256SUMS names " + name + ", which is not in the bundle");
        auto bytes = ReadBinaryFile(bundle / name, name, kMaxProgramFileSize, "no bundle file is that large");
        if (!bytes) return bytes.Forward<VerifyReport>();
        if (Sha256Hex(bytes.value()) != digest) return R::Refuse(name + " does not match its sum in SHA256SUMS");
        if (name == kBundleProgramName) program = std::move(bytes.value());
    }

    auto release = CheckRelease(program, report.trustedComment, report.release);
    if (!release) return release.Forward<VerifyReport>();
    return R::Ok(std::move(report));
}

}  // namespace packing
