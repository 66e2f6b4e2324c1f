// The single-instance lock: which folder it lives in (never one another user could reach),
// that exactly one holder has it, that it goes with its process, and what a reader learns of
// the holder's run. Folders of another user are made by chown, so those cases need root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "TempFolder.h"
#include "TextFiles.h"
#include "platform/InstanceLock.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;
using platform::InstanceLockPlaces;
using testing_support::TempFolder;

constexpr uid_t kOtherUser = 4321;

bool IsRoot() { return ::geteuid() == 0; }

fs::path MakeFolder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
}

void GiveToOtherUser(const fs::path& path) { EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A folder path long enough that no socket address could hold a file in it.
fs::path LongFolder(const fs::path& under) {
    fs::path path = under;
    for (int i = 0; i < 4; ++i) path /= std::string(60, 'a' + i);
    return MakeFolder(path, 0700);
}

// One place setup: the places to try, what the folder choice should give (a folder relative to
// the scratch folder, or empty with a problem that names the reason), and what must not exist
// afterwards (nothing made inside another user's folder).
struct FolderCase {
    const char* what;
    bool needsRoot;
    std::function<InstanceLockPlaces(const fs::path& scratch)> arrange;
    std::string expectedFolder;   // relative to the scratch folder; empty: none usable
    std::string expectedProblem;  // a part of the problem when none is usable
    std::string mustNotExist;     // relative to the scratch folder
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }


class LockFolderChoice : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LockFolderChoice, TakesOnlyAPrivateFolderOfTheUsersOwn) {
    const FolderCase& c = GetParam();
    if (c.needsRoot && !IsRoot()) GTEST_SKIP() << "making another user's folder needs root";
    TempFolder scratch;
    const InstanceLockPlaces places = c.arrange(scratch.Path());

    const auto choice = platform::ChooseLockFolder(places, true);
    if (c.expectedFolder.empty()) {
        EXPECT_EQ(choice.folder, "");
        EXPECT_NE(choice.problem.find(c.expectedProblem), std::string::npos) << choice.problem;
        const InstanceLock lock(places);
        EXPECT_EQ(lock.Status(), InstanceLock::State::Unavailable);
        EXPECT_NE(lock.Problem().find(c.expectedProblem), std::string::npos) << lock.Problem();
    } else {
        EXPECT_EQ(choice.folder, (scratch.Path() / c.expectedFolder).string()) << choice.problem;
        EXPECT_EQ(ModeOf(choice.folder), 0700u);
        const InstanceLock lock(places);
        EXPECT_EQ(lock.Status(), InstanceLock::State::Held) << lock.Problem();
        EXPECT_EQ(lock.Folder(), choice.folder);
        EXPECT_EQ(ModeOf(fs::path(choice.folder) / platform::kInstanceLockFileName), 0600u);
    }
    if (!c.mustNotExist.empty()) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.Path() / c.mustNotExist))) << c.mustNotExist;
    }
}

InstanceLockPlaces Places(const fs::path& runtime, const fs::path& cache) { return {runtime.string(), cache.string()}; }

