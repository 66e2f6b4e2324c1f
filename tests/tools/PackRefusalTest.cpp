// Every refusal of `mavrek-pack write` says why and leaves the program file exactly as it was.
#include <functional>

#include "PackFixture.h"
#include "package/PackageLayout.h"

namespace tooltest {
namespace {

// One row of the refusal table: a change to the default Scenario, text that stderr must contain,
// and the exit status that is expected.
struct RefusalCase {
    std::string name;
    // The change edits a default-built Scenario in place. Changes that index or dereference
    // `framed` rely on the default Scenario carrying a framed image.
    std::function<void(Scenario&)> change;
    // This is matched with find, so only a fragment is needed. For example, "has 3 characters"
    // passes whatever text surrounds it.
    std::string message;  // part of what stderr must say
    int status = 1;       // 2 for mistakes in the command line itself
};

// Googletest finds this overload when it prints a parameter, so a failing case is shown by its
// name rather than by its raw bytes and std::function.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Each case only states how it differs from the Scenario defaults. Everything else stays as a
// default that packs without complaint.
Scenario With(std::function<void(Scenario&)> change) {
    Scenario scenario;
    change(scenario);
    return scenario;
}

void SetVersion(Scenario& s, std::string version) { s.version = std::move(version); }

// A frame whose header is right (signature, payload length) and whose payload is `payload`.
Bytes FrameAround(const Bytes& payload) {
    // The header is built for exactly `payload.size()` bytes, and the payload is appended after
    // it. For a 0x101-byte payload, the header claims 257 and 257 bytes follow.
    Bytes frame = Frame(static_cast<std::uint32_t>(payload.size()), 0);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// The same program with the marker written once more at `at`.
Bytes WithSecondMarker(std::size_t at) {
    // The program starts from the default FakeProgram, which already holds one marker, so a second
    // copy makes the marker ambiguous.
    Bytes program = FakeProgram();
    // This overwrites bytes in place rather than inserting them, so the program keeps its size.
    // `at` plus the marker's length must stay inside the program.
    std::copy(package::kMarker.begin(), package::kMarker.end(), program.begin() + static_cast<std::ptrdiff_t>(at));
    return program;
}

// The table is a function-local static, built on first use and returned by reference for ValuesIn
// to copy from.
const std::vector<RefusalCase>& Cases() {
    static const std::vector<RefusalCase> cases = {
        // Target version: four printable ASCII characters, or empty.
        {"VersionOfThree", [](Scenario& s) { SetVersion(s, "UB1"); }, "has 3 characters"},
        {"VersionOfFive", [](Scenario& s) { SetVersion(s, "UB123"); }, "has 5 characters"},
        {"VersionOfOne", [](Scenario& s) { SetVersion(s, "U"); }, "has 1 characters"},
        {"VersionWithControl", [](Scenario& s) { SetVersion(s, "UB\x01" "2"); }, "not printable ASCII"},
        {"VersionWithTab", [](Scenario& s) { SetVersion(s, "UB\t2"); }, "not printable ASCII"},
        {"VersionWithDelete", [](Scenario& s) { SetVersion(s, "UB1\x7F"); }, "not printable ASCII"},
        {"VersionWithUtf8", [](Scenario& s) { SetVersion(s, "UB\xC3\xA9"); }, "not printable ASCII"},
        // Edition letter: exactly one printable ASCII character.
        {"EditionEmpty", [](Scenario& s) { s.extraArgs = {"--edition", ""}; }, "edition letter"},
        {"EditionOfTwo", [](Scenario& s) { s.extraArgs = {"--edition", "AB"}; }, "edition letter \"AB\""},
        {"EditionControl", [](Scenario& s) { s.extraArgs = {"--edition", "\x01"}; }, "edition letter"},
        {"EditionDelete", [](Scenario& s) { s.extraArgs = {"--edition", "\x7F"}; }, "edition letter"},
        {"EditionUtf8", [](Scenario& s) { s.extraArgs = {"--edition", "\xC3\xA9"}; }, "edition letter"},
        // Images larger than their slots.
        {"RawOneOverSlot", [](Scenario& s) { s.raw = Filler(0x200001, 5); }, "raw image is 2097153 bytes"},
        {"FramedOneOverSlot", [](Scenario& s) { s.framed = Frame(0x100, 0x100000 - 32 + 1); },
         "framed image is 1048577 bytes"},
        // Images that cannot be firmware: nothing, or one byte value throughout. Flashed, they
        // would wipe the drive's firmware.
        {"RawEmpty", [](Scenario& s) { s.raw = Bytes{}; }, "the raw image is empty"},
        {"RawOneByte", [](Scenario& s) { s.raw = Bytes{0x07}; }, "nothing but the byte 0x07, 1 times"},
        {"RawAllZero", [](Scenario& s) { s.raw = Bytes(0x3000, 0x00); }, "nothing but the byte 0x00, 12288 times"},
        {"RawAllErased", [](Scenario& s) { s.raw = Bytes(0x3000, 0xFF); }, "nothing but the byte 0xFF"},
        {"RawSlotOfZeros", [](Scenario& s) { s.raw = Bytes(0x200000, 0x00); }, "the raw image holds nothing but"},
        {"FramedWithoutSignature", [](Scenario& s) { (*s.framed)[5] = 'X'; }, "13 of 14 bytes match"},
        {"FramedWithoutAnySignature", [](Scenario& s) { std::fill_n(s.framed->begin(), 14, 0); },
         "does not begin with the signature \"ORB F/W File  \" (0 of 14"},
        {"FramedPayloadEmpty", [](Scenario& s) { s.framed = Frame(0); }, "the framed image's payload is empty"},
        {"FramedPayloadAllZero", [](Scenario& s) { s.framed = FrameAround(Bytes(0x101, 0x00)); },
         "the framed image's payload holds nothing but the byte 0x00, 257 times"},
        {"FramedPayloadAllErased", [](Scenario& s) { s.framed = FrameAround(Bytes(0x100, 0xFF)); },
         "payload holds nothing but the byte 0xFF"},
        // Only the payload the header names is sent: bytes after the frame do not make it firmware.
        {"FramedPayloadUniformWithBytesAfterTheFrame",
         [](Scenario& s) {
             // The payload the header names is 256 zero bytes.
             s.framed = FrameAround(Bytes(0x100, 0x00));
             // Varied bytes are appended after the frame. The tool must judge only the 256 bytes
             // the header names, so the expected count stays 256.
             const Bytes after = Filler(0x40, 8);
             s.framed->insert(s.framed->end(), after.begin(), after.end());
         },
         "payload holds nothing but the byte 0x00, 256 times"},
        // Framed images too short for their header, or whose header claims more than the slot.
        {"FramedEmpty", [](Scenario& s) { s.framed = Bytes{}; }, "shorter than its 32-byte header"},
        {"FramedOfHeaderLessOne",
         [](Scenario& s) {
             // Frame(0) gives a header with no payload. Cutting it to 31 bytes leaves the file one
             // byte short of the 32-byte header.
             s.framed = Frame(0);
             s.framed->resize(31);
         },
         "31 bytes, shorter than its 32-byte header"},
        // 0xFFFE1 + 32 = 0x100001, sent as 0x100002.
        {"FrameOddOneOverSlot", [](Scenario& s) { s.framed = Frame(0xFFFE1, 0x100); }, "sent as 1048578 bytes"},
        {"FrameEvenOverSlot", [](Scenario& s) { s.framed = Frame(0xFFFE2, 0x100); }, "sent as 1048578 bytes"},
        {"FrameLengthMax", [](Scenario& s) { s.framed = Frame(0xFFFFFFFF, 0x100); }, "more than the framed slot"},
        // In 32 bits 0xFFFFFFE0 + 32 would wrap round to an empty frame.
        {"FrameLengthWrapping", [](Scenario& s) { s.framed = Frame(0xFFFFFFE0, 0x100); }, "more than the framed slot"},
        {"FrameCutShort", [](Scenario& s) { s.framed = Frame(0x200, 0x1FF); }, "cut short"},
        // Program files in which the package cannot be found, or found for sure.
        {"NoMarker", [](Scenario& s) { s.program = Filler(0x340000, 9); }, "no package marker"},
        {"MarkerTwiceBefore", [](Scenario& s) { s.program = WithSecondMarker(0x100); }, "occurs 2 times"},
        {"MarkerTwiceAfter", [](Scenario& s) { s.program = WithSecondMarker(s.program.size() - 6); },
         "occurs 2 times"},
        {"MarkerInsideRawSlot", [](Scenario& s) { s.program = WithSecondMarker(kProgramPackageOffset + 0x1000); },
         "occurs 2 times"},
        {"PackageOneByteShort",
         [](Scenario& s) {
             // The last byte of the program FakeProgram builds with these arguments is dropped.
             // The expected message gives how many bytes remain after the marker.
             s.program = FakeProgram(0x200, 0);
             s.program.pop_back();
         },
         "followed by only 3145785 bytes"},
        {"MarkerAtEnd",
         [](Scenario& s) {
             // The marker is the last thing in a small filler file. It occurs exactly once, but no
             // package follows it.
             s.program = Filler(0x100, 4);
             s.program.insert(s.program.end(), package::kMarker.begin(), package::kMarker.end());
         },
         "followed by only 6 bytes"},
        // Command-line mistakes.
        {"NoVersion", [](Scenario& s) { s.extraArgs = {"--version"}; }, "--version needs a value", 2},
        {"VersionTwice", [](Scenario& s) { s.extraArgs = {"--version", "UB12"}; }, "--version given twice", 2},
        {"UnknownOption", [](Scenario& s) { s.extraArgs = {"--forse"}; }, "unknown option --forse", 2},
        {"SecondProgram", [](Scenario& s) { s.extraArgs = {"other"}; }, "more than one program file", 2},
    };
    return cases;
}

class PackRefusal : public PackFixture, public ::testing::WithParamInterface<RefusalCase> {};

// Every case runs the same checks: the exit status, the reason on stderr, silence on stdout, an
// untouched program, and an unchanged folder.
TEST_P(PackRefusal, SaysWhyAndLeavesTheProgramUnchanged) {
    // The scenario is kept const because its program bytes are later compared with the file on
    // disk.
    const Scenario scenario = With(GetParam().change);
    Prepare(scenario);
    // The folder listing is taken before the run, so a temporary file the tool leaves, or a file
    // it deletes, shows up as a difference.
    const auto entriesBefore = folder_.Entries();

    const ToolRun run = Pack(WriteArgs(scenario));

    // Streaming stderr into the failure message shows the tool's own explanation whenever the
    // status is wrong.
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // EXPECT_TRUE on == keeps a failure to one line instead of printing two vectors of several
    // megabytes.
    EXPECT_TRUE(ReadBytes(ProgramPath()) == scenario.program) << "the program file changed";
    EXPECT_EQ(folder_.Entries(), entriesBefore) << "a file was left behind";
}

// Googletest needs parameter names that are unique and contain only letters, digits and
// underscores. The case names are written to meet that.
INSTANTIATE_TEST_SUITE_P(Cases, PackRefusal, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Refusals about files that are missing or are not files at all.
class PackMissingFile : public PackFixture {};

// Prepare writes all three files and only the program is then removed, so the missing program is
// the only thing wrong.
TEST_F(PackMissingFile, ProgramMissing) {
    Scenario scenario;
    Prepare(scenario);
    std::filesystem::remove(ProgramPath());
    const ToolRun run = Pack(WriteArgs(scenario));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("program file " + ProgramPath().string() + " does not exist"), std::string::npos)
        << run.err;
    // A refused run must not create the program file it was told to write.
    EXPECT_FALSE(std::filesystem::exists(ProgramPath()));
}

TEST_F(PackMissingFile, ProgramIsAFolder) {
    Scenario scenario;
    Prepare(scenario);
    // An empty folder takes the program's place, at the same path.
    std::filesystem::remove(ProgramPath());
    std::filesystem::create_directory(ProgramPath());
    const ToolRun run = Pack(WriteArgs(scenario));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
    // The folder must still be a folder, and not replaced by a packed file.
    EXPECT_TRUE(std::filesystem::is_directory(ProgramPath()));
}

TEST_F(PackMissingFile, ImageMissing) {
    // Each pass calls Prepare again, which rewrites every file. The image removed in the previous
    // pass is restored, so only one image is missing at a time.
    for (const auto& image : {RawPath(), FramedPath()}) {
        Scenario scenario;
        Prepare(scenario);
        std::filesystem::remove(image);
        const ToolRun run = Pack(WriteArgs(scenario));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(image.string() + " does not exist"), std::string::npos) << run.err;
        EXPECT_TRUE(ReadBytes(ProgramPath()) == scenario.program);
    }
}

}  // namespace
}  // namespace tooltest
