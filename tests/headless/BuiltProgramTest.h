// A test of the built mavrek over the demo drives: a private folder holding a copy of the
// program beside the emulator library and the demo scenario, with the runs' own state, runtime
// (for the single-instance lock), cache and temporary folders inside it; removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "ChildProcess.h"
#include "HeadlessFixture.h"

namespace headless_tests {

class BuiltProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "mavrek-program-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        program_ = (folder_ / "mavrek").string();
        std::filesystem::copy_file(MAVREK_PROGRAM, program_);
        std::filesystem::copy_file(EmulatorLibrary(), folder_ / "wnaspi32.so");
        std::filesystem::copy_file(MAVREK_DEMO_SCENARIO, folder_ / "scenario.json");
        ASSERT_EQ(::mkdir((folder_ / "run").c_str(), 0700), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // No display, and by default a Qt platform that does not exist: a program that made a GUI
    // application object would end at once. The emulator logs its requests to requests.jsonl.
    std::map<std::string, std::string> Environment(const char* platform = "no-such-platform") const {
        return ChildEnvironment({{"QT_QPA_PLATFORM", platform},
                                 {"XDG_STATE_HOME", (folder_ / "state-home").string()},
                                 {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
                                 {"XDG_CACHE_HOME", (folder_ / "cache").string()},
                                 {"TMPDIR", folder_.string()},
                                 {"MAVREK_EMU_SCENARIO", (folder_ / "scenario.json").string()},
                                 {"MAVREK_EMU_STATE", (folder_ / "state").string()},
                                 {"MAVREK_EMU_LOG", (folder_ / "requests.jsonl").string()}});
    }

    std::filesystem::path folder_;
    std::string program_;
};

}  // namespace headless_tests
