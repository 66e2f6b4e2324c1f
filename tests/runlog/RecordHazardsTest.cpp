// Whatever is planted where a record file goes (a link to a file that matters, a FIFO, a device,
// a folder, a second name of another file, another user's file), no opener of the record writes
// through it, changes it, or waits on it: each refuses with the reason, or passes the name over.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "runlog/History.h"
#include "runlog/RecordFiles.h"
#include "runlog/RunLog.h"
#include "runlog/StateFolder.h"

namespace runlog_tests {
namespace {

// Where a hazard goes: `record` is the name an opener will use; `precious` a file outside the
// record that a link may lead to and that must come out of every row as it went in.
struct Place {
    std::filesystem::path record;
    std::filesystem::path precious;
    bool systemDeviceWillDo = false;  // the opener takes any path, so /dev/null may stand in
};

constexpr const char* kPreciousText = "keep me";

struct Hazard {
    const char* name;
    const char* refusal;  // what the record file's check says of it
    bool regularFile;     // a regular file: a new file's open says only that the name exists
    // Plants the hazard and returns where it is, or nothing when this machine cannot have it.
    std::optional<std::filesystem::path> (*plant)(const Place& place);
};

std::optional<std::filesystem::path> PlantLink(const Place& place) {
    std::filesystem::create_symlink(place.precious, place.record);
    return place.record;
}

std::optional<std::filesystem::path> PlantFifo(const Place& place) {
    if (::mkfifo(place.record.c_str(), 0600) != 0) return std::nullopt;
    return place.record;
}

// Making a device needs root; elsewhere an opener that takes any path is given /dev/null.
std::optional<std::filesystem::path> PlantDevice(const Place& place) {
    if (::mknod(place.record.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0) return place.record;
    if (place.systemDeviceWillDo && std::filesystem::exists("/dev/null")) return "/dev/null";
    return std::nullopt;
}

std::optional<std::filesystem::path> PlantFolder(const Place& place) {
    std::filesystem::create_directory(place.record);
    return place.record;
}

std::optional<std::filesystem::path> PlantHardLink(const Place& place) {
    std::filesystem::create_hard_link(place.precious, place.record);
    return place.record;
}

std::optional<std::filesystem::path> PlantAnotherUsersFile(const Place& place) {
    std::ofstream(place.record) << "theirs";
    if (!GiveToAnotherUser(place.record)) return std::nullopt;
    return place.record;
}

// Another user's file can only be planted by root, so the running user is 0.
const Hazard kHazards[] = {
    {"LinkToAPreciousFile", "it is a symbolic link, not a regular file", false, PlantLink},
    {"Fifo", "it is a FIFO, not a regular file", false, PlantFifo},
    {"CharacterDevice", "it is a character device, not a regular file", false, PlantDevice},
    {"Folder", "it is a folder, not a regular file", false, PlantFolder},
    {"SecondNameOfAPreciousFile", "it has 2 hard links", true, PlantHardLink},
    {"AnotherUsersFile", "it belongs to user 12345, not to the running user 0", true, PlantAnotherUsersFile},
};

// A fixed moment, so that the run log's first name is known before the run.
const std::chrono::system_clock::time_point kStart{std::chrono::milliseconds(1'796'000'000'000)};

struct Opener {
    const char* name;
    bool systemDeviceWillDo;
    std::filesystem::path (*recordIn)(const std::filesystem::path& state);
    // Opens what `record` names (inside `state`) and checks the outcome against the hazard.
    void (*openAndCheck)(const Hazard& hazard, const std::filesystem::path& state, const std::filesystem::path& record);
};

std::filesystem::path NamedRecord(const std::filesystem::path& state) { return state / "record"; }
std::filesystem::path FirstRunLog(const std::filesystem::path& state) { return runlog::RunLogPath(state, kStart, 1); }
std::filesystem::path History(const std::filesystem::path& state) { return state / runlog::kHistoryFileName; }

template <runlog::RecordFileUse use>
void OpenRecordFileAndCheck(const Hazard& hazard, const std::filesystem::path&, const std::filesystem::path& record) {
    runlog::RecordFile opened = runlog::OpenRecordFile(record, use);
    if (opened) std::fclose(opened.file);
    ASSERT_FALSE(opened) << "opened " << record;
    if (use == runlog::RecordFileUse::CreateNew) {
        EXPECT_EQ(opened.error, EEXIST) << "an existing name, whatever it is, is never taken for a new file";
        if (hazard.regularFile) return;
    }
    EXPECT_EQ(opened.reason, hazard.refusal);
}

void OpenRunLogAndCheck(const Hazard& hazard, const std::filesystem::path&, const std::filesystem::path& record) {
    std::ostringstream errors;
    runlog::RunLog log(errors);
    EXPECT_FALSE(log.Open(record));
    log.Write("never written");
    log.Close();
    EXPECT_EQ(errors.str(), "mavrek: cannot create the run log " + record.string() + ": " + hazard.refusal +
                                "; the run goes on without it\n");
    EXPECT_TRUE(log.Failed());
}

void OpenRunLogInStateAndCheck(const Hazard&, const std::filesystem::path& state, const std::filesystem::path& record) {
    std::ostringstream errors;
    runlog::RunLog log(errors);
    EXPECT_EQ(runlog::OpenRunLogIn(log, state, kStart), state / runlog::kHistoryFileName);
    log.Write("a line");
    log.Close();
    EXPECT_EQ(log.Path(), runlog::RunLogPath(state, kStart, 2)) << "the planted name " << record << " is passed over";
    EXPECT_FALSE(log.Failed());
    EXPECT_EQ(Count(ReadText(log.Path()), "a line"), 1u);
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

void AppendHistoryAndCheck(const Hazard& hazard, const std::filesystem::path&, const std::filesystem::path& record) {
    runlog::HistoryEntry entry;
    entry.time = "2026-12-13T03:05:12.345Z";
    entry.result = runlog::HistoryResult::Updated;
    std::ostringstream errors;
    EXPECT_FALSE(runlog::AppendHistory(record, {entry}, errors));
    EXPECT_EQ(errors.str(), "mavrek: cannot write the update history " + record.string() + ": " + hazard.refusal +
                                "; the update itself is not affected\n");
}

const Opener kOpeners[] = {
    {"OpenRecordFileCreateNew", true, NamedRecord, OpenRecordFileAndCheck<runlog::RecordFileUse::CreateNew>},
    {"OpenRecordFileCreateOrReplace", true, NamedRecord,
     OpenRecordFileAndCheck<runlog::RecordFileUse::CreateOrReplace>},
    {"OpenRecordFileAppend", true, NamedRecord, OpenRecordFileAndCheck<runlog::RecordFileUse::Append>},
    {"RunLogOpen", true, NamedRecord, OpenRunLogAndCheck},
    {"RunLogInTheStateFolder", false, FirstRunLog, OpenRunLogInStateAndCheck},
    {"HistoryAppend", false, History, AppendHistoryAndCheck},
};

// What is at a path, not following a link: its kind, identity and, for a regular file, text.
struct Sight {
    mode_t kind = 0;
    ino_t inode = 0;
    std::string text;

    bool operator==(const Sight&) const = default;
};

Sight Look(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    return {static_cast<mode_t>(info.st_mode & S_IFMT), info.st_ino, S_ISREG(info.st_mode) ? ReadText(path) : ""};
}

// An open for writing waits for a FIFO's reader. Should an opener wait, the row gives it one
// after a while far longer than any open takes, and fails by name instead of hanging the suite.
constexpr auto kFarLongerThanAnyOpen = std::chrono::seconds(20);

void OpenWithoutHanging(const Hazard& hazard, const Opener& opener, const std::filesystem::path& state,
                        const std::filesystem::path& record) {
    auto opening = std::async(std::launch::async, [&] { opener.openAndCheck(hazard, state, record); });
    if (opening.wait_for(kFarLongerThanAnyOpen) == std::future_status::ready) return opening.get();
    ADD_FAILURE() << opener.name << " waits on " << record;
    const int reader = ::open(record.c_str(), O_RDONLY | O_NONBLOCK);
    opening.wait();
    if (reader >= 0) ::close(reader);
}

// A failing row names its hazard and opener.
void PrintTo(const Hazard& hazard, std::ostream* out) { *out << hazard.name; }
void PrintTo(const Opener& opener, std::ostream* out) { *out << opener.name; }

class RecordHazards : public ::testing::TestWithParam<std::tuple<Hazard, Opener>> {};

TEST_P(RecordHazards, AreRefusedOrPassedOverAndLeftAsTheyWere) {
    const auto& [hazard, opener] = GetParam();
    TempFolder folder;
    const auto state = folder / "state";
    std::filesystem::create_directory(state);
    std::filesystem::permissions(state, std::filesystem::perms::owner_all);
    const auto precious = folder / "precious";
    std::ofstream(precious) << kPreciousText;

    const auto record = hazard.plant(Place{opener.recordIn(state), precious, opener.systemDeviceWillDo});
    if (!record) GTEST_SKIP() << "cannot plant " << hazard.name << " here (it needs root)";
    const Sight planted = Look(*record);

    OpenWithoutHanging(hazard, opener, state, *record);

    EXPECT_EQ(ReadText(precious), kPreciousText);
    EXPECT_EQ(std::filesystem::file_size(precious), std::string(kPreciousText).size());
    EXPECT_TRUE(Look(*record) == planted) << *record << " was changed";
}

std::string RowName(const ::testing::TestParamInfo<RecordHazards::ParamType>& row) {
    return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryHazardEveryOpener, RecordHazards,
                         ::testing::Combine(::testing::ValuesIn(kHazards), ::testing::ValuesIn(kOpeners)), RowName);

}  // namespace
}  // namespace runlog_tests
#endif