const FolderCase kFolderCases[] = {
    {"a private runtime folder", false,
     [](const fs::path& s) { return Places(MakeFolder(s / "run", 0700), s / "cache"); }, "run/mavrek", "", "cache"},
    {"a runtime folder of another user", true,
     [](const fs::path& s) {
         GiveToOtherUser(MakeFolder(s / "run", 0700));
         return Places(s / "run", s / "cache");
     },
     "cache/mavrek", "", "run/mavrek"},
    {"a runtime folder others can enter", false,
     [](const fs::path& s) { return Places(MakeFolder(s / "run", 0755), s / "cache"); }, "cache/mavrek", "", "run/mavrek"},
    {"a runtime folder that is a link to a private one", false,
     [](const fs::path& s) {
         MakeFolder(s / "real-run", 0700);
         fs::create_directory_symlink(s / "real-run", s / "run");
         return Places(s / "run", s / "cache");
     },
     "cache/mavrek", "", "real-run/mavrek"},
    {"a relative runtime folder", false, [](const fs::path& s) { return Places("run", s / "cache"); }, "cache/mavrek", "",
     ""},
    {"a runtime folder too deep for a socket", false,
     [](const fs::path& s) { return Places(LongFolder(s / "run"), s / "cache"); },
     "run/" + std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c') + "/" +
         std::string(60, 'd') + "/mavrek",
     "", "cache"},
    {"no runtime folder: the cache folder is made", false,
     [](const fs::path& s) { return Places("", MakeFolder(s / "home", 0700) / ".cache"); }, "home/.cache/mavrek", "", ""},
    // Root whose HOME is another user's: nothing is made in that home.
    {"a home of another user", true,
     [](const fs::path& s) {
         GiveToOtherUser(MakeFolder(s / "home", 0755));
         return Places("", s / "home/.cache");
     },
     "", "belongs to user 4321", "home/.cache"},
    {"a cache folder of another user", true,
     [](const fs::path& s) {
         GiveToOtherUser(MakeFolder(s / "cache", 0700));
         return Places("", s / "cache");
     },
     "", "belongs to user 4321", "cache/mavrek"},
    // Another user's folder in a place everyone can write, made before the first start, and no
    // cache folder to turn to: the lock is refused, not done without.
    {"a planted folder and a cache folder that cannot be made", true,
     [](const fs::path& s) {
         MakeFolder(s / "tmp", 01777);
         GiveToOtherUser(MakeFolder(s / "tmp/mavrek", 0777));
         fs::path blocked = s / "file";
         std::ofstream(blocked) << "x";
         return Places(s / "tmp", blocked / "cache");
     },
     "", "Not a directory", ""},
    {"a folder of the same name planted by another user in a shared cache", true,
     [](const fs::path& s) {
         MakeFolder(s / "shared", 01777);
         GiveToOtherUser(MakeFolder(s / "shared/mavrek", 0700));
         return Places("", s / "shared");
     },
     "", "mavrek: it belongs to user 4321", ""},
    {"the lock's folder is a link", false,
     [](const fs::path& s) {
         MakeFolder(s / "cache", 0700);
         MakeFolder(s / "elsewhere", 0700);
         fs::create_directory_symlink(s / "elsewhere", s / "cache/mavrek");
         return Places("", s / "cache");
     },
     "", "mavrek: it is a symbolic link", "elsewhere/instance.lock"},
    {"a cache folder others can write in", false,
     [](const fs::path& s) { return Places("", MakeFolder(s / "cache", 0777)); }, "", "it can be written by others and is not sticky, mode 0777",
     "cache/mavrek"},
    {"nothing set", false, [](const fs::path&) { return Places("", ""); }, "",
     "XDG_RUNTIME_DIR is not set; no cache folder", ""},
};

INSTANTIATE_TEST_SUITE_P(Places, LockFolderChoice, ::testing::ValuesIn(kFolderCases),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

class InstanceLockTest : public ::testing::Test {
protected:
    InstanceLockPlaces Private() const { return {(scratch_ / "run").string(), (scratch_ / "cache").string()}; }
    fs::path LockFile() const { return scratch_ / "run" / "mavrek" / platform::kInstanceLockFileName; }
    void SetUp() override { MakeFolder(scratch_ / "run", 0700); }

    TempFolder scratch_;
};

TEST_F(InstanceLockTest, OneHolderAtATimeAndTheNextOnceItIsGone) {
    auto first = std::make_unique<InstanceLock>(Private());
    ASSERT_EQ(first->Status(), InstanceLock::State::Held) << first->Problem();
    const InstanceLock second(Private());
    EXPECT_EQ(second.Status(), InstanceLock::State::HeldByAnother);
    EXPECT_EQ(second.Folder(), first->Folder()) << "where a later start asks the holder to come forward";
    first.reset();
    const InstanceLock next(Private());
    EXPECT_EQ(next.Status(), InstanceLock::State::Held) << next.Problem();
}

// Whatever stands in place of the lock file, the lock is refused with the reason; a FIFO never
// holds the start.
TEST_F(InstanceLockTest, ALockFileThatIsNotAPlainFileOfOursIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> plant;
        bool needsRoot;
        const char* problem;
    };
    const Case cases[] = {
        {"a link", [&](const fs::path& f) { fs::create_symlink(scratch_ / "target", f); }, false, "symbolic link"},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, false, "not a regular file"},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, false, "Is a directory"},
        {"a second name of another file",
         [&](const fs::path& f) {
             std::ofstream(scratch_ / "target") << "keep";
             fs::create_hard_link(scratch_ / "target", f);
         },
         false, "hard links"},
        {"another user's file",
         [](const fs::path& f) {
             std::ofstream(f) << "";
             GiveToOtherUser(f);
         },
         true, "belongs to user 4321"},
    };
    for (const auto& c : cases) {
        if (c.needsRoot && !IsRoot()) continue;
        fs::remove_all(scratch_ / "run" / "mavrek");
        fs::remove_all(scratch_ / "target");
        MakeFolder(scratch_ / "run" / "mavrek", 0700);
        c.plant(LockFile());
        const InstanceLock lock(Private());
        EXPECT_EQ(lock.Status(), InstanceLock::State::Unavailable) << c.what;
        EXPECT_NE(lock.Problem().find(c.problem), std::string::npos) << c.what << ": " << lock.Problem();
        // Nothing was made or cleared through what stood there.
        if (fs::exists(scratch_ / "target")) {
            EXPECT_EQ(testing_support::ReadText(scratch_ / "target"), "keep") << c.what;
        }
    }
}

