// Where the ASPI library is looked for on each Windows version: always a full path, the
// program's own folder on current systems, the system folder on the old ones that installed
// their ASPI layer there.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/AspiLibraryLocation.h"
#include "platform/SharedLibrary.h"

namespace {

// Each case pairs a Windows major and minor version with the full library path expected, or no
// path at all; name gives the test its name.
struct LocationCase {
    const char* name;
    platform::WindowsVersion version;
    std::optional<std::string> path;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

// Expected paths are one of these two folders, a backslash and wnaspi32.dll.
const char* const kProgramFolder = "C:\\Tools\\Mavrek";
const char* const kSystemFolder = "C:\\WINDOWS\\SYSTEM";

// Only major 4 with minor 0, 10 or 90 takes the system folder; any other 4.x gives no path, and
// every other major, 3 and 6.2 included, takes the program folder.
const LocationCase kCases[] = {
    {"Windows95", {4, 0}, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},
    {"Windows98", {4, 10}, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},
    {"WindowsMe", {4, 90}, "C:\\WINDOWS\\SYSTEM\\wnaspi32.dll"},
    {"Other4x", {4, 3}, std::nullopt},
    {"Windows2000", {5, 0}, "C:\\Tools\\Mavrek\\wnaspi32.dll"},
    {"WindowsXP", {5, 1}, "C:\\Tools\\Mavrek\\wnaspi32.dll"},
    {"Windows8AsReportedToday", {6, 2}, "C:\\Tools\\Mavrek\\wnaspi32.dll"},
    {"Windows10", {10, 0}, "C:\\Tools\\Mavrek\\wnaspi32.dll"},
    {"Major3", {3, 10}, "C:\\Tools\\Mavrek\\wnaspi32.dll"},
};

class WindowsLibraryPath : public testing::TestWithParam<LocationCase> {};

TEST_P(WindowsLibraryPath, FollowsTheVersion) {
    const LocationCase& c = GetParam();
    EXPECT_EQ(platform::WindowsAspiLibraryPath(c.version, kProgramFolder, kSystemFolder), c.path);
}

INSTANTIATE_TEST_SUITE_P(Versions, WindowsLibraryPath, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty folder makes the function return no path at all, whichever of the two folders the
// version would use.
TEST(WindowsLibraryPathFolders, AnUnknownFolderGivesNoPathRatherThanARelativeOne) {
    EXPECT_EQ(platform::WindowsAspiLibraryPath({10, 0}, "", kSystemFolder), std::nullopt);
    EXPECT_EQ(platform::WindowsAspiLibraryPath({4, 10}, kProgramFolder, ""), std::nullopt);
}

// On the running system the path must be the program folder, one separator character and the file
// name, checked by length, prefix and suffix.
TEST(RunningSystemLibraryPath, IsAFullPathInTheProgramsFolder) {
    const std::string path = platform::AspiLibraryPath();
    const std::string folder = platform::ProgramFolder();
    const std::string name = platform::AspiLibraryFileName();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(path.size(), folder.size() + 1 + name.size()) << path;
    EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
}

}  // namespace
