// A bundle is flashed only when its signature is by a trusted key, every file matches its sum,
// and its program carries the release the signature names; every refusal has its category.
// Bundle folders are read without following a link and take nothing but a bundle's files.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "TextFiles.h"
#include "release/BundleVerify.h"
#include "release/Minisign.h"
#include "release/PackageLocator.h"
#include "release/ReleaseDigests.h"
#include "release/Sha256.h"
#include "TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using release::BundleFault;

// Copies the string's characters byte for byte, so "Update your drive.\n" becomes 19 bytes with no
// terminator.
Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Makes a fresh signing key. A failed generation is reported through EXPECT, which does not stop
// the test.
release::MinisignSecretKey NewKey() {
    auto key = release::GenerateKey();
    EXPECT_TRUE(key) << key.reason();
    return key.value();
}

// Pairs a key's public half with the name the verifier is expected to report as the key's source.
release::TrustedKey Trusted(const release::MinisignSecretKey& key, const std::string& source) {
    return {release::PublicHalf(key), source};
}

// The digests the packing tool names in a trusted comment, for `program`.
std::string CommentFor(const Bytes& program) {
    // The comment can only name the digests of the package found inside the program. A program
    // without one fails here through EXPECT.
    auto at = release::LocatePackage(program);
    EXPECT_TRUE(at) << at.reason();
    // The digests cover exactly kPackageSize bytes starting at the located offset, not the whole
    // program file.
    const auto digests = release::DigestsOf(std::span<const std::uint8_t>(program).subspan(at.value()).first<package::kPackageSize>());
    // An empty framed digest is written as "none", so that field of the comment is never left
    // blank.
    return "mavrek release UB12 edition none raw sha256 " + digests.raw + " framed sha256 " +
           (digests.framed.empty() ? "none" : digests.framed) + " signed 2026-12-14T00:00:00Z";
}

// Fixture for bundles held in memory. All its tests share one copy of the program file, and each
// test instance gets two newly generated keys.
class BundleCheckTest : public ::testing::Test {
public:
    // The program is read once per suite into a raw pointer and freed in TearDownTestSuite. Tests
    // only read it.
    static void SetUpTestSuite() { program_ = new Bytes(testing_support::ReadFileBytes(MAVREK_DEMO_PROGRAM_FILE)); }
    static void TearDownTestSuite() { delete program_; }

    // A bundle as `mavrek-pack bundle --sign` makes it, in memory.
    release::BundleFiles Bundle(const std::optional<release::MinisignSecretKey>& signer,
                                const std::optional<std::string>& comment = std::nullopt) const {
        // Sums are rebuilt before signing because the signature is made over SHA256SUMS, and
        // signing first would sign stale sums. With no signer, the bundle has sums but no
        // SHA256SUMS.minisig.
        release::BundleFiles bundle;
        bundle.files["mavrek"] = *program_;
        bundle.files["README.txt"] = TextBytes("Update your drive.\n");
        Resum(bundle);
        // By default the comment names the program's real digests, so an unspoilt signed bundle
        // passes every check.
        if (signer) Sign(bundle, *signer, comment.value_or(CommentFor(*program_)));
        return bundle;
    }
    // Rebuilds SHA256SUMS from every file except the sums and signature files, one "hex  name"
    // line each, with the two spaces that sha256sum writes. Any earlier SHA256SUMS is replaced.
    static void Resum(release::BundleFiles& bundle) {
        std::string sums;
        for (const auto& [name, bytes] : bundle.files) {
            if (name != "SHA256SUMS" && name != "SHA256SUMS.minisig") sums += release::Sha256Hex(bytes) + "  " + name + "\n";
        }
        bundle.files["SHA256SUMS"] = TextBytes(sums);
    }
    static void Sign(release::BundleFiles& bundle, const release::MinisignSecretKey& key, const std::string& comment) {
        // Signs the current SHA256SUMS bytes, so Resum must have run after the last change to a
        // summed file. An existing signature file is overwritten.
        auto signature = release::SignMessage(key, bundle.files["SHA256SUMS"], comment);
        // On failure the ASSERT returns only from this helper, and the bundle keeps whatever
        // signature file it had before.
        ASSERT_TRUE(signature) << signature.reason();
        bundle.files["SHA256SUMS.minisig"] = TextBytes(signature.value());
    }

