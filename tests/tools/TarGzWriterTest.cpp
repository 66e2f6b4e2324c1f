// The bundle archive as the system's tar reads it: one folder, contents across the 512-byte
// block boundaries, modes, owner and time; and folder names that could land elsewhere.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "ToolRun.h"
#include "pack/TarGzWriter.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// The sizes 0, 1, 512 and 513 sit on and just past a 512-byte tar block, and 300000 spans many
// blocks. The 0755 file checks that a second mode comes through alongside 0640.
TEST(TarGzWriter, TarUnpacksEveryFileExactlyIntoOneFolder) {
    const std::vector<packing::BundleFile> files = {
        {"empty", 0640, {}}, {"one", 0640, Filler(1, 1)}, {"block", 0640, Filler(512, 2)},
        {"block-and-one", 0640, Filler(513, 3)}, {"large", 0640, Filler(300000, 4)}, {"run", 0755, Bytes{'x'}},
    };
    // The expected listing lines below show the UTC minute of this time stamp.
    auto gz = packing::TarGzFolder("bundle", files, 1700000000);
    ASSERT_TRUE(gz) << gz.reason();

    ScratchFolder folder;
    WriteBytes(folder / "a.tar.gz", gz.value());
    fs::create_directory(folder / "out");
    // The system's tar unpacks into an empty "out" folder, so the check is of what a real reader
    // makes of the archive.
    const ToolRun run = RunTool("/bin/tar", {"-xzf", (folder / "a.tar.gz").string(), "-C", (folder / "out").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> unpacked;
    for (const auto& entry : fs::directory_iterator(folder / "out" / "bundle")) unpacked.insert(entry.path().filename().string());
    // Equal counts, with every name read back below, show there is no extra entry in the folder.
    EXPECT_EQ(unpacked.size(), files.size());
    for (const auto& file : files) {
        EXPECT_TRUE(ReadBytes(folder / "out" / "bundle" / file.name) == file.bytes) << file.name;
        EXPECT_EQ(Mode(folder / "out" / "bundle" / file.name), file.mode) << file.name;
    }

    // The listing in order: the folder first, every entry root's, all with the given time.
    const ToolRun list = RunTool("/bin/tar", {"--utc", "-tvzf", (folder / "a.tar.gz").string()}, {});
    ASSERT_EQ(list.status, 0) << list.err;
    // rfind at position 0 is a prefix test: the folder entry must come first, with mode 0755,
    // owner root and size 0.
    EXPECT_EQ(list.out.rfind("drwxr-xr-x root/root         0 2023-11-14 22:13 bundle/\n", 0), 0u) << list.out;
    EXPECT_NE(list.out.find("-rwxr-xr-x root/root         1 2023-11-14 22:13 bundle/run\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("-rw-r----- root/root    300000 2023-11-14 22:13 bundle/large\n"), std::string::npos) << list.out;
    const ToolRun numeric = RunTool("/bin/tar", {"--numeric-owner", "-tvzf", (folder / "a.tar.gz").string()});
    // With --numeric-owner the ids themselves must be 0/0, and no owner name may appear.
    EXPECT_NE(numeric.out.find(" 0/0 "), std::string::npos) << numeric.out;
    EXPECT_EQ(numeric.out.find("root"), std::string::npos) << numeric.out;
}

TEST(TarGzWriter, ALongFolderNameKeepsItsWholeName) {
    // 150 characters exceed a plain tar header's 100-byte name field, so an exact listing shows
    // the longer name was neither cut short nor split wrongly.
    const std::string name(150, 'n');
    auto gz = packing::TarGzFolder(name, std::vector<packing::BundleFile>{{"mavrek", 0755, Bytes{1, 2}}}, 0);
    ASSERT_TRUE(gz) << gz.reason();
    ScratchFolder folder;
    WriteBytes(folder / "a.tar.gz", gz.value());
    const ToolRun list = RunTool("/bin/tar", {"-tzf", (folder / "a.tar.gz").string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, name + "/\n" + name + "/mavrek\n");
}

TEST(TarGzWriter, RefusesFolderNamesThatAreNotOnePlainName) {
    // Empty, dot, dot-dot, absolute, nested and climbing names must each fail, even with no files
    // to write.
    for (const std::string name : {"", ".", "..", "/etc", "a/b", "../up"}) {
        EXPECT_FALSE(packing::TarGzFolder(name, std::vector<packing::BundleFile>{}, 0)) << name;
    }
}

}  // namespace
}  // namespace tooltest
