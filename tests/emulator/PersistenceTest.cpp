// Drive state kept in a folder between emulator instances, as between two runs of the program.
#include <gtest/gtest.h>

#include <fstream>

#include "TextFiles.h"
#include "EmulatorTestSupport.h"

namespace {

using namespace emulator;
using emulator_test::Bytes;
using emulator_test::EmulatedBus;
using emulator_test::TempFolder;

// Both drives start at revision UB10, so a changed revision shows the flash was kept. Their ids
// become the state file names, such as second.flash and second.json.
Scenario TwoDrives() {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U').Id("first").Revision("UB10");
    builder.Drive(0, 1, 'U').Id("second").Revision("UB10");
    return builder.Build();
}

// Sorted, so comparisons do not depend on the order the directory is listed in.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Persistence : public testing::Test {
protected:
    // The state folder is not created beforehand: the emulator makes it when it keeps state. There
    // is no log file and logging is off.
    EmulatorOptions Options() const { return {folder.Path() / "state", {}, false}; }
    TempFolder folder;
};

TEST_F(Persistence, ASecondInstanceMeetsTheDriveTheFirstOneFlashed) {
    std::vector<std::uint8_t> image(0x8000);
    // An i ^ 0x5A pattern with the tag "EMUREV:UB12" at 0x100. The new instance is expected to
    // report revision UB12 after reading the committed image.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    const auto tag = Bytes("EMUREV:UB12");
    std::copy(tag.begin(), tag.end(), image.begin() + 0x100);
    {
        EmulatedBus bus(TwoDrives(), Options());
        ASSERT_TRUE(bus.Select(0, 1));
        ASSERT_TRUE(bus.commands.ReadParameterBlock(128, 7));
        // Byte 7 of the block just read is changed in place, so writing it back alters only that
        // byte.
        bus.transport.TransferBuffer[7] = 'Q';
        ASSERT_TRUE(bus.commands.WriteParameterBlock(128, 7));
        bus.Stage(image);
        ASSERT_TRUE(bus.commands.WriteImageData(0x8000, 0x8000));
        ASSERT_TRUE(bus.commands.CommitImage(0, 0x80000, 0));
    }
    EXPECT_EQ(FilesIn(folder.Path() / "state"),
              (std::vector<std::string>{"second.flash", "second.json"}))
        << "only the changed drive is written, and no temporary file is left";

    // A new instance over the same folder, as at the program's next run.
    EmulatedBus bus(TwoDrives(), Options());
    const auto second = *bus.emulator.Snapshot(0, 1);
    EXPECT_EQ(second.revision, "UB12");
    EXPECT_EQ(second.parameterBlocks.at(7)[7], 'Q');
    EXPECT_TRUE(std::equal(image.begin(), image.end(), second.flash.begin() + 0x8000));
    EXPECT_EQ(second.unitAttentionLeft, 0) << "a new run starts without unit attention";
    EXPECT_EQ(bus.emulator.Snapshot(0, 0)->revision, "UB10");
}

// The parameter block is written without any commit, and the image data without a restart. Only
// the parameter block is expected in the next instance.
TEST_F(Persistence, ParameterBlocksAreKeptAtOnceTheFlashOnlyAtRestart) {
    {
        EmulatedBus bus(TwoDrives(), Options());
        bus.Stage(std::vector<std::uint8_t>(128, 0x31));
        ASSERT_TRUE(bus.commands.WriteParameterBlock(128, 2));
        ASSERT_TRUE(bus.commands.WriteImageData(0, 0x8000));
    }
    EmulatedBus bus(TwoDrives(), Options());
    const auto first = *bus.emulator.Snapshot(0, 0);
    ParameterBlock written;
    written.fill(0x31);
    EXPECT_EQ(first.parameterBlocks.at(2), written);
    // An emulator built without a folder gives the scenario's original flash to compare with.
    EXPECT_EQ(first.flash, Emulator(TwoDrives()).Snapshot(0, 0)->flash) << "flash written without a restart is not kept";
}