    static Bytes* program_;
    // Public for the refusal table's cases.
    release::MinisignSecretKey publisher_ = NewKey();
    // A key the verifying tests never list as trusted.
    release::MinisignSecretKey stranger_ = NewKey();
};

// Set in SetUpTestSuite and deleted in TearDownTestSuite.
Bytes* BundleCheckTest::program_ = nullptr;

TEST_F(BundleCheckTest, ASignedBundleIsCheckedAgainstTheTrustedKeyItNames) {
    const release::MinisignSecretKey other = NewKey();
    // The other key is listed first, so a pass shows the verifier picks the key by the signature's
    // key id rather than taking the first key in the list.
    const std::vector<release::TrustedKey> keys = {Trusted(other, "other.pub"), Trusted(publisher_, "publisher.pub")};
    auto checked = release::VerifyBundleFiles(Bundle(publisher_), keys, {});
    ASSERT_TRUE(checked) << checked.refusal().reason;
    const release::VerifiedRelease& release = checked.value();
    EXPECT_TRUE(release.signatureChecked);
    // keyId is the publisher's id in its printed form, and keySource is the name given with that
    // key in the list.
    EXPECT_EQ(release.keyId, release::KeyIdText(publisher_.id));
    EXPECT_EQ(release.keySource, "publisher.pub");
    EXPECT_EQ(release.trustedComment, CommentFor(*program_));
    // allowed is empty because the bundle passed without any fault being waived.
    EXPECT_FALSE(release.allowed);
    // The release handed on is the package inside the bundle's program, byte for byte.
    auto at = release::LocatePackage(*program_);
    ASSERT_TRUE(at);
    // The package handed on starts at the same offset LocatePackage finds in the program file.
    EXPECT_EQ(release.markerOffset, at.value());
    EXPECT_TRUE(std::equal(release.Package().begin(), release.Package().end(), program_->begin() + static_cast<long>(at.value())));
}

