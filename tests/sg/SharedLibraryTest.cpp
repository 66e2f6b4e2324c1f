// The built wnaspi32.so, loaded the way the program loads it: both entry points are there and
// answer on this machine, whatever drives it has. A run as root loads no library that others
// can change.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "protocol/AspiDriveClaim.h"
#include "protocol/AspiInterface.h"
#include "platform/SharedLibrary.h"
#include "platform/posix/LibraryWriters.h"

namespace {

// The support info must report SS_COMP in its second byte and nothing above bit 15, whatever
// drives the machine has; adapter 255 must be refused with SS_INVALID_HA, both in the return value
// and in the block.
TEST(SharedLibrary, ExportsBothEntryPointsThatAnswer) {
    void* library = dlopen(SG_ASPI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto getSupportInfo = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(dlsym(library, aspi::kSupportInfoName));
    auto sendCommand = reinterpret_cast<aspi::SendASPI32CommandFn>(dlsym(library, aspi::kSendCommandName));
    ASSERT_NE(getSupportInfo, nullptr);
    ASSERT_NE(sendCommand, nullptr);

    const std::uint32_t info = getSupportInfo();
    EXPECT_EQ(info >> 8 & 0xFF, aspi::SS_COMP);
    EXPECT_EQ(info >> 16, 0u);

    aspi::SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
    inquiry.SRB_HaId = 255;  // never an adapter: the count is a byte
    EXPECT_EQ(sendCommand(&inquiry), aspi::SS_INVALID_HA);
    EXPECT_EQ(inquiry.SRB_Status, aspi::SS_INVALID_HA);
    dlclose(library);
}

// Adapter 255 target 255 never exists, so the claim is refused and the reason, which fits in 64
// bytes, names that address.
TEST(SharedLibrary, ExportsTheClaimEntryPointThatRefusesADriveItDoesNotHave) {
    void* library = dlopen(SG_ASPI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto claim = reinterpret_cast<aspi::ClaimDriveFn>(dlsym(library, aspi::kClaimDriveName));
    ASSERT_NE(claim, nullptr);
    char reason[64] = {};
    EXPECT_EQ(claim(255, 255, aspi::kClaimTake, reason, sizeof reason), aspi::kClaimRefused);
    EXPECT_STREQ(reason, "there is no drive at adapter 255 target 255");
    dlclose(library);
}

// A file or folder passes when its owner is root or the program's owner and neither group nor
// others may write it; the sticky bit does not excuse a folder that others can write (01777), and
// owner 2000 fails even at 0755.
TEST(SharedLibrary, OnlyRootAndTheProgramsOwnerMayBeAbleToWriteTheLibrary) {
    constexpr uid_t kProgramOwner = 1000;
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* problem;  // nullptr: trusted
    };
    const Case cases[] = {
        {S_IFREG | 0755, 0, nullptr},
        {S_IFREG | 0755, kProgramOwner, nullptr},
        {S_IFDIR | 0755, kProgramOwner, nullptr},
        {S_IFDIR | 01755, 0, nullptr},
        {S_IFREG | 0775, 0, "its group or other users can write to it, mode 0775"},
        {S_IFREG | 0757, kProgramOwner, "its group or other users can write to it, mode 0757"},
        {S_IFDIR | 01777, 0, "its group or other users can write to it, mode 1777"},
        {S_IFREG | 0755, 2000, "it belongs to user 2000, neither root nor the owner of the program (user 1000)"},
    };
    for (const auto& c : cases) {
        struct stat info {};
        info.st_mode = c.mode;
        info.st_uid = c.owner;
        const auto checked = platform::CheckWriters(info, kProgramOwner);
        // checked converts to true when the check passes; otherwise reason() holds the text
        // compared here.
        EXPECT_EQ(checked ? "trusted" : checked.reason(), c.problem ? c.problem : "trusted")
            << std::oct << c.mode << " " << std::dec << c.owner;
    }
}

// A copy of the built library in a folder of its own, to loosen the permissions of.
class LibraryCopy : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700, hence the chmod
    // to 0755 before copying the built library into it at 0755.
    void SetUp() override {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "library-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);
        library_ = folder_ / "wnaspi32.so";
        std::filesystem::copy_file(SG_ASPI_LIBRARY_PATH, library_);
        ::chmod(library_.c_str(), 0755);
    }
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Returns "loaded" or the loader's error text, so a test can compare whole messages.
    std::string Load() {
        platform::SharedLibrary library;
        return library.Load(library_.string()) ? "loaded" : library.Error();
    }

    std::filesystem::path folder_;
    std::filesystem::path library_;
};

// The writer checks apply only as root; any other user loads even a 0777 library, and chown below
// works only as root.
TEST_F(LibraryCopy, AsRootALibraryThatOthersCanChangeIsNotLoaded) {
    if (::geteuid() != 0) {
        // Not root: loading is as it always was, whatever the permissions.
        ::chmod(library_.c_str(), 0777);
        EXPECT_EQ(Load(), "loaded");
        return;
    }
    // The unchanged copy loads, so each later refusal comes from the one change made before it.
    EXPECT_EQ(Load(), "loaded");

    ::chmod(library_.c_str(), 0777);
    EXPECT_EQ(Load(), "as root, " + library_.string() + " is not loaded: the library " + library_.string() +
                          " can be changed by others (its group or other users can write to it, mode 0777); only "
                          "root or the program's owner may be able to write it");
    ::chmod(library_.c_str(), 0755);

    ::chmod(folder_.c_str(), 0777);
    // A folder that others can write is refused even though the file itself is 0755.
    EXPECT_NE(Load().find("the folder " + folder_.string() + " can be changed by others"), std::string::npos);
    ::chmod(folder_.c_str(), 0755);

    // The library is handed to user 12345, neither root nor the program's owner, then given back
    // to root.
    ASSERT_EQ(::chown(library_.c_str(), 12345, 12345), 0);
    EXPECT_NE(Load().find("it belongs to user 12345"), std::string::npos);
    ASSERT_EQ(::chown(library_.c_str(), 0, 0), 0);

    // A link beside the program to a library in a folder anybody can write.
    const auto open = folder_ / "open";
    // The file moves into a folder anyone can write and a link takes its old place; the refusal
    // naming that folder shows the check follows the link to the real file.
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0777);
    std::filesystem::rename(library_, open / "wnaspi32.so");
    std::filesystem::create_symlink(open / "wnaspi32.so", library_);
    EXPECT_NE(Load().find("the folder " + open.string() + " can be changed by others"), std::string::npos);
}

}  // namespace
