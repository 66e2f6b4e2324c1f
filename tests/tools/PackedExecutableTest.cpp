// Packing at build time: the release lies once, at the marker, in a real executable file, and
// the running program reads exactly those bytes.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "ToolRun.h"
#include "release/PackageLocator.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

const fs::path kDemoFolder = MAVREK_DEMO_FIRMWARE_DIR;

Bytes Slot(const Bytes& package, std::size_t at, std::size_t size) {
    return Bytes(package.begin() + static_cast<std::ptrdiff_t>(at),
                 package.begin() + static_cast<std::ptrdiff_t>(at + size));
}

Bytes Padded(Bytes image, std::size_t size) {
    image.resize(size, 0);
    return image;
}

// The package of the executable file, checking that its marker occurs exactly once.
Bytes PackageInFile(const fs::path& executable) {
    const Bytes file = ReadBytes(executable);
    const auto markers = release::FindAll(file, package::kMarker);
    EXPECT_EQ(markers.size(), 1u) << executable;
    if (markers.size() != 1 || file.size() - markers[0] < package::kPackageSize) return {};
    return Slot(file, markers[0], package::kPackageSize);
}

void ExpectDemoRelease(const Bytes& package) {
    ASSERT_EQ(package.size(), package::kPackageSize);
    EXPECT_TRUE(Slot(package, 6, 0x200000) == Padded(ReadBytes(kDemoFolder / "raw.bin"), 0x200000));
    EXPECT_TRUE(Slot(package, 6 + 0x200000, 0x100000) == Padded(ReadBytes(kDemoFolder / "framed.bin"), 0x100000));

    package::VersionRecord expected = package::DeliveredRecord();
    expected.TargetVersion = {'U', 'B', '1', '2'};
    const auto record = expected.Serialize();
    EXPECT_TRUE(Slot(package, 6 + 0x300000, 52) == Bytes(record.begin(), record.end()));
}

TEST(PackedExecutable, ProbeFileHoldsTheDemoReleaseOnce) {
    ExpectDemoRelease(PackageInFile(PACKAGE_PROBE_EXE));
}

TEST(PackedExecutable, RunningProbeReadsThePackedBytes) {
    ScratchFolder folder;
    const ToolRun run = RunTool(PACKAGE_PROBE_EXE, {(folder / "dump").string()});
    ASSERT_EQ(run.status, 0) << run.err;

    const Bytes atRunTime = ReadBytes(folder / "dump");
    EXPECT_TRUE(atRunTime == PackageInFile(PACKAGE_PROBE_EXE));
    ExpectDemoRelease(atRunTime);
}

TEST(PackedExecutable, ShowFindsNothingToWarnAbout) {
    const ToolRun run = RunTool(MAVREK_PACK_EXE, {"show", PACKAGE_PROBE_EXE});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("target version:   \"UB12\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("warnings:         none"), std::string::npos) << run.out;
}

#ifdef MAVREK_TEMPLATE_PROGRAM_FILE
// The built program is the template: it carries no release, so nothing can be flashed with it
// until one is packed. The demo release is only in the demo folder's copy.
TEST(PackedExecutable, TemplateProgramCarriesNoRelease) {
    const Bytes package = PackageInFile(MAVREK_TEMPLATE_PROGRAM_FILE);
    ASSERT_EQ(package.size(), package::kPackageSize);
    EXPECT_TRUE(Slot(package, 6, 0x300000) == Bytes(0x300000, 0));
    const auto record = package::DeliveredRecord().Serialize();
    EXPECT_TRUE(Slot(package, 6 + 0x300000, 52) == Bytes(record.begin(), record.end()));
    const ToolRun run = RunTool(MAVREK_PACK_EXE, {"show", MAVREK_TEMPLATE_PROGRAM_FILE});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("target version:   none"), std::string::npos) << run.out;
}

TEST(PackedExecutable, DemoProgramCarriesTheDemoRelease) {
    ExpectDemoRelease(PackageInFile(MAVREK_DEMO_PROGRAM_FILE));
    const ToolRun run = RunTool(MAVREK_PACK_EXE, {"show", MAVREK_DEMO_PROGRAM_FILE});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("warnings:         none"), std::string::npos) << run.out;
}
#endif

}  // namespace
}  // namespace tooltest