// One way to spoil a correctly signed bundle, together with the fault category and the reason text
// the verifier must then report.
struct RefusalCase {
    const char* name;
    // Gets the fixture so a case can rebuild the sums or re-sign with the fixture's keys.
    std::function<void(BundleCheckTest&, release::BundleFiles&)> spoil;
    BundleFault fault;
    const char* reason;
};
// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class BundleCheckRefusalTest : public BundleCheckTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BundleCheckRefusalTest, NamesItsCategoryAndReason) {
    release::BundleFiles bundle = Bundle(publisher_);
    // The spoiling runs after signing, so unless a case re-signs, the signature still covers the
    // original sums.
    GetParam().spoil(*this, bundle);
    const std::vector<release::TrustedKey> keys = {Trusted(publisher_, "publisher.pub")};
    // Only the publisher's key is trusted and no allowance is given, so every spoilt bundle must
    // be refused.
    auto checked = release::VerifyBundleFiles(bundle, keys, {});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.refusal().fault, GetParam().fault) << checked.refusal().reason;
    // The reason is matched as a substring, so only the quoted fragment is fixed wording.
    EXPECT_NE(checked.refusal().reason.find(GetParam().reason), std::string::npos) << checked.refusal().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleCheckRefusalTest,
    ::testing::Values(
        RefusalCase{"Unsigned", [](BundleCheckTest&, release::BundleFiles& b) { b.files.erase("SHA256SUMS.minisig"); },
                    BundleFault::Unsigned, "the bundle is unsigned"},
        RefusalCase{"SignedByAStranger",
                    [](BundleCheckTest& t, release::BundleFiles& b) { t.Sign(b, t.stranger_, CommentFor(b.files["mavrek"])); },
                    BundleFault::UntrustedKey, "which is not trusted"},
        RefusalCase{"SignatureOfOtherSums",
                    [](BundleCheckTest&, release::BundleFiles& b) { b.files["SHA256SUMS"].push_back('\n'); },
                    BundleFault::BadSignature, "does not match the signed file"},
        RefusalCase{"GarbageSignature",
                    [](BundleCheckTest&, release::BundleFiles& b) { b.files["SHA256SUMS.minisig"] = TextBytes("garbage\n"); },
                    BundleFault::BadSignature, "not a minisign signature"},
        RefusalCase{"AFileChangedAfterSigning",
                    [](BundleCheckTest&, release::BundleFiles& b) { b.files["README.txt"].push_back('!'); },
                    BundleFault::BadChecksums, "README.txt does not match its sum"},
        RefusalCase{"AFileNotSummed",
                    [](BundleCheckTest&, release::BundleFiles& b) { b.files["wnaspi32.so"] = TextBytes("library"); },
                    BundleFault::BadChecksums, "wnaspi32.so is in the bundle but not in SHA256SUMS"},
        RefusalCase{"ASummedFileMissing", [](BundleCheckTest&, release::BundleFiles& b) { b.files.erase("README.txt"); },
                    BundleFault::BadChecksums, "names README.txt, which is not in the bundle"},
        RefusalCase{"NoChecksums", [](BundleCheckTest&, release::BundleFiles& b) { b.files.erase("SHA256SUMS"); },
                    BundleFault::BadChecksums, "has no SHA256SUMS"},
        RefusalCase{"SignedSumsOfAProgramWithoutARelease",
                    [](BundleCheckTest& t, release::BundleFiles& b) {
                        // The program is replaced by a short script and the sums and signature are
                        // redone. Both the sums and the publisher's signature then pass, so the
                        // refusal can only come from the missing package.
                        b.files["mavrek"] = TextBytes("#!/bin/sh\necho not a program\n");
                        t.Resum(b);
                        // A bare comment is used because CommentFor would itself fail on a program
                        // that holds no package.
                        t.Sign(b, t.publisher_, "mavrek release UB12");
                    },
                    BundleFault::BadRelease, "mavrek: "},
        RefusalCase{"SignedCommentNamesOtherImages",
                    [](BundleCheckTest& t, release::BundleFiles& b) {
                        // Sixty-four 'a' characters make a well-formed raw digest that differs
                        // from the program's. A correct signature by the trusted key therefore
                        // still fails on the release check.
                        t.Sign(b, t.publisher_, "mavrek release UB12 edition none raw sha256 " + std::string(64, 'a') +
                                                     " framed sha256 none signed 2026-12-14T00:00:00Z");
                    },
                    BundleFault::BadRelease, "is not the signed one"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows which refusals the allowUnsigned option waives and which it never waives.
TEST_F(BundleCheckTest, AllowUnsignedLetsThroughOnlyAMissingOrUntrustedSignature) {
    const std::vector<release::TrustedKey> keys = {Trusted(publisher_, "publisher.pub")};
    // allowUnsigned relaxes only the unsigned and untrusted-key faults. The later steps show that
    // checksum faults and bad signatures still refuse.
    const release::VerifyOptions allow{.allowUnsigned = true};

    auto unsignedBundle = Bundle(std::nullopt);
    auto unsignedRelease = release::VerifyBundleFiles(unsignedBundle, keys, allow);
    ASSERT_TRUE(unsignedRelease) << unsignedRelease.refusal().reason;
    // allowed records which refusal was waived, here Unsigned, and signatureChecked stays false
    // because no signature was checked.
    EXPECT_EQ(unsignedRelease.value().allowed, BundleFault::Unsigned);
    EXPECT_FALSE(unsignedRelease.value().signatureChecked);

    auto strangers = release::VerifyBundleFiles(Bundle(stranger_), keys, allow);
    ASSERT_TRUE(strangers) << strangers.refusal().reason;
    EXPECT_EQ(strangers.value().allowed, BundleFault::UntrustedKey);
    // The stranger's key id is still reported, but its comment is dropped because no trusted key
    // vouched for it.
    EXPECT_EQ(strangers.value().keyId, release::KeyIdText(stranger_.id));
    EXPECT_TRUE(strangers.value().trustedComment.empty()) << "an unchecked comment is not passed on as trusted";

    // The sums still hold an unsigned bundle to its files.
    unsignedBundle.files["README.txt"].push_back('!');
    auto changed = release::VerifyBundleFiles(unsignedBundle, keys, allow);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.refusal().fault, BundleFault::BadChecksums);

    // A signature by a trusted key that does not match is never let through.
    auto forged = Bundle(publisher_);
    // One added newline means the trusted key's signature no longer covers the sums. With
    // allowUnsigned this is still refused as BadSignature, not waived.
    forged.files["SHA256SUMS"].push_back('\n');
    auto refused = release::VerifyBundleFiles(forged, keys, allow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.refusal().fault, BundleFault::BadSignature);
}

// A signature file as minisign writes it for any trusted comment, printable or not (our own
// signer refuses what is not).
std::string SignatureWithComment(const release::MinisignSecretKey& key, const Bytes& message, const std::string& comment) {
    // The message is first hashed with libsodium's generic hash (BLAKE2b) at 64 bytes, which is
    // what minisign's prehashed "ED" signatures sign.
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    // The signature blob is laid out as the two algorithm bytes, then the signer's key id, then
    // the 64-byte Ed25519 signature of the hash.
    Bytes signature = {'E', 'D'};
    signature.insert(signature.end(), key.id.begin(), key.id.end());
    std::array<std::uint8_t, 64> detached{};
    // crypto_sign_detached needs key.key to be a libsodium Ed25519 secret key.
    crypto_sign_detached(detached.data(), nullptr, hash.data(), hash.size(), key.key.data());
    signature.insert(signature.end(), detached.begin(), detached.end());
    // Offset 10 skips the two algorithm bytes and the eight-byte key id. The global signature
    // therefore covers the raw signature followed by the trusted comment text.
    Bytes signedComment(signature.begin() + 10, signature.end());
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, signedComment.data(), signedComment.size(), key.key.data());
    auto base64 = [](const std::uint8_t* bytes, std::size_t size) {
        // sodium_base64_encoded_len counts the terminating NUL, which the resize below drops.
        std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);
        return text;
    };
    // The lines come in the order minisign reads them: untrusted comment, signature, trusted
    // comment, global signature.
    return "untrusted comment: signature\n" + base64(signature.data(), signature.size()) + "\ntrusted comment: " + comment +
           "\n" + base64(global.data(), global.size()) + "\n";
}

