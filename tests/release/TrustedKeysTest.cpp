// Which keys of a key folder a run trusts: only files that nobody but root and the program's
// owner can change, and only public keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "release/Minisign.h"
#include "release/TrustedKeys.h"
#include "TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// Fixture with a key folder inside a fresh temporary folder, loaded as the current user.
class TrustedKeysTest : public ::testing::Test {
public:
    void SetUp() override {
        // The mode is set explicitly because the mode create_directory gives depends on the umask.
        // The cases rely on a folder that only its owner can write.
        fs::create_directory(folder_);
        fs::permissions(folder_, fs::perms(0755));
    }

    // A new public key file in the folder; returns its key id as minisign prints it.
    std::string AddKey(const std::string& name, fs::perms mode = fs::perms(0644)) {
        auto key = release::GenerateKey();
        EXPECT_TRUE(key) << key.reason();
        const release::MinisignPublicKey pub = release::PublicHalf(key.value());
        // The file is written first and its mode set afterwards, so it gets exactly the mode asked
        // for rather than what the umask leaves.
        std::ofstream(folder_ / name) << release::FormatPublicKeyFile(pub);
        fs::permissions(folder_ / name, mode);
        // Returned as printed text so it can be compared with the ids the loader reports.
        return release::KeyIdText(pub.id);
    }

    // The current user's id is passed as the program's owner, so files this test writes count as
    // the owner's.
    release::TrustedKeySet Load() const { return release::LoadTrustedKeyFolder(folder_, ::getuid()); }

    releasetest::TemporaryFolder temporary_;
    const fs::path& root_ = temporary_.path();
    // Built from root_, which is declared before it. The folder itself is created in SetUp.
    fs::path folder_ = root_ / "trusted-keys";
};

TEST_F(TrustedKeysTest, TakesEveryPublicKeyOfAFolderOnlyItsOwnerCanChange) {
    const std::string first = AddKey("a.pub");
    const std::string second = AddKey("b.pub");
    // A file not named as a key is passed over without an ignored line.
    std::ofstream(folder_ / "notes.txt") << "not a key, and not named as one\n";
    const auto set = Load();
    ASSERT_EQ(set.keys.size(), 2u);
    // The expected order is name order, a.pub before b.pub, and each key's source is the full path
    // of its file.
    EXPECT_EQ(release::KeyIdText(set.keys[0].key.id), first);
    EXPECT_EQ(set.keys[0].source, (folder_ / "a.pub").string());
    EXPECT_EQ(release::KeyIdText(set.keys[1].key.id), second);
    EXPECT_TRUE(set.ignored.empty());
}

TEST_F(TrustedKeysTest, AFolderThatDoesNotExistHoldsNoKeyAndSaysNothing) {
    // Removing the folder yields an empty set with no ignored lines, not an error.
    fs::remove_all(folder_);
    const auto set = Load();
    EXPECT_TRUE(set.keys.empty());
    EXPECT_TRUE(set.ignored.empty());
}

// A bad entry added next to a good key, with the text its ignored line must contain and how many
// keys remain.
struct IgnoredCase {
    const char* name;
    std::function<void(TrustedKeysTest&, const fs::path& root, const fs::path& folder)> arrange;
    const char* why;          // in the line that says why
    std::size_t keysLeft;     // of the good key "good.pub" that every case also holds
};
std::ostream& operator<<(std::ostream& out, const IgnoredCase& c) { return out << c.name; }

class IgnoredKeyTest : public TrustedKeysTest, public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(IgnoredKeyTest, IsLeftOutWithALineSayingWhy) {
    // Every case starts with one acceptable key. A pass then shows whether a bad entry costs only
    // itself or the whole folder.
    AddKey("good.pub");
    GetParam().arrange(*this, root_, folder_);
    const auto set = Load();
    EXPECT_EQ(set.keys.size(), GetParam().keysLeft);
    // Each case must produce exactly one explanation line.
    ASSERT_EQ(set.ignored.size(), 1u);
    EXPECT_NE(set.ignored[0].find(GetParam().why), std::string::npos) << set.ignored[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IgnoredKeyTest,
    ::testing::Values(
        IgnoredCase{"KeyWritableByOthers",
                    [](TrustedKeysTest& t, const fs::path&, const fs::path&) { t.AddKey("shared.pub", fs::perms(0666)); },
                    "other users can write to it", 1},
        IgnoredCase{"KeyWritableByItsGroup",
                    [](TrustedKeysTest& t, const fs::path&, const fs::path&) { t.AddKey("group.pub", fs::perms(0664)); },
                    "group or other users can write", 1},
        IgnoredCase{"LinkToAKeyElsewhere",
                    [](TrustedKeysTest&, const fs::path& root, const fs::path& folder) {
                        // The link points to a valid copy of the good key, so being a link is the
                        // only reason it is left out.
                        fs::copy_file(folder / "good.pub", root / "elsewhere.pub");
                        fs::create_symlink(root / "elsewhere.pub", folder / "link.pub");
                    },
                    "symbolic link", 1},
        IgnoredCase{"NotAKey",
                    [](TrustedKeysTest&, const fs::path&, const fs::path& folder) {
                        // Named .pub, so the loader tries to read it and names the file in its
                        // line.
                        std::ofstream(folder / "garbage.pub") << "untrusted comment: x\nnot base64 at all\n";
                    },
                    "garbage.pub", 1},
        IgnoredCase{"TooLargeToBeAKey",
                    [](TrustedKeysTest&, const fs::path&, const fs::path& folder) {
                        // 64 KiB of 'A's is over the size a public key file may have.
                        std::ofstream(folder / "large.pub") << std::string(64 * 1024, 'A');
                    },
                    "larger than a public key file", 1},
        IgnoredCase{"AFolderNotAFile",
                    [](TrustedKeysTest&, const fs::path&, const fs::path& folder) { fs::create_directory(folder / "dir.pub"); },
                    "not a regular file", 1},
        IgnoredCase{"FolderWritableByOthers",
                    [](TrustedKeysTest&, const fs::path&, const fs::path& folder) { fs::permissions(folder, fs::perms(0777)); },
                    "are not used: its group or other users can write", 0},
        IgnoredCase{"FolderInAFolderOthersCanChange",
                    [](TrustedKeysTest&, const fs::path& root, const fs::path&) { fs::permissions(root, fs::perms(0777)); },
                    "can be changed by others", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrustedKeysTest, AKeyNamedOnTheCommandLineMustNotBeChangeableByOthers) {
    AddKey("mine.pub");
    // A key named directly goes through the same writability check as a folder's keys, but it
    // fails with a reason instead of an ignored line.
    auto mine = release::LoadTrustedKeyFile(folder_ / "mine.pub", ::getuid());
    ASSERT_TRUE(mine) << mine.reason();

    // Once others can write it (0666), the same file is refused.
    fs::permissions(folder_ / "mine.pub", fs::perms(0666));
    auto shared = release::LoadTrustedKeyFile(folder_ / "mine.pub", ::getuid());
    ASSERT_FALSE(shared);
    EXPECT_NE(shared.reason().find("is not used"), std::string::npos) << shared.reason();

    auto missing = release::LoadTrustedKeyFile(folder_ / "none.pub", ::getuid());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.reason().find("cannot open the key"), std::string::npos) << missing.reason();
}

}  // namespace
