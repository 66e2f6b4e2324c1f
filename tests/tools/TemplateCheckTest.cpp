// A file counts as a Mavrek program only when the whole package is there and well formed, in
// the writable data of a 64-bit executable; `bundle` refuses every other template, writes
// nothing, and gives out no program that does not start and name its release.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "PackFixture.h"
#include "TestFiles.h"
#include "ToolRun.h"
#include "release/PackageLocator.h"
#include "pack/ProgramStart.h"
#include "package/PackageLayout.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecordAt = kProgramPackageOffset + 6 + 0x300000;
constexpr std::size_t kRawAt = kProgramPackageOffset + 6;
constexpr std::size_t kFramedAt = kProgramPackageOffset + 6 + 0x200000;

void PutLE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A program written by the tool: a raw image, a target version, and the build's record otherwise.
Bytes WrittenFake(FakeFormat format = FakeFormat::Elf) {
    Bytes program = FakeProgram(kProgramPackageOffset, 0x777, format);
    const Bytes raw = Filler(0x3000, 7);
    std::copy(raw.begin(), raw.end(), program.begin() + kRawAt);
    const char version[] = "UB12";
    std::copy_n(version, 4, program.begin() + kRecordAt + 1);
    return program;
}

// --- What the locator takes, on bytes in memory --------------------------------------------

struct LocateCase {
    std::string name;
    std::function<Bytes()> file;
    std::string refusal;  // empty: the package is found at kProgramPackageOffset
};

void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

Bytes TemplateWith(const std::function<void(Bytes&)>& change) {
    Bytes program = FakeProgram();
    change(program);
    return program;
}

Bytes WrittenWith(const std::function<void(Bytes&)>& change) {
    Bytes program = WrittenFake();
    change(program);
    return program;
}

