// A bundle's files into the bundle check, against two trusted keys made once per process.
// The check never accepts a bundle whose files do not match its SHA256SUMS line by line, nor a
// signature that a trusted key did not make over exactly that SHA256SUMS; a signature that a
// trusted key did make is never refused as a signature; every refusal gives a printable reason.
//
// The input: its first byte chooses (Mode), its second says which files the bundle holds (bit i
// for kFiles[i]), then each file's bytes in that order, each ended by "\" and one other byte
// ("\\" stands for one "\"); the last bytes say where a signature is changed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ElfProgram.h"
#include "pack/FirmwareRelease.h"
#include "pack/PackageWriter.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"
#include "release/BundleVerify.h"
#include "release/PackageLocator.h"
#include "release/Sha256.h"
#include "release/TextFormat.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A broken rule ends the run, naming its line: the crash report alone points at this function.
void Require(bool holds, unsigned line = __builtin_LINE()) {
    if (holds) return;
    std::fprintf(stderr, "fuzz_bundle_verify: the rule at line %u does not hold\n", line);
    std::abort();
}

enum Mode : std::uint8_t {
    kSignTrusted = 1,    // SHA256SUMS signed here by a trusted key; the signature part is its trusted comment
    kSignUntrusted = 2,  // the same by a key that is not trusted (when not kSignTrusted)
    kBuiltProgram = 4,   // mavrek is a real program file holding a release, made once (its part is skipped)
    kFillSums = 8,       // a SHA256SUMS line "?  NAME" gets the digest of the bundle's NAME
    kAllowUnsigned = 16,
    kTamper = 32,        // one byte of the signature made here is changed
};

constexpr const char* kFiles[] = {release::kBundleChecksumsName, release::kBundleSignatureName,
                                  release::kBundleProgramName, release::kBundleReadmeName, release::kBundleLibraryName};
// A small program part: the locator refuses it anyway, and a large one only slows the search.
constexpr std::size_t kMaxPartSize = 4096;

struct Keys {
    release::MinisignSecretKey trusted;    // the second of the trusted keys, so the search goes past one
    release::MinisignSecretKey untrusted;
    std::vector<release::TrustedKey> list;
};

release::MinisignSecretKey NewKey() {
    auto key = release::GenerateKey();
    Require(key.ok());
    return key.value();
}

const Keys& TheKeys() {
    static const Keys keys = [] {
        Keys made{NewKey(), NewKey(), {}};
        made.list.push_back({release::PublicHalf(NewKey()), "first.pub"});
        made.list.push_back({release::PublicHalf(made.trusted), "second.pub"});
        return made;
    }();
    return keys;
}

// The raw image of the built program's release; its digest is what a seed's trusted comment names.
Bytes ReleaseRaw() {
    Bytes raw(64);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(0x5A + i);
    return raw;
}

// A 64-bit ELF program whose writable data holds a package with the release above, as packed.
const Bytes& BuiltProgram() {
    static const Bytes program = [] {
        Bytes file(fuzzing::kHeadersSize + package::kPackageSize + 32, 0);
        fuzzing::WriteElfHeaders(file);
        const auto packageBytes = std::span(file).subspan(fuzzing::kHeadersSize).first<package::kPackageSize>();
        std::copy(package::kMarker.begin(), package::kMarker.end(), packageBytes.begin());
        const auto record = package::DeliveredRecord().Serialize();
        std::copy(record.begin(), record.end(), packageBytes.begin() + package::kRecordOffset);
        packing::FirmwareRelease release;
        release.raw = ReleaseRaw();
        release.targetVersion = {'U', 'B', '1', '2'};
        Require(packing::CheckRelease(release).ok());
        packing::WriteRelease(packageBytes, release);
        Require(release::LocatePackage(file).ok());
        return file;
    }();
    return program;
}

