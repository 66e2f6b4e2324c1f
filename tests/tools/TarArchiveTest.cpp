// The bundle archive as the system's tar reads it: contents across the 512-byte block
// boundaries, modes, and names that could land outside the folder the archive unpacks into.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "ToolRun.h"
#include "pack/TarArchive.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

TEST(TarArchive, TarUnpacksEveryFileExactly) {
    packing::TarArchive tar(1700000000);
    ASSERT_TRUE(tar.AddFolder("bundle/", 0755));
    // The sizes sit around the 512-byte block: none, one byte, exactly one block, one byte over,
    // and many blocks.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}}, {"one", Filler(1, 1)}, {"block", Filler(512, 2)},
        {"block-and-one", Filler(513, 3)}, {"large", Filler(300000, 4)},
    };
    for (const auto& [name, bytes] : files) ASSERT_TRUE(tar.AddFile("bundle/" + name, 0640, bytes));
    // A one-byte executable file; the listing below checks its mode and size.
    ASSERT_TRUE(tar.AddFile("bundle/run", 0755, Bytes{'x'}));
    // Gzip gives a result that holds either the data or a reason for failing.
    auto gz = packing::Gzip(tar.Finish());
    ASSERT_TRUE(gz) << gz.reason();

    ScratchFolder folder;
    WriteBytes(folder / "a.tar.gz", gz.value());
    fs::create_directory(folder / "out");
    const ToolRun run = RunTool("/bin/tar", {"-xzf", (folder / "a.tar.gz").string(), "-C", (folder / "out").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [name, bytes] : files) EXPECT_TRUE(ReadBytes(folder / "out" / "bundle" / name) == bytes) << name;

    const ToolRun list = RunTool("/bin/tar", {"-tvzf", (folder / "a.tar.gz").string()});
    ASSERT_EQ(list.status, 0) << list.err;
    // The folder entry keeps mode 0755 and is owned by root/root.
    EXPECT_NE(list.out.find("drwxr-xr-x root/root"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("-rwxr-xr-x root/root         1 2023-11-14"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("-rw-r----- root/root    300000"), std::string::npos) << list.out;
}

TEST(TarArchive, RefusesNamesThatLeaveTheFolderOrDoNotFit) {
    // Refused names: an absolute path, "..", ".", an empty path segment, an empty name, and a name
    // of 100 characters.
    const std::vector<std::string> names = {"/etc/passwd", "../up", "bundle/../../up", "bundle/./x", "bundle//x", "",
                                            std::string(100, 'a')};
    for (const std::string& name : names) {
        // Each name gets its own archive, so one refusal cannot affect the next one.
        packing::TarArchive tar(0);
        EXPECT_FALSE(tar.AddFile(name, 0644, Bytes{1})) << name;
    }
    packing::TarArchive tar(0);
    // A 99-character name is accepted, so the length limit lies between 99 and 100.
    EXPECT_TRUE(tar.AddFile(std::string(99, 'a'), 0644, Bytes{1}));
}

}  // namespace
}  // namespace tooltest