const std::vector<LocateCase>& LocateCases() {
    static const std::vector<LocateCase> cases = {
        {"FreshElfTemplate", [] { return FakeProgram(); }, ""},
        {"FreshPeTemplate", [] { return FakeProgram(kProgramPackageOffset, 0x777, FakeFormat::Pe); }, ""},
        {"WrittenElf", [] { return WrittenFake(); }, ""},
        {"WrittenPe", [] { return WrittenFake(FakeFormat::Pe); }, ""},
        {"WrittenWithEditionAndForce",
         [] { return WrittenWith([](Bytes& p) { p[kRecordAt] = '~'; p[kRecordAt + 25] = 1; }); }, ""},
        // A build may carry a geometry of its own, inside the slot of its image mode.
        {"GeometryFillingTheRawSlot",
         [] { return TemplateWith([](Bytes& p) { PutLE32(p, kRecordAt + 12, 0x2000); PutLE32(p, kRecordAt + 16, 0x200000); PutLE32(p, kRecordAt + 20, 0xFFFF); }); },
         ""},
        {"FramedModeFillingTheFramedSlot",
         [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 36] = 2; PutLE32(p, kRecordAt + 16, 0x100000); p[kRecordAt + 37] = 14; }); },
         ""},

        // Not an executable, or not one Mavrek is built as.
        {"NoHeaders", [] { return TemplateWith([](Bytes& p) { std::fill_n(p.begin(), 0x200, std::uint8_t{0x11}); }); },
         "not a Mavrek program: it is not an executable (no ELF or PE header)"},
        {"Elf32", [] { return TemplateWith([](Bytes& p) { p[4] = 1; }); }, "32-bit ELF"},
        {"ElfBigEndian", [] { return TemplateWith([](Bytes& p) { p[5] = 2; }); }, "big-endian"},
        {"ElfObjectFile", [] { return TemplateWith([](Bytes& p) { p[16] = 1; }); }, "ELF file of type 1"},
        {"ElfWithoutProgramHeaders", [] { return TemplateWith([](Bytes& p) { p[56] = 0; }); }, "no program headers"},
        {"PeDll",
         [] {
             Bytes p = FakeProgram(kProgramPackageOffset, 0x777, FakeFormat::Pe);
             p[0x40 + 23] |= 0x20;  // IMAGE_FILE_DLL
             return p;
         },
         "not an executable (a library"},
        {"Pe32",
         [] {
             Bytes p = FakeProgram(kProgramPackageOffset, 0x777, FakeFormat::Pe);
             p[0x40 + 24] = 0x0B;
             p[0x40 + 25] = 0x01;
             return p;
         },
         "32-bit PE"},
        // The marker bytes outside the writable data: text among a program's constants.
        {"PackageInCode",
         [] {
             Bytes p = FakeProgram();
             PutLE32(p, 64 + 32, kProgramPackageOffset + 1);  // code runs one byte into the package
             PutLE32(p, 64 + 56 + 8, kProgramPackageOffset + 1);
             PutLE32(p, 64 + 56 + 32, static_cast<std::uint32_t>(p.size() - kProgramPackageOffset - 1));
             return p;
         },
         "does not lie, with the 3145786 bytes of the package behind it, in the writable data of this 64-bit "
         "ELF for x86-64 file"},
        {"DataEndsInsideThePackage",
         [] {
             Bytes p = FakeProgram();
             PutLE32(p, 64 + 56 + 32, 0x300000);
             return p;
         },
         "in the writable data"},
        {"PeDataNotWritable",
         [] {
             Bytes p = FakeProgram(kProgramPackageOffset, 0x777, FakeFormat::Pe);
             p[0x40 + 24 + 0xF0 + 40 + 39] = 0x40;  // .data: read only
             return p;
         },
         "in the writable data of this 64-bit PE for x86-64 file"},
        // Cut short after the package: the rest of the file was lost with it.
        {"ElfDataRunsPastTheEnd", [] { Bytes p = FakeProgram(); p.pop_back(); return p; }, "runs past its end"},
        {"ElfSectionTableLost",
         [] {
             Bytes p = FakeProgram();
             PutLE32(p, 40, static_cast<std::uint32_t>(p.size() - 0x20));  // e_shoff
             p[58] = 64;
             p[60] = 1;
             return p;
         },
         "section table lies past its end"},
        {"PeSectionRunsPastTheEnd",
         [] { Bytes p = FakeProgram(kProgramPackageOffset, 0x777, FakeFormat::Pe); p.pop_back(); return p; },
         "a section of"},

        // The record of a package that no build or packing writes.
        {"FrameSignatureDamaged", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 40] ^= 0x20; }); },
         "frame signature (record bytes 38-51)"},
        {"ImageModeZero", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 36] = 0; }); },
         "image mode (record byte 36) is 0"},
        {"ImageModeThree", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 36] = 3; }); },
         "image mode (record byte 36) is 3"},
        {"VersionNotEnded", [] { return WrittenWith([](Bytes& p) { p[kRecordAt + 5] = '3'; }); }, "record byte 5"},
        {"VersionWithControl", [] { return WrittenWith([](Bytes& p) { p[kRecordAt + 3] = 0x01; }); },
         "neither four printable characters nor empty"},
        {"VersionCutShort", [] { return WrittenWith([](Bytes& p) { p[kRecordAt + 4] = 0; }); },
         "neither four printable characters nor empty"},
        {"EditionNotPrintable", [] { return WrittenWith([](Bytes& p) { p[kRecordAt] = 0x80; }); },
         "edition letter (record byte 0) is 128"},
        {"ForceTwo", [] { return WrittenWith([](Bytes& p) { p[kRecordAt + 25] = 2; }); }, "force flag (record byte 25) is 2"},
        {"UnusedBytesSet", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 8] = 1; }); }, "record bytes 6-11"},
        {"PaddingSet", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 27] = 1; }); }, "record bytes 26-27"},
        {"LibraryHandleSet", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 34] = 1; }); }, "record bytes 32-35"},
        {"SignatureCountPastFourteen", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 37] = 15; }); },
         "more than the 14 signature bytes"},
        {"RawImageSizePastSlot", [] { return TemplateWith([](Bytes& p) { PutLE32(p, kRecordAt + 16, 0x200001); }); },
         "larger than the raw slot"},
        {"FramedImageSizePastSlot",
         [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 36] = 2; PutLE32(p, kRecordAt + 16, 0x100001); }); },
         "larger than the framed slot"},
        {"ImageStartPastSize", [] { return TemplateWith([](Bytes& p) { PutLE32(p, kRecordAt + 12, 1); }); },
         "image start 1 lies past the image size 0"},
        {"ChunkPastSixteenBits", [] { return TemplateWith([](Bytes& p) { PutLE32(p, kRecordAt + 20, 0x10000); }); },
         "chunk size 65536"},
        // A template without a raw image holds nothing else either.
        {"TemplateWithFramedImage", [] { return TemplateWith([](Bytes& p) { p[kFramedAt + 0x100] = 1; }); },
         "the framed slot is not"},
        {"TemplateWithVersion", [] { return TemplateWith([](Bytes& p) { std::copy_n("UB12", 4, p.begin() + kRecordAt + 1); }); },
         "names a release"},
        {"TemplateWithForce", [] { return TemplateWith([](Bytes& p) { p[kRecordAt + 25] = 1; }); }, "names a release"},
    };
    return cases;
}

