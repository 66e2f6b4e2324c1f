/*
 * Creates a signing key pair on disk and reads either half back. GenerateKeyFiles refuses first
 * when either target path exists. It then gets a password if the key is to be encrypted, and makes
 * and formats the key. Only then does it create both files through NewFile, which deletes a file
 * it created unless Keep is called, so the pair is kept only after both writes and fsyncs succeed.
 * The loaders read a size-capped file and parse it, prefixing parse failures with the file's path;
 * LoadSecretKey asks for a password only when the parsed key is encrypted.
 */
#include "pack/KeyFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pack/BinaryFile.h"
#include "pack/Password.h"
#include "pack/PosixFileWrites.h"
#include "platform/SystemWords.h"

namespace packing {

namespace fs = std::filesystem;

namespace {

// Key files are a few hundred bytes; anything much larger is not one.
constexpr std::uint64_t kMaxKeyFileSize = 4096;

// The suffix is appended to the whole name, not swapped for an extension: "release.v2" gives
// "release.v2.pub", not "release.pub".
fs::path WithSuffix(const fs::path& name, const char* suffix) { return fs::path(name.string() + suffix); }

// A file created new, removed again unless kept.
class NewFile {
public:
    NewFile(fs::path path, mode_t mode) : path_(std::move(path)) {
        // With O_CREAT and O_EXCL, open fails with EEXIST when anything is already at the path, so
        // a file that appeared after GenerateKeyFiles' own check is still not overwritten.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // errno is captured at once because later calls may change it; it only means something
        // when fd_ is negative.
        error_ = errno;
    }
    // Only a file this object itself created is unlinked: when open failed, fd_ is negative and
    // whatever already sat at the path is left alone.
    ~NewFile() {
        if (fd_ >= 0) ::close(fd_);
        if (fd_ >= 0 && !kept_) ::unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Callers check this before Fill; an existing file gets its own message because it is the
    // expected refusal.
    Result<Done> Opened() const {
        if (fd_ >= 0) return Result<Done>::Ok({});
        if (error_ == EEXIST) return Result<Done>::Refuse(path_.string() + " already exists; it is never overwritten");
        return Result<Done>::Refuse("cannot create " + path_.string() + ": " + platform::SystemWords(error_));
    }
    Result<Done> Fill(const std::string& text) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // fsync makes the bytes durable before the caller decides to Keep; errno is read right
        // after the failing call so the message names that failure.
        if (!WriteAll(fd_, bytes) || ::fsync(fd_) != 0) {
            return Result<Done>::Refuse("cannot write " + path_.string() + ": " + platform::SystemWords(errno));
        }
        return Result<Done>::Ok({});
    }
    // Until this is called, destruction removes the file, so an early return anywhere in
    // GenerateKeyFiles cleans up.
    void Keep() { kept_ = true; }

private:
    fs::path path_;
    int fd_ = -1;
    int error_ = 0;
    bool kept_ = false;
};

// Reads through ReadBinaryFile, which refuses anything over kMaxKeyFileSize; the bytes become a
// string unchanged, one char per byte.
Result<std::string> ReadKeyText(const fs::path& file, const char* what) {
    auto bytes = ReadBinaryFile(file, what, kMaxKeyFileSize, "a key file is far smaller");
    if (!bytes) return bytes.Forward<std::string>();
    return Result<std::string>::Ok(std::string(bytes.value().begin(), bytes.value().end()));
}

}  // namespace

Result<KeygenReport> GenerateKeyFiles(const KeygenRequest& request) {
    using R = Result<KeygenReport>;
    KeygenReport report;
    report.publicKey = WithSuffix(request.output, ".pub");
    report.secretKey = WithSuffix(request.output, ".key");
    report.encrypted = !request.unencrypted;
    // symlink_status does not follow links, so even a dangling link counts as present; an error
    // other than not-found also yields a type other than not_found and refuses.
    for (const fs::path& path : {report.publicKey, report.secretKey}) {
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
            return R::Refuse(path.string() + " already exists; it is never overwritten");
        }
    }
    std::optional<std::string> password;
    if (report.encrypted) {
        auto asked = request.passwordFile ? ReadPasswordFile(*request.passwordFile) : AskPassword(true);
        if (!asked) return asked.Forward<KeygenReport>();
        password = std::move(asked.value());
    }
    // The key is generated and formatted before any file is created, so a failure here leaves
    // nothing on disk.
    auto key = GenerateKey();
    if (!key) return key.Forward<KeygenReport>();
    auto secretText = FormatSecretKeyFile(key.value(), password);
    if (!secretText) return secretText.Forward<KeygenReport>();
    report.keyId = KeyIdText(key.value().id);

    // Both files are opened before either is filled: if the public file cannot be created,
    // returning destroys secretFile and removes the secret file just made.
    NewFile secretFile(report.secretKey, 0600);
    if (auto opened = secretFile.Opened(); !opened) return opened.Forward<KeygenReport>();
    NewFile publicFile(report.publicKey, 0644);
    if (auto opened = publicFile.Opened(); !opened) return opened.Forward<KeygenReport>();
    if (auto filled = secretFile.Fill(secretText.value()); !filled) return filled.Forward<KeygenReport>();
    if (auto filled = publicFile.Fill(FormatPublicKeyFile(PublicHalf(key.value()))); !filled) {
        return filled.Forward<KeygenReport>();
    }
    // Both are kept only after both fills succeeded; any earlier return leaves neither file.
    secretFile.Keep();
    publicFile.Keep();
    // A bare NAME has an empty parent path, so the current folder is flushed instead;
    // FlushFolder's result is not checked.
    FlushFolder(report.secretKey.parent_path().empty() ? fs::path(".") : report.secretKey.parent_path());
    return R::Ok(std::move(report));
}

Result<MinisignPublicKey> LoadPublicKey(const fs::path& file) {
    auto text = ReadKeyText(file, "public key");
    if (!text) return text.Forward<MinisignPublicKey>();
    auto key = ParsePublicKeyFile(text.value());
    // Read failures are forwarded as they come; parse failures get the file's path in front.
    if (!key) return Result<MinisignPublicKey>::Refuse(file.string() + ": " + key.reason());
    return key;
}

Result<MinisignSecretKey> LoadSecretKey(const fs::path& file, const std::optional<fs::path>& passwordFile) {
    auto text = ReadKeyText(file, "secret key");
    if (!text) return text.Forward<MinisignSecretKey>();
    auto parsed = ParseSecretKeyFile(text.value());
    if (!parsed) return Result<MinisignSecretKey>::Refuse(file.string() + ": " + parsed.reason());
    std::optional<std::string> password;
    // A password is only sought for an encrypted key; an unencrypted one passes nullopt to
    // OpenSecretKey.
    if (parsed.value().encrypted) {
        auto asked = passwordFile ? ReadPasswordFile(*passwordFile) : AskPassword(false);
        if (!asked) return asked.Forward<MinisignSecretKey>();
        password = std::move(asked.value());
    }
    auto key = OpenSecretKey(parsed.value(), password);
    // A failure to open the key, such as one caused by a wrong password, is reported with the
    // file's path in front.
    if (!key) return Result<MinisignSecretKey>::Refuse(file.string() + ": " + key.reason());
    return key;
}

}  // namespace packing
