// A scratch folder with a stand-in program, a raw and a framed image, and a way to run
// `mavrek-pack` on them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "ToolRun.h"

namespace tooltest {

// What goes into the folder before `mavrek-pack write` runs.
struct Scenario {
    Bytes program = FakeProgram();
    Bytes raw = Filler(0x3000, 7);
    std::optional<Bytes> framed = Frame(0x101);
    std::string version = "UB12";
    std::vector<std::string> extraArgs;  // after the usual ones
};

class PackFixture : public ::testing::Test {
protected:
    std::filesystem::path ProgramPath() const { return folder_ / "mavrek"; }
    std::filesystem::path RawPath() const { return folder_ / "raw.bin"; }
    std::filesystem::path FramedPath() const { return folder_ / "framed.bin"; }

    // Writes the scenario's files (the framed one only when it has one).
    void Prepare(const Scenario& scenario) {
        WriteBytes(ProgramPath(), scenario.program);
        WriteBytes(RawPath(), scenario.raw);
        if (scenario.framed) WriteBytes(FramedPath(), *scenario.framed);
    }

    std::vector<std::string> WriteArgs(const Scenario& scenario) const {
        std::vector<std::string> args = {"write", ProgramPath().string(), "--raw", RawPath().string()};
        if (scenario.framed) args.insert(args.end(), {"--framed", FramedPath().string()});
        args.insert(args.end(), {"--version", scenario.version});
        args.insert(args.end(), scenario.extraArgs.begin(), scenario.extraArgs.end());
        return args;
    }

    static ToolRun Pack(const std::vector<std::string>& args, const RunOptions& options = {}) {
        return RunTool(MAVREK_PACK_EXE, args, options);
    }

    ScratchFolder folder_;
};

}  // namespace tooltest
