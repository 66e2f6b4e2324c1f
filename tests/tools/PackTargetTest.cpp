// `mavrek-pack` and the files around the write: inputs too large to read, program files the
// caller may not change, the owner and group of a replaced file, and the temporary files a
// killed run leaves behind.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "PackFixture.h"
#include "package/PackageLayout.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t k8GiB = std::uint64_t{8} << 30;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool RunningAsRoot() { return ::geteuid() == 0; }

struct stat StatOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

// A file of `size` bytes that takes no room on disk: reading it whole would take seconds and
// gigabytes of memory.
void MakeSparse(const fs::path& path, std::uint64_t size) {
    WriteBytes(path, {});
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// --- Inputs refused from their size alone ------------------------------------------------------

struct OversizedCase {
    std::string name;
    std::string command;  // "write" or "show"
    std::string file;     // which of the fixture's files is the huge one
    std::uint64_t size;
    std::string message;
};

void PrintTo(const OversizedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<OversizedCase>& OversizedCases() {
    static const std::vector<OversizedCase> cases = {
        {"Raw8GiB", "write", "raw", k8GiB, "the raw image is 8589934592 bytes; the raw slot holds 2097152"},
        {"Framed8GiB", "write", "framed", k8GiB,
         "the framed image is 8589934592 bytes; the framed slot holds 1048576"},
        {"Program8GiB", "write", "program", k8GiB, "the program is 8589934592 bytes; a Mavrek program is a few MiB"},
        {"ShowProgram8GiB", "show", "program", k8GiB, "the program is 8589934592 bytes"},
        // One byte past the limit: the limit itself is what is checked, not a rough size.
        {"ProgramOneOverLimit", "write", "program", (std::uint64_t{512} << 20) + 1, "the program is 536870913 bytes"},
    };
    return cases;
}

class PackOversized : public PackFixture, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(PackOversized, RefusedWithoutReadingIt) {
    const OversizedCase& c = GetParam();
    const Scenario scenario;
    Prepare(scenario);
    const fs::path huge = c.file == "raw" ? RawPath() : c.file == "framed" ? FramedPath() : ProgramPath();
    MakeSparse(huge, c.size);
    const auto entriesBefore = folder_.Entries();

    const ToolRun run = Pack(c.command == "show" ? std::vector<std::string>{"show", ProgramPath().string()}
                                                 : WriteArgs(scenario));

    EXPECT_EQ(run.status, 1) << "signal " << run.signal << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    if (huge != ProgramPath()) {
        EXPECT_TRUE(ReadBytes(ProgramPath()) == scenario.program) << "the program changed";
    }
    EXPECT_EQ(fs::file_size(huge), c.size);
    EXPECT_EQ(folder_.Entries(), entriesBefore) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, PackOversized, ::testing::ValuesIn(OversizedCases()),
                         [](const auto& info) { return info.param.name; });

// --- Program files the caller may or may not change -------------------------------------------

struct PermissionCase {
    std::string name;
    bool asNobody;  // run the tool as nobody:nogroup instead of root
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string refusal;  // empty: the write goes ahead
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

const std::vector<PermissionCase>& PermissionCases() {
    static const std::vector<PermissionCase> cases = {
        // Root may write anything, but a file without a write bit is marked "do not change".
        {"RootReadOnlyForAll", false, 0, 0, 0444, "is read-only for everyone (mode 0444)"},
        {"RootReadAndExecuteOnly", false, 0, 0, 0555, "is read-only for everyone (mode 0555)"},
        {"RootOwnerReadOnly", false, 0, 0, 0400, "is read-only for everyone (mode 0400)"},
        {"RootOtherUsersWritableFile", false, kNobody, kNogroup, 0644, ""},
        // Anyone else needs write permission on the file, not only on its folder.
        {"UserOwnReadOnly", true, kNobody, kNogroup, 0444, "is not writable for this user (mode 0444)"},
        {"UserRootsFile", true, 0, 0, 0755, "is not writable for this user (mode 0755)"},
        {"UserGroupReadOnly", true, 0, kNogroup, 0664 & ~020, "is not writable for this user"},
        {"UserOwnFile", true, kNobody, kNogroup, 0755, ""},
        // Writable through its group or for all, but replacing it would hand root's file to the
        // user: refused rather than given away.
        {"UserGroupWritableRootFile", true, 0, kNogroup, 0664, "cannot give the owner 0 and group 65534"},
        {"UserWorldWritableRootFile", true, 0, 0, 0666, "cannot give the owner 0 and group 0"},
    };
    return cases;
}

class PackPermissions : public PackFixture, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PackPermissions, RefusesWhatTheCallerCouldNotWrite) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to set owners and to run as another user";
    const PermissionCase& c = GetParam();
    const Scenario scenario;
    Prepare(scenario);
    // The folder itself is open to everyone, so that only the file's own permissions decide.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0777), 0);
    ASSERT_EQ(::chown(ProgramPath().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(ProgramPath().c_str(), c.mode), 0);
    const auto entriesBefore = folder_.Entries();

    RunOptions options;
    if (c.asNobody) options = {.user = kNobody, .group = kNogroup, .fileSizeLimit = {}, .workingFolder = {}};
    const ToolRun run = Pack(WriteArgs(scenario), options);

    if (c.refusal.empty()) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(ReadBytes(ProgramPath()) == scenario.program) << "nothing was packed";
    } else {
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("was not changed"), std::string::npos) << run.err;
        EXPECT_TRUE(ReadBytes(ProgramPath()) == scenario.program) << "the program changed";
    }
    const struct stat after = StatOf(ProgramPath());
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(folder_.Entries(), entriesBefore) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, PackPermissions, ::testing::ValuesIn(PermissionCases()),
                         [](const auto& info) { return info.param.name; });