TEST_F(Persistence, DeletingTheFolderResetsTheDrives) {
    {
        EmulatedBus bus(TwoDrives(), Options());
        bus.Stage(Bytes("EMUREV:UB99"));
        // Eleven bytes, the length of "EMUREV:UB99", written at address 0 and then finished.
        ASSERT_TRUE(bus.commands.WriteImageData(0, 11));
        ASSERT_TRUE(bus.commands.FinishDownload());
    }
    EXPECT_EQ(Emulator(TwoDrives(), Options()).Snapshot(0, 0)->revision, "UB99");
    std::filesystem::remove_all(folder.Path() / "state");
    // With the folder gone, the drive falls back to the scenario's revision UB10.
    EXPECT_EQ(Emulator(TwoDrives(), Options()).Snapshot(0, 0)->revision, "UB10");
}

// This drive has no Id, so even a commit, which is kept for a drive with an id, must not create
// the state folder.
TEST_F(Persistence, WithoutAFolderOrIdNothingIsWritten) {
    ScenarioBuilder builder;
    builder.Adapters(1);
    builder.Drive(0, 0, 'U');
    {
        EmulatedBus bus(builder.Build(), Options());
        ASSERT_TRUE(bus.commands.CommitImage(0, 0x80000, 0));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "state"));
}

TEST_F(Persistence, DamagedStateFilesAreRefusedWithTheirName) {
    const auto state = folder.Path() / "state";
    std::filesystem::create_directories(state);
    struct Case {
        const char* file;
        std::string content;
        const char* message;
    };
    // Each expected message names the file and the reason, and for nested keys the key path such
    // as parameterBlocks.7.
    const Case cases[] = {
        {"first.json", "{not json", "first.json: not valid JSON"},
        {"first.json", R"({"revision": "UB1"})", "first.json: revision"},
        {"first.json", R"({"revision": "UB10", "extra": 1})", "first.json: extra: unknown key"},
        {"first.json", R"({"parameterBlocks": {"7": "00 11"}})", "parameterBlocks.7: must hold 128 bytes"},
        {"first.json", R"({"parameterBlocks": {"x": "00"}})", "parameterBlocks.x: not a block number"},
        {"first.flash", std::string(1000, '\0'), "first.flash: holds 1000 bytes"},
    };
    // Both files are removed first, so each case presents exactly one damaged file.
    for (const Case& c : cases) {
        std::filesystem::remove(state / "first.json");
        std::filesystem::remove(state / "first.flash");
        std::ofstream(state / c.file, std::ios::binary) << c.content;
        try {
            // The constructor must throw StateError. Reaching the next line means the damaged file
            // was accepted.
            Emulator emulator(TwoDrives(), Options());
            ADD_FAILURE() << "accepted " << c.file << ": " << c.content;
        } catch (const StateError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST_F(Persistence, AnUnwritableFolderIsReportedAndTheDriveGoesOn) {
    // A regular file sits where the state folder belongs, so creating the folder fails.
    const auto blocker = folder.Path() / "state";
    std::ofstream(blocker) << "a file where the folder should be";
    EmulatedBus bus(TwoDrives(), Options());
    testing::internal::CaptureStderr();
    // The write still succeeds for the program. The failure to keep state only goes to stderr,
    // naming the drive's id.
    EXPECT_TRUE(bus.commands.WriteParameterBlock(128, 7));
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("cannot keep the state of drive first"), std::string::npos) << output;
}

// Writing twice replaces the old contents, and no temporary file is left beside the target.
TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
    TempFolder folder;
    const auto path = folder / "data.bin";
    WriteFileAtomically(path, Bytes("old contents"));
    WriteFileAtomically(path, Bytes("new"));
    EXPECT_EQ(testing_support::ReadText(path), "new");
    EXPECT_EQ(FilesIn(folder.Path()), std::vector<std::string>{"data.bin"});
}

// A directory as target makes the write throw StateError while the old file and the directory stay
// as they were. A missing parent folder throws as well.
TEST(AtomicWrite, FailureLeavesTheOldFileAndNoTemporary) {
    TempFolder folder;
    const auto path = folder / "data.bin";
    WriteFileAtomically(path, Bytes("old"));
    std::filesystem::create_directory(folder / "in-the-way");
    EXPECT_THROW(WriteFileAtomically(folder / "in-the-way", Bytes("new")), StateError);
    EXPECT_EQ(FilesIn(folder.Path()), (std::vector<std::string>{"data.bin", "in-the-way"}));
    EXPECT_THROW(WriteFileAtomically(folder / "missing" / "x", Bytes("new")), StateError);
}

}  // namespace