TEST_F(BundleCheckTest, ATrustedCommentIsPassedOnAsPrintableTextOnly) {
    // A terminal control sequence and bytes that are not UTF-8, which a terminal, the window
    // and a JSON writer must never be handed as they are.
    release::BundleFiles bundle = Bundle(std::nullopt);
    const std::string comment = "release \x1b[2J\xff\xfe UB12";
    // The comment goes in unchanged, so the verifier must accept the signature and still escape
    // the comment on the way out.
    bundle.files["SHA256SUMS.minisig"] = TextBytes(SignatureWithComment(publisher_, bundle.files["SHA256SUMS"], comment));
    const std::vector<release::TrustedKey> keys = {Trusted(publisher_, "publisher.pub")};
    auto checked = release::VerifyBundleFiles(bundle, keys, {});
    ASSERT_TRUE(checked) << checked.refusal().reason;
    // The escape byte and the two bytes that are not UTF-8 become uppercase \xHH text, while "[2J"
    // and the plain words stay as they were.
    EXPECT_EQ(checked.value().trustedComment, "release \\x1B[2J\\xFF\\xFE UB12");
}

// Bundle folders on disk.
class BundleFolderTest : public ::testing::Test {
protected:
    // Each test starts from a folder holding README.txt and a SHA256SUMS whose content is not real
    // sums. Reading a folder does not check sums.
    void SetUp() override {
        folder_ = root_ / "bundle";
        fs::create_directory(folder_);
        std::ofstream(folder_ / "README.txt") << "Update your drive.\n";
        std::ofstream(folder_ / "SHA256SUMS") << "sums\n";
    }
    releasetest::TemporaryFolder temporary_;
    // Bound to the path of temporary_, which must stay declared before this member so that it is
    // constructed first.
    const fs::path& root_ = temporary_.path();
    fs::path folder_;
};

