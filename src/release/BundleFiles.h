// A release bundle's files as read from a folder or a .tar.gz archive: only the files a bundle
// holds, each a regular file no larger than its cap, held in memory. Reading follows no link
// inside the bundle and takes nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace release {

inline constexpr const char* kBundleProgramName = "mavrek";
inline constexpr const char* kBundleLibraryName = "wnaspi32.so";
inline constexpr const char* kBundleReadmeName = "README.txt";
inline constexpr const char* kBundleChecksumsName = "SHA256SUMS";
inline constexpr const char* kBundleSignatureName = "SHA256SUMS.minisig";

// The largest file of each name that a bundle may hold; nullopt for a name that is no file of
// a bundle. A built program is a few MiB (tens with debugging information).
std::optional<std::uint64_t> BundleFileCap(std::string_view name);

// Why a bundle cannot be flashed, as a category that a front end or the history can tell apart.
enum class BundleFault {
    Unreadable,      // missing, neither a folder nor a .tar.gz archive, or a read failed
    HostileEntry,    // an entry a bundle never holds: a path outside it, a link, a device, another name, too large
    Unsigned,        // no SHA256SUMS.minisig
    UntrustedKey,    // signed by a key that is not trusted
    BadSignature,    // the signature is not one, or does not match SHA256SUMS or its comment
    BadChecksums,    // SHA256SUMS is malformed, names other files, or a file does not match it
    BadRelease,      // the program holds no well-formed release, or not the one signed
};

// "unreadable", "hostile-entry", "unsigned", "untrusted-key", "bad-signature",
// "bad-checksums", "bad-release": the word used in the machine output and the history.
std::string_view BundleFaultWord(BundleFault fault);

struct BundleRefusal {
    BundleFault fault = BundleFault::Unreadable;
    std::string reason;  // one clear sentence for people
};

// A value, or the refusal with its category.
template <typename T>
class BundleStep {
public:
    static BundleStep Ok(T value) { return BundleStep(std::move(value), {}); }
    static BundleStep Refuse(BundleFault fault, std::string reason) {
        return BundleStep(std::nullopt, BundleRefusal{fault, std::move(reason)});
    }

    explicit operator bool() const { return value_.has_value(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    const BundleRefusal& refusal() const { return refusal_; }

    template <typename U>
    BundleStep<U> Forward() const { return BundleStep<U>::Refuse(refusal_.fault, refusal_.reason); }

private:
    BundleStep(std::optional<T> value, BundleRefusal refusal) : value_(std::move(value)), refusal_(std::move(refusal)) {}
    std::optional<T> value_;
    BundleRefusal refusal_;
};

struct BundleFiles {
    std::map<std::string, std::vector<std::uint8_t>> files;  // by name, without any folder

    const std::vector<std::uint8_t>* Find(std::string_view name) const;
};

// True when `path` names a gzip-compressed tar archive (.tar.gz or .tgz).
bool IsArchiveName(const std::filesystem::path& path);

// A bundle folder: every entry must be a regular file a bundle holds, within its cap; a
// symbolic link, a sub-folder or another name refuses the bundle.
BundleStep<BundleFiles> ReadBundleFolder(const std::filesystem::path& folder);

// A folder, or an archive by its name (ReadBundleArchive in BundleArchive.h).
BundleStep<BundleFiles> ReadBundle(const std::filesystem::path& bundle);

}  // namespace release
