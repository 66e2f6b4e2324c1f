// The record's files and folder: a run (as root, too) writes only to regular files of its own
// user in a folder of its own, never through a link, never blocking on a FIFO.
// What is planted in a record file's place, against every opener: RecordHazardsTest.cpp.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "TempFolder.h"
#include "platform/posix/OwnFolder.h"
#include "runlog/RecordFiles.h"

namespace runlog_tests {
namespace {

using runlog::RecordFileUse;

// Fills only the stat fields the checks read (kind and permission bits, owner, link count) and
// zeroes the rest, so each row is judged without touching the disk; links defaults to 1, a file
// with a single name.
struct stat Facts(mode_t mode, uid_t owner, nlink_t links = 1) {
    struct stat info {};
    info.st_mode = mode;
    info.st_uid = owner;
    info.st_nlink = links;
    return info;
}

// "fit" for a check that passed, else its reason: one column for the tables below.
std::string Verdict(const base::Result<base::Done>& checked) { return checked ? "fit" : checked.reason(); }

TEST(RecordFiles, TheStateFolderMustBeAFolderOfTheUsersOwnThatNobodyElseCanWrite) {
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* problem;  // nullptr: fit
    };
    // Running user 1000: group and others may read, so 0755 is fit, but any write bit for them is
    // refused, sticky or not. The reason gives the permission bits as four octal digits without
    // the kind, so S_IFDIR | 01777 reads mode 1777.
    const Case cases[] = {
        {S_IFDIR | 0700, 1000, nullptr},
        {S_IFDIR | 0755, 1000, nullptr},
        {S_IFDIR | 0775, 1000, "others can write to it, mode 0775"},
        {S_IFDIR | 0757, 1000, "others can write to it, mode 0757"},
        {S_IFDIR | 01777, 1000, "others can write to it, mode 1777"},  // sticky or not: the record is private
        {S_IFDIR | 0700, 0, "it belongs to user 0, not to the running user 1000"},
        {S_IFLNK | 0777, 1000, "it is a symbolic link, not a folder"},
        {S_IFREG | 0600, 1000, "it is a regular file, not a folder"},
    };
    for (const auto& c : cases) {
        // std::oct makes a failing row print its mode as the table writes it.
        EXPECT_EQ(Verdict(platform::CheckOwnFolder(Facts(c.mode, c.owner), 1000)), c.problem ? c.problem : "fit")
            << std::oct << c.mode;
    }
}

TEST(RecordFiles, AFolderOnTheWayMayBeRootsButNoOneElsesToChange) {
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* problem;  // nullptr: fit
    };
    // A folder on the way may be owned by the running user or root and no one else, even with the
    // sticky bit. A write bit for group or others is tolerated only with the sticky bit, as rows
    // 01777 and 01770 show, and each reason starts with the path passed in.
    const Case cases[] = {
        {S_IFDIR | 0755, 1000, nullptr},
        {S_IFDIR | 0755, 0, nullptr},      // /home
        {S_IFDIR | 01777, 0, nullptr},     // /tmp: others cannot move what is the user's
        {S_IFDIR | 01770, 1000, nullptr},  // sticky and group-writable alike
        {S_IFDIR | 0755, 1001, "/home/alice belongs to user 1001, neither the running user 1000 nor root"},
        {S_IFDIR | 01777, 1001, "/home/alice belongs to user 1001, neither the running user 1000 nor root"},
        {S_IFDIR | 0775, 1000, "/home/alice can be written by others and is not sticky, mode 0775"},
        {S_IFDIR | 0777, 0, "/home/alice can be written by others and is not sticky, mode 0777"},
        {S_IFREG | 0644, 1000, "/home/alice is a regular file, not a folder"},
    };
    for (const auto& c : cases) {
        // std::dec switches the stream back after std::oct, else the owner would print in octal
        // too.
        EXPECT_EQ(Verdict(platform::CheckWayFolder(Facts(c.mode, c.owner), 1000, "/home/alice")),
                  c.problem ? c.problem : "fit")
            << std::oct << c.mode << " " << std::dec << c.owner;
    }
}