class PackReadOnly : public PackFixture {};

// A user's own read-only file, whoever runs the tests.
TEST_F(PackReadOnly, OwnReadOnlyProgramIsRefused) {
    const Scenario scenario;
    Prepare(scenario);
    ASSERT_EQ(::chmod(ProgramPath().c_str(), 0444), 0);

    const ToolRun run = Pack(WriteArgs(scenario));

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("(mode 0444)"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadBytes(ProgramPath()) == scenario.program);
    EXPECT_EQ(StatOf(ProgramPath()).st_mode & 07777, 0444u);
}

// --- Owner, group and mode of a replaced file --------------------------------------------------

struct OwnershipCase {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

void PrintTo(const OwnershipCase& c, std::ostream* os) {
    *os << c.owner << ":" << c.group << " mode " << std::oct << c.mode << std::dec;
}

class PackOwnership : public PackFixture, public ::testing::WithParamInterface<OwnershipCase> {};

TEST_P(PackOwnership, ReplacedFileKeepsOwnerGroupAndMode) {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give the file to another user";
    const OwnershipCase& c = GetParam();
    const Scenario scenario;
    Prepare(scenario);
    ASSERT_EQ(::chown(ProgramPath().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(ProgramPath().c_str(), c.mode), 0);

    const ToolRun run = Pack(WriteArgs(scenario));

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(ReadBytes(ProgramPath()) == scenario.program) << "nothing was packed";
    const struct stat after = StatOf(ProgramPath());
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_gid, c.group);
    // Changing the owner clears the set-id bits; they must be back.
    EXPECT_EQ(after.st_mode & 07777, c.mode) << std::oct << (after.st_mode & 07777);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackOwnership,
                         ::testing::Values(OwnershipCase{kNobody, kNogroup, 0755}, OwnershipCase{kNobody, 0, 04755},
                                           OwnershipCase{0, kNogroup, 02750}, OwnershipCase{kNobody, kNogroup, 06711}),
                         [](const auto& info) {
                             const OwnershipCase& c = info.param;
                             return "Owner" + std::to_string(c.owner) + "Group" + std::to_string(c.group) + "Mode" +
                                    std::to_string(c.mode & 07777);
                         });

// --- Leftovers of an interrupted run ------------------------------------------------------------

class PackLeftovers : public PackFixture {};

TEST_F(PackLeftovers, KilledRunLeavesATemporaryFileTheNextRunRemoves) {
    const Scenario scenario;
    Prepare(scenario);
    const auto entriesBefore = folder_.Entries();

    // The kernel kills the tool when its temporary file reaches 1 MiB: a kill in mid-write.
    const ToolRun killed = Pack(WriteArgs(scenario), {.user = {}, .group = {}, .fileSizeLimit = 1 << 20, .workingFolder = {}});
    ASSERT_EQ(killed.signal, SIGXFSZ) << "status " << killed.status << "\n" << killed.err;
    ASSERT_TRUE(ReadBytes(ProgramPath()) == scenario.program);
    auto entries = folder_.Entries();
    ASSERT_EQ(entries.size(), entriesBefore.size() + 1) << "the kill left no temporary file to clean up";
    std::string leftover;
    for (const auto& name : entries) {
        if (!entriesBefore.count(name)) leftover = name;
    }

    const ToolRun run = Pack(WriteArgs(scenario));

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("removed " + (folder_ / leftover).string() + ", left by an earlier interrupted run"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(folder_.Entries(), entriesBefore);
}

TEST_F(PackLeftovers, RemovesOnlyItsOwnLeftovers) {
    const Scenario scenario;
    Prepare(scenario);
    const std::vector<std::string> own = {".mavrek.pack-AbC123", ".mavrek.pack-000000"};
    const std::vector<std::string> others = {
        ".mavrek.pack-AbC12",       // one character short
        ".mavrek.pack-AbC1234",     // one too many
        ".mavrek.pack-AbC.23",      // not a character mkstemp uses
        ".mavrek.pack-AbC123.keep", // something else
        "mavrek.pack-AbC123",       // not hidden
        ".raw.bin.pack-AbC123",     // another target's
        ".mavrek.pack-Dir123",      // a folder
        ".mavrek.pack-Lnk123",      // a link, here to the program itself
    };
    for (const auto& name : own) WriteBytes(folder_ / name, Bytes(100, 1));
    for (const auto& name : others) {
        if (name == ".mavrek.pack-Dir123") {
            fs::create_directory(folder_ / name);
        } else if (name == ".mavrek.pack-Lnk123") {
            fs::create_symlink(ProgramPath(), folder_ / name);
        } else {
            WriteBytes(folder_ / name, Bytes(100, 2));
        }
    }

    const ToolRun run = Pack(WriteArgs(scenario));

    ASSERT_EQ(run.status, 0) << run.err;
    const auto entries = folder_.Entries();
    for (const auto& name : own) {
        EXPECT_FALSE(entries.count(name)) << name << " was left";
        EXPECT_NE(run.err.find("removed " + (folder_ / name).string()), std::string::npos) << run.err;
    }
    for (const auto& name : others) EXPECT_TRUE(entries.count(name)) << name << " was removed";
    EXPECT_FALSE(ReadBytes(ProgramPath()) == scenario.program) << "nothing was packed";
}

}  // namespace
}  // namespace tooltest