// The built program's digest is taken once: hashing its 3 MiB again for each input would cost
// several times what the check itself does.
std::string DigestOf(const Bytes& file) {
    static const std::string builtDigest = release::Sha256Hex(BuiltProgram());
    if (file == BuiltProgram()) return builtDigest;
    return release::Sha256Hex(file);
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string_view Text(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool IsPrintable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Each "?  NAME" line with the digest of the bundle's file NAME in place of "?".
std::string FillSums(std::string_view sums, const release::BundleFiles& files) {
    std::string filled;
    while (!sums.empty()) {
        const std::size_t end = std::min(sums.find('\n'), sums.size());
        const std::string_view line = sums.substr(0, end);
        const Bytes* file = line.starts_with("?  ") ? files.Find(line.substr(3)) : nullptr;
        if (file != nullptr) filled += DigestOf(*file) + std::string(line.substr(1));
        else filled += line;
        if (end < sums.size()) filled += '\n';
        sums.remove_prefix(std::min(end + 1, sums.size()));
    }
    return filled;
}

// Read here without the checker's parser: every line "<digest>  <name>" names a file of the
// bundle with that SHA-256, and every file but SHA256SUMS and its signature is named.
bool SumsMatchFiles(std::string_view sums, const release::BundleFiles& files) {
    std::set<std::string, std::less<>> named;
    while (!sums.empty()) {
        const std::size_t end = sums.find('\n');
        if (end == std::string_view::npos) return false;
        const std::string_view line = sums.substr(0, end);
        sums.remove_prefix(end + 1);
        if (line.size() < 67 || line.substr(64, 2) != "  ") return false;
        const Bytes* file = files.Find(line.substr(66));
        if (file == nullptr || DigestOf(*file) != line.substr(0, 64)) return false;
        named.emplace(line.substr(66));
    }
    for (const auto& [name, bytes] : files.files) {
        if (name != release::kBundleChecksumsName && name != release::kBundleSignatureName && !named.contains(name)) {
            return false;
        }
    }
    return true;
}

bool SameSignature(const release::SignatureFile& a, const release::SignatureFile& b) {
    return a.keyId == b.keyId && a.signature == b.signature && a.trustedComment == b.trustedComment &&
           a.globalSignature == b.globalSignature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t mode = data[0];
    const std::uint8_t present = data[1];
    FuzzedDataProvider input(data + 2, size - 2);
    const Keys& keys = TheKeys();

    release::BundleFiles files;
    std::string signedComment;
    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
        const std::string part = input.ConsumeRandomLengthString(kMaxPartSize);
        const std::string name = kFiles[i];
        if (name == release::kBundleSignatureName && (mode & (kSignTrusted | kSignUntrusted))) {
            std::copy_if(part.begin(), part.end(), std::back_inserter(signedComment),
                         [](char c) { return c >= 0x20 && c < 0x7F; });
        } else if (name == release::kBundleProgramName && (mode & kBuiltProgram)) {
            files.files[name] = BuiltProgram();
        } else if (present & (1u << i)) {
            files.files[name] = ToBytes(part);
        }
    }
    const bool sumsPresent = files.Find(release::kBundleChecksumsName) != nullptr;
    if (sumsPresent && (mode & kFillSums)) {
        files.files[release::kBundleChecksumsName] = ToBytes(FillSums(Text(*files.Find(release::kBundleChecksumsName)), files));
    }
    const Bytes noSums;
    const Bytes& sums = sumsPresent ? *files.Find(release::kBundleChecksumsName) : noSums;

    // The signature over the SHA256SUMS as it now stands, perhaps with one byte changed.
    const release::MinisignSecretKey* signer = (mode & kSignTrusted)     ? &keys.trusted
                                               : (mode & kSignUntrusted) ? &keys.untrusted
                                                                         : nullptr;
    std::string madeSignature;
    bool tampered = false;
    if (signer != nullptr) {
        auto made = release::SignMessage(*signer, sums, signedComment);
        Require(made.ok());
        madeSignature = made.value();
        std::string signature = madeSignature;
        if (mode & kTamper) {
            const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, signature.size() - 1);
            signature[at] ^= input.ConsumeIntegralInRange<std::uint8_t>(1, 255);
            tampered = true;
        }
        files.files[release::kBundleSignatureName] = ToBytes(signature);
    }
    const bool signaturePresent = files.Find(release::kBundleSignatureName) != nullptr;

    // What the checks below need of the files, which go to the check without a copy.
    const bool sumsMatch = sumsPresent && SumsMatchFiles(Text(sums), files);
    const Bytes* programFile = files.Find(release::kBundleProgramName);
    const bool programPresent = programFile != nullptr;
    const Bytes program = (!programPresent || (mode & kBuiltProgram)) ? Bytes() : *programFile;
    const std::string signatureText = signaturePresent ? std::string(Text(*files.Find(release::kBundleSignatureName))) : "";

    release::VerifyOptions options;
    options.allowUnsigned = (mode & kAllowUnsigned) != 0;
    auto verified = release::VerifyBundleFiles(std::move(files), keys.list, options);

    if (!verified) {
        const release::BundleRefusal& refusal = verified.refusal();
        Require(!refusal.reason.empty() && IsPrintable(refusal.reason));
        Require(!release::BundleFaultWord(refusal.fault).empty());
        if (sumsPresent && signer == &keys.trusted && !tampered) {
            Require(refusal.fault != release::BundleFault::Unsigned && refusal.fault != release::BundleFault::UntrustedKey &&
                    refusal.fault != release::BundleFault::BadSignature);
        }
        if (sumsPresent && signer == &keys.untrusted && !tampered && !options.allowUnsigned) {
            Require(refusal.fault == release::BundleFault::UntrustedKey);
        }
        if (sumsPresent && !signaturePresent && !options.allowUnsigned) {
            Require(refusal.fault == release::BundleFault::Unsigned);
        }
        return 0;
    }

    // Accepted: the files match their sums, the release is the bundle's program's, and a
    // checked signature is one that the trusted key made over this SHA256SUMS.
    const release::VerifiedRelease& accepted = verified.value();
    Require(sumsMatch);
    Require(programPresent && accepted.program == ((mode & kBuiltProgram) ? BuiltProgram() : program));
    Require(accepted.markerOffset + package::kPackageSize <= accepted.program.size());
    if (!options.allowUnsigned) Require(accepted.signatureChecked && !accepted.allowed);
    if (accepted.signatureChecked) {
        Require(signer == &keys.trusted);
        // The comment comes back as printable text, a quote and a backslash escaped.
        Require(accepted.keySource == "second.pub" && accepted.trustedComment == release::Printable(signedComment));
        if (tampered) {
            auto original = release::ParseSignatureFile(madeSignature);
            auto changed = release::ParseSignatureFile(signatureText);
            Require(original.ok() && changed.ok() && SameSignature(original.value(), changed.value()));
        }
    } else {
        Require(options.allowUnsigned && accepted.allowed.has_value());
        Require(*accepted.allowed == (signaturePresent ? release::BundleFault::UntrustedKey : release::BundleFault::Unsigned));
    }
    return 0;
}