TEST(RecordFiles, ARecordFileMustBeARegularFileOfTheUsersOwnWithOneName) {
    struct Case {
        mode_t mode;
        uid_t owner;
        nlink_t links;
        const char* problem;
    };
    // The running user is 0 here, and still a file of user 1000 is refused: ownership is compared,
    // not writability. Permission bits are not judged, so 0666 passes. A link count above 1 is
    // refused with the count, and every kind but a regular file is refused by its name.
    const Case cases[] = {
        {S_IFREG | 0600, 0, 1, nullptr},
        {S_IFREG | 0666, 0, 1, nullptr},  // its mode is the user's own business
        {S_IFREG | 0600, 1000, 1, "it belongs to user 1000, not to the running user 0"},
        {S_IFREG | 0600, 0, 2, "it has 2 hard links"},
        {S_IFIFO | 0600, 0, 1, "it is a FIFO, not a regular file"},
        {S_IFCHR | 0666, 0, 1, "it is a character device, not a regular file"},
        {S_IFBLK | 0660, 0, 1, "it is a block device, not a regular file"},
        {S_IFDIR | 0700, 0, 1, "it is a folder, not a regular file"},
        {S_IFSOCK | 0700, 0, 1, "it is a socket, not a regular file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Verdict(runlog::CheckRecordFile(Facts(c.mode, c.owner, c.links), 0)), c.problem ? c.problem : "fit")
            << std::oct << c.mode;
    }
}

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the name itself, so a link is seen as a link; a path that cannot be read
    // gives 0, which fails every mode comparison below.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(RecordFiles, AMissingStateFolderIsCreatedForTheUserAlone) {
    TempFolder folder;
    const auto state = folder / "home/.local/state/mavrek";
    EXPECT_EQ(Verdict(runlog::PrepareStateFolder(state)), "fit");
    // Every missing folder on the way is made, not only the last one, and each gets mode 0700;
    // masking with 07777 keeps the permission and special bits and drops the kind.
    for (const auto& made : {folder / "home", folder / "home/.local", folder / "home/.local/state", state}) {
        EXPECT_EQ(ModeOf(made) & 07777, 0700u) << made;
    }
    EXPECT_EQ(Verdict(runlog::PrepareStateFolder(state)), "fit") << "an existing fit folder is used as it is";
}

TEST(RecordFiles, AStateFolderThatIsNotTheUsersAloneIsRefused) {
    TempFolder folder;
    const auto elsewhere = folder / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder / "linked");
    std::filesystem::create_directory(folder / "open");
    // perms::all sets the mode to 0777 directly, so the mode in the refusal is known whatever the
    // umask.
    std::filesystem::permissions(folder / "open", std::filesystem::perms::all);
    std::ofstream(folder / "file") << "a file where the folder should be";

    // None of the three is repaired or followed: the link is refused even though it leads to a fit
    // folder.
    EXPECT_EQ(Verdict(runlog::PrepareStateFolder(folder / "linked")), "it is a symbolic link, not a folder");
    EXPECT_EQ(Verdict(runlog::PrepareStateFolder(folder / "open")), "others can write to it, mode 0777");
    EXPECT_EQ(Verdict(runlog::PrepareStateFolder(folder / "file")), "it is a regular file, not a folder");

    // The folder copies elsewhere's attributes and is then set to 0700, so its owner is the only
    // thing left for the check to refuse.
    std::filesystem::create_directory(folder / "theirs", elsewhere);
    std::filesystem::permissions(folder / "theirs", std::filesystem::perms::owner_all);
    if (!GiveToAnotherUser(folder / "theirs")) GTEST_SKIP() << "handing a folder to another user needs root";
    EXPECT_NE(Verdict(runlog::PrepareStateFolder(folder / "theirs")).find("belongs to user 12345"),
              std::string::npos);
}

TEST(RecordFiles, AStateFolderThatCannotBeMadeGivesTheReasonOfTheCallThatFailed) {
    TempFolder folder;
    const auto uncreatable = FolderThatCannotBeMade(folder);
    if (!uncreatable) GTEST_SKIP() << "no folder here that this user cannot create";
    // The reason of the failed create call is passed on after the fixed prefix, unchanged.
    EXPECT_EQ(Verdict(runlog::PrepareStateFolder(uncreatable->path)), "cannot create it: " + uncreatable->reason);
}

TEST(RecordFiles, ANameThatExistsIsNeverReusedForANewFile) {
    TempFolder folder;
    std::ofstream(folder / "record") << "an earlier run's";
    // CreateNew refuses an existing name with EEXIST and leaves its text as an earlier run wrote
    // it.
    const runlog::RecordFile opened = runlog::OpenRecordFile(folder / "record", RecordFileUse::CreateNew);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error, EEXIST);
    EXPECT_EQ(ReadText(folder / "record"), "an earlier run's");

    const runlog::RecordFile created = runlog::OpenRecordFile(folder / "new", RecordFileUse::CreateNew);
    ASSERT_TRUE(created);
    std::fclose(created.file);
    // A new record file is made readable and writable by its owner alone.
    EXPECT_EQ(ModeOf(folder / "new") & 07777, 0600u);
}

TEST(RecordFiles, AnOwnRegularFileIsReplacedOrAppendedTo) {
    TempFolder folder;
    std::ofstream(folder / "replaced") << "old";
    std::ofstream(folder / "appended") << "old\n";
    // CreateOrReplace drops the old text, while Append keeps it and writes after it; both open an
    // existing regular file of the running user.
    for (const auto& [name, use] : {std::pair{"replaced", RecordFileUse::CreateOrReplace},
                                    std::pair{"appended", RecordFileUse::Append}}) {
        runlog::RecordFile opened = runlog::OpenRecordFile(folder / name, use);
        ASSERT_TRUE(opened) << opened.reason;
        std::fputs("new\n", opened.file);
        std::fclose(opened.file);
    }
    EXPECT_EQ(ReadText(folder / "replaced"), "new\n");
    EXPECT_EQ(ReadText(folder / "appended"), "old\nnew\n");
}

}  // namespace
}  // namespace runlog_tests
#endif