class LocateProgram : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateProgram, TakesOnlyAWellFormedPackageInAProgram) {
    const Bytes file = GetParam().file();
    const auto located = release::LocatePackage(file);
    if (GetParam().refusal.empty()) {
        ASSERT_TRUE(located.ok()) << located.reason();
        EXPECT_EQ(located.value(), kProgramPackageOffset);
    } else {
        ASSERT_FALSE(located.ok());
        EXPECT_NE(located.reason().find(GetParam().refusal), std::string::npos) << located.reason();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateProgram, ::testing::ValuesIn(LocateCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ExpectedReleaseLine, WritesTheVersionAsTheProgramPrintsIt) {
    EXPECT_EQ(packing::ExpectedReleaseLine({'U', 'B', '1', '2'}), "firmware release: target version UB12,");
    EXPECT_EQ(packing::ExpectedReleaseLine({'u', 'b', '\\', '~'}), "firmware release: target version UB\\x5C~,");
    EXPECT_EQ(packing::ExpectedReleaseLine({}), "firmware release: target version (none),");
}

// --- Templates that `bundle` refuses ---------------------------------------------------------

#ifdef MAVREK_TEMPLATE_PROGRAM_FILE

const fs::path kTemplate = MAVREK_TEMPLATE_PROGRAM_FILE;

// The real template's package offset.
std::size_t TemplatePackageOffset(const Bytes& program) {
    const auto located = release::LocatePackage(program);
    EXPECT_TRUE(located.ok()) << located.reason();
    return located.ok() ? located.value() : 0;
}

Bytes RealTemplateWith(const std::function<void(Bytes&, std::size_t marker)>& change) {
    Bytes program = ReadBytes(kTemplate);
    change(program, TemplatePackageOffset(program));
    return program;
}

// Random bytes around the marker, at a random place; the seed is in the test's output.
Bytes MarkerAmongRandomBytes() {
    const unsigned seed = std::random_device{}();
    std::cout << "random template seed " << seed << "\n";
    std::mt19937 random(seed);
    Bytes file(0x400000);
    for (auto& b : file) b = static_cast<std::uint8_t>(random() | 1u);  // odd: never the marker's '>'
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, file.size() - package::kPackageSize)(random);
    std::copy(package::kMarker.begin(), package::kMarker.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

struct TemplateCase {
    std::string name;
    std::function<Bytes()> program;
    std::string reason;        // part of the refusal
    std::string otherReason{};  // or this, where the build decides which one it meets first
};

// Whether `text` holds `reason`, or `otherReason` when one is given.
bool HoldsReason(const std::string& text, const std::string& reason, const std::string& otherReason = {}) {
    return text.find(reason) != std::string::npos || (!otherReason.empty() && text.find(otherReason) != std::string::npos);
}

// Why the packing tool itself is not a program to pack: its marker lies among its read-only
// constants; a build with the sanitizers holds that constant more than once.
constexpr const char* kPackingToolReason = "does not lie, with the 3145786 bytes";
constexpr const char* kPackingToolOtherReason = "the package marker \"[[[-->\" occurs";

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

const std::vector<TemplateCase>& TemplateCases() {
    static const std::vector<TemplateCase> cases = {
        // The packing tool holds the marker among its constants.
        {"ThePackingToolItself", [] { return ReadBytes(MAVREK_PACK_EXE); }, kPackingToolReason, kPackingToolOtherReason},
        {"MarkerAmongRandomBytes", [] { return MarkerAmongRandomBytes(); }, "not an executable (no ELF or PE header)"},
        {"CutInsideThePackage",
         [] { return RealTemplateWith([](Bytes& p, std::size_t at) { p.resize(at + package::kRecordOffset + 10); }); },
         "is followed by only 3145744 bytes"},
        {"CutJustAfterThePackage",
         [] { return RealTemplateWith([](Bytes& p, std::size_t at) { p.resize(at + package::kPackageSize); }); },
         "cut short"},
        {"CutByOneByte", [] { return RealTemplateWith([](Bytes& p, std::size_t) { p.pop_back(); }); }, "cut short"},
        {"RecordDamaged",
         [] {
             return RealTemplateWith([](Bytes& p, std::size_t at) { p[at + package::kRecordOffset + 36] = 7; });
         },
         "image mode (record byte 36) is 7"},
        {"TemplateWithAFramedImageOnly",
         [] {
             return RealTemplateWith([](Bytes& p, std::size_t at) { p[at + package::kFramedSlotOffset] = 1; });
         },
         "the framed slot is not"},
        // Well formed, in a real executable, but not the program: it does not answer --version.
        {"AnotherProgramWithThePackage", [] { return ReadBytes(PACKAGE_PROBE_EXE); },
         "does not name the release (\"firmware release: target version UB12,\")"},
        {"WindowsProgram", [] { return FakeProgram(kProgramPackageOffset, 0x777, FakeFormat::Pe); },
         "is a 64-bit PE for x86-64 program; a bundle holds a Linux program"},
    };
    return cases;
}

class BundleTemplate : public PackFixture, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(BundleTemplate, IsRefusedAndNothingIsWritten) {
    const Scenario scenario;
    Prepare(scenario);
    fs::remove(ProgramPath());
    const fs::path templateFolder = folder_ / "template";
    fs::create_directory(templateFolder);
    const fs::path templatePath = templateFolder / "mavrek";
    const Bytes program = GetParam().program();
    WriteBytes(templatePath, program);
    fs::permissions(templatePath, fs::perms(0755));
    WriteBytes(templateFolder / "wnaspi32.so", Filler(0x1800, 3));
    const auto entriesBefore = folder_.Entries();

    for (const std::string output : {"bundle", "bundle.tar.gz"}) {
        SCOPED_TRACE(output);
        const ToolRun run = Pack({"bundle", "--raw", RawPath().string(), "--framed", FramedPath().string(), "--version",
                                  "UB12", "--template", templatePath.string(), "--output", (folder_ / output).string()});

        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_TRUE(HoldsReason(run.err, GetParam().reason, GetParam().otherReason)) << run.err;
        EXPECT_NE(run.err.find("mavrek-pack: refused, nothing was written"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / output)));
        EXPECT_EQ(folder_.Entries(), entriesBefore) << "a temporary was left behind";
        std::set<std::string> templateEntries;
        for (const auto& entry : fs::directory_iterator(templateFolder)) templateEntries.insert(entry.path().filename().string());
        EXPECT_EQ(templateEntries, (std::set<std::string>{"mavrek", "wnaspi32.so"}));
        EXPECT_TRUE(ReadBytes(templatePath) == program) << "the template changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BundleTemplate, ::testing::ValuesIn(TemplateCases()),
                         [](const auto& info) { return info.param.name; });

// `write` takes the same templates: the packing tool itself is refused and stays as it was.
class WriteTemplate : public PackFixture {};

TEST_F(WriteTemplate, ThePackingToolItselfIsRefused) {
    Scenario scenario;
    scenario.program = ReadBytes(MAVREK_PACK_EXE);
    Prepare(scenario);
    const auto entriesBefore = folder_.Entries();

    const ToolRun run = Pack(WriteArgs(scenario));

    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(HoldsReason(run.err, kPackingToolReason, kPackingToolOtherReason)) << run.err;
    EXPECT_NE(run.err.find("refused, nothing was written"), std::string::npos) << run.err;
    EXPECT_TRUE(ReadBytes(ProgramPath()) == scenario.program);
    EXPECT_EQ(folder_.Entries(), entriesBefore);
}

// --- A written program starts and names its release ------------------------------------------

struct ReleaseCase {
    std::string name;
    std::vector<std::string> release;  // after --raw/--framed
    std::string releaseLine;           // as `mavrek --version` prints it
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

// The built program as the template, with a library beside it, in the test's folder.
class RealTemplate : public PackFixture {
protected:
    void SetUp() override {
        Scenario scenario;
        scenario.program = ReadBytes(kTemplate);
        Prepare(scenario);
        fs::permissions(ProgramPath(), fs::perms(0755));
        WriteBytes(folder_ / "wnaspi32.so", Filler(0x1800, 3));
    }
};

class WrittenProgramStarts : public RealTemplate, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(WrittenProgramStarts, WriteAndBundleCopiesNameTheirRelease) {
    const std::vector<std::string> images = {"--raw", RawPath().string(), "--framed", FramedPath().string()};

    std::vector<std::string> bundle = {"bundle"};
    bundle.insert(bundle.end(), images.begin(), images.end());
    bundle.insert(bundle.end(), GetParam().release.begin(), GetParam().release.end());
    bundle.insert(bundle.end(), {"--template", ProgramPath().string(), "--output", (folder_ / "bundle").string()});
    const ToolRun bundled = Pack(bundle);
    ASSERT_EQ(bundled.status, 0) << bundled.err;

    std::vector<std::string> write = {"write", ProgramPath().string()};
    write.insert(write.end(), images.begin(), images.end());
    write.insert(write.end(), GetParam().release.begin(), GetParam().release.end());
    const ToolRun written = Pack(write);
    ASSERT_EQ(written.status, 0) << written.err;

    for (const fs::path& program : {ProgramPath(), folder_ / "bundle" / "mavrek"}) {
        const ToolRun version = RunTool(program, {"--version"});
        EXPECT_EQ(version.status, 0) << program << version.err;
        EXPECT_NE(version.out.find("\nfirmware release: " + GetParam().releaseLine + "\n"), std::string::npos)
            << program << "\n" << version.out;
    }
}

// An output named relative to the folder the tool runs in, as a publisher types it: the copy
// it starts is found all the same.
TEST_F(RealTemplate, ABundleNamedRelativeToTheCurrentFolderIsMade) {
    const ToolRun bundled = Pack({"bundle", "--raw", "raw.bin", "--framed", "framed.bin", "--version", "UB12",
                                  "--template", "mavrek", "--output", "mavrek-UB12.tar.gz"},
                                 {.user = {}, .group = {}, .fileSizeLimit = {}, .workingFolder = folder_.path()});
    ASSERT_EQ(bundled.status, 0) << bundled.err;
    EXPECT_TRUE(fs::is_regular_file(folder_ / "mavrek-UB12.tar.gz"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenProgramStarts,
    ::testing::Values(ReleaseCase{"Plain", {"--version", "UB12"}, "target version UB12, edition letter none, force flag 0"},
                      // Lower case is shown upper-cased, and a backslash escaped: the bundle's own
                      // check must expect what the program prints.
                      ReleaseCase{"EditionForceAndBackslash",
                                  {"--version", "ub\\9", "--edition", "Q", "--force"},
                                  "target version UB\\x5C9, edition letter 'Q', force flag 1"},
                      ReleaseCase{"NoTargetVersion", {"--version", ""}, "target version (none), edition letter none, force flag 0"}),
    [](const auto& info) { return info.param.name; });

#endif

}  // namespace
}  // namespace tooltest
