// A headless run as root whose HOME belongs to another user (sudo that keeps HOME, su without
// "-"): the drives are updated all the same, one line says why there is no record, and nothing
// is made in that user's home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HeadlessFixture.h"
#include "HeadlessScenarios.h"

namespace headless_tests {
namespace {

using testing_support::TestPackage;

TEST(HeadlessRecordFolder, AHomeOfAnotherUserCostsTheRecordNeverTheUpdate) {
    constexpr uid_t kAlice = 12345;
    HeadlessFixture fixture(OneDrive("UB10"));
    const auto home = fixture.Folder() / "alice";
    std::filesystem::create_directory(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    if (::geteuid() != 0 || ::chown(home.c_str(), kAlice, kAlice) != 0) GTEST_SKIP() << "needs root";
    fixture.UseHome(home);

    const auto result = fixture.Run(TestPackage("UB12"), {"--yes"});

    EXPECT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_EQ(fixture.DriveState("drive").value("revision", ""), "UB12");
    const std::string line = "mavrek: the state folder " + (home / ".local/state/mavrek").string() +
                             " is not safe to write (" + home.string() +
                             " belongs to user 12345, neither the running user 0 nor root); the run goes on without "
                             "its log and history";
    EXPECT_EQ(Count(result.errorText, line + "\n"), 1u) << result.errorText;
    EXPECT_EQ(Count(result.errorText, "mavrek: "), 2u) << "that line and the exit line, nothing else:\n" << result.errorText;
    EXPECT_EQ(result.lines.back(), "mavrek: every matched drive was updated (exit code 0)");
    EXPECT_TRUE(std::filesystem::is_empty(home)) << "nothing is made in another user's home";
}

}  // namespace
}  // namespace headless_tests