TEST_F(InstanceLockTest, AReaderLearnsWhetherARunHoldsItAndWhichOne) {
    EXPECT_FALSE(platform::FindInstanceLockHolder(Private()).held) << "nothing there yet";
    EXPECT_FALSE(fs::exists(scratch_ / "run" / "mavrek")) << "the reader makes nothing";

    auto lock = std::make_unique<InstanceLock>(Private());
    ASSERT_EQ(lock->Status(), InstanceLock::State::Held);
    auto holder = platform::FindInstanceLockHolder(Private());
    EXPECT_TRUE(holder.held);
    EXPECT_EQ(holder.run, std::nullopt) << "no run recorded yet";

    ASSERT_TRUE(lock->RecordRun("2026-12-13T03:05:12.345Z"));
    holder = platform::FindInstanceLockHolder(Private());
    EXPECT_TRUE(holder.held);
    EXPECT_EQ(holder.run, "2026-12-13T03:05:12.345Z");
    EXPECT_FALSE(lock->RecordRun("two\nlines"));

    const InstanceLock second(Private());
    EXPECT_EQ(platform::FindInstanceLockHolder(Private()).run, "2026-12-13T03:05:12.345Z")
        << "a start turned away leaves the holder's record alone";

    lock.reset();
    holder = platform::FindInstanceLockHolder(Private());
    EXPECT_FALSE(holder.held);
    EXPECT_EQ(holder.run, std::nullopt);
    EXPECT_EQ(InstanceLock(Private()).Status(), InstanceLock::State::Held) << "the reader took nothing";
}

// Between taking the lock and recording its run, the file may still hold what an earlier
// holder wrote: that is never taken for the new holder's run.
TEST_F(InstanceLockTest, AnEarlierHoldersRecordIsNotTheNewHolders) {
    const InstanceLock lock(Private());
    ASSERT_EQ(lock.Status(), InstanceLock::State::Held);
    std::ofstream(LockFile()) << "pid 1\nrun 2026-01-01T00:00:00.000Z\n";
    const auto holder = platform::FindInstanceLockHolder(Private());
    EXPECT_TRUE(holder.held);
    EXPECT_EQ(holder.run, std::nullopt);
}

// The lock goes with its process however it ends, and no program the holder starts keeps it.
TEST_F(InstanceLockTest, ItGoesWithAKilledHolderAndStaysWithNoChild) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        InstanceLock lock(Private());
        if (lock.Status() != InstanceLock::State::Held || !lock.RecordRun("killed run")) ::_exit(1);
        // A program started while the lock is held: it must not inherit it.
        pid_t sleeper = 0;
        char sleep[] = "sleep";
        char seconds[] = "30";
        char* arguments[] = {sleep, seconds, nullptr};
        if (::posix_spawnp(&sleeper, "sleep", nullptr, nullptr, arguments, environ) != 0) ::_exit(1);
        if (::write(ready[1], &sleeper, sizeof sleeper) != sizeof sleeper) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    pid_t sleeper = 0;
    const bool started = ::read(ready[0], &sleeper, sizeof sleeper) == sizeof sleeper;
    ::close(ready[0]);
    if (!started) ::kill(child, SIGKILL);
    ASSERT_TRUE(started) << "the child did not take the lock";
    EXPECT_EQ(platform::FindInstanceLockHolder(Private()).run, "killed run");
    EXPECT_EQ(InstanceLock(Private()).Status(), InstanceLock::State::HeldByAnother);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(platform::FindInstanceLockHolder(Private()).held) << "the sleeping grandchild kept the lock";
    const InstanceLock next(Private());
    EXPECT_EQ(next.Status(), InstanceLock::State::Held) << next.Problem();
    EXPECT_EQ(platform::FindInstanceLockHolder(Private()).run, std::nullopt) << "the killed run's record is gone";
    ::kill(sleeper, SIGKILL);
}

}  // namespace