TEST_F(BundleFolderTest, ReadsTheBundlesFiles) {
    auto read = release::ReadBundle(folder_);
    ASSERT_TRUE(read) << read.refusal().reason;
    // Exactly the two files written in SetUp are taken.
    ASSERT_EQ(read.value().files.size(), 2u);
    EXPECT_EQ(*read.value().Find("README.txt"), TextBytes("Update your drive.\n"));
}

// arrange changes the bundle folder or the root around it before the read. fault and reason are
// what ReadBundle must then report.
struct FolderCase {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& folder)> arrange;
    BundleFault fault;
    const char* reason;
};
std::ostream& operator<<(std::ostream& out, const FolderCase& c) { return out << c.name; }

class BundleFolderRefusalTest : public BundleFolderTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(BundleFolderRefusalTest, RefusesTheBundle) {
    GetParam().arrange(root_, folder_);
    auto read = release::ReadBundle(folder_);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.refusal().fault, GetParam().fault) << read.refusal().reason;
    EXPECT_NE(read.refusal().reason.find(GetParam().reason), std::string::npos) << read.refusal().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleFolderRefusalTest,
    ::testing::Values(
        FolderCase{"ProgramIsALink",
                   [](const fs::path& root, const fs::path& folder) {
                       // The link's target lies outside the bundle folder, in the temporary root.
                       std::ofstream(root / "elsewhere") << "x";
                       // The link carries the program's own file name, so it is refused for being
                       // a link, not for its name.
                       fs::create_symlink(root / "elsewhere", folder / "mavrek");
                   },
                   BundleFault::HostileEntry, "mavrek is a symbolic link"},
        FolderCase{"AFifo", [](const fs::path&, const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / "wnaspi32.so").c_str(), 0644), 0); },
                   BundleFault::HostileEntry, "is not a regular file"},
        FolderCase{"ASubFolder", [](const fs::path&, const fs::path& folder) { fs::create_directory(folder / "mavrek"); },
                   BundleFault::HostileEntry, "is not a regular file"},
        FolderCase{"AnotherName", [](const fs::path&, const fs::path& folder) { std::ofstream(folder / "install.sh") << "x"; },
                   BundleFault::HostileEntry, "\"install.sh\", which is no file of a bundle"},
        FolderCase{"AFileAboveItsCap",
                   [](const fs::path&, const fs::path& folder) { fs::resize_file(folder / "README.txt", 2 * 1024 * 1024); },
                   BundleFault::HostileEntry, "a bundle's README.txt is at most"},
        FolderCase{"NoSuchBundle", [](const fs::path&, const fs::path& folder) { fs::remove_all(folder); },
                   BundleFault::Unreadable, "does not exist"},
        FolderCase{"NeitherFolderNorArchive",
                   [](const fs::path&, const fs::path& folder) {
                       // The folder is replaced by a plain file at the same path.
                       fs::remove_all(folder);
                       std::ofstream(folder) << "x";
                   },
                   BundleFault::Unreadable, "neither a folder nor a .tar.gz archive"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
