// `mavrek-pack write` puts every byte of a release where the program reads it, keeps the rest
// of the file and its mode, and `show` reports what it wrote.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PackFixture.h"
#include "pack/BinaryFile.h"
#include "release/Sha256.h"
#include "package/PackageLayout.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Offsets from the marker, written out here so that a slip in the shared layout shows.
constexpr std::size_t kRawAt = 6;
// The framed slot starts right after the 0x200000-byte raw slot.
constexpr std::size_t kFramedAt = 6 + 0x200000;
// The record follows the 0x100000-byte framed slot: 6 + 0x200000 + 0x100000 = 6 + 0x300000.
constexpr std::size_t kRecordAt = 6 + 0x300000;

// The program as it must look after packing `scenario` into it.
Bytes ExpectedProgram(const Scenario& scenario, std::uint8_t edition, std::uint8_t force,
                      std::size_t markerAt = kProgramPackageOffset) {
    // The expected program starts from the scenario's own program, so every byte outside the slots
    // and the written record fields must come through unchanged.
    Bytes program = scenario.program;
    auto at = [&](std::size_t offset) { return program.begin() + static_cast<std::ptrdiff_t>(markerAt + offset); };
    // Both slots are zeroed first, so the tail of a slot past a short image is expected to be
    // zero, whatever was there before.
    std::fill(at(kRawAt), at(kRecordAt), std::uint8_t{0});
    std::copy(scenario.raw.begin(), scenario.raw.end(), at(kRawAt));
    // The framed file is copied whole, including any bytes past the frame. With no framed image,
    // the framed slot stays all zero.
    if (scenario.framed) std::copy(scenario.framed->begin(), scenario.framed->end(), at(kFramedAt));
    *at(kRecordAt) = edition;
    // The version takes record bytes 1 to 4, padded with zeros. "UB12" fills all four bytes, and
    // an empty version gives four zeros.
    for (std::size_t i = 0; i < 4; ++i) {
        *at(kRecordAt + 1 + i) = i < scenario.version.size() ? static_cast<std::uint8_t>(scenario.version[i]) : 0;
    }
    *at(kRecordAt + 25) = force;
    return program;
}

// One accepted input: the change to make, the warning text expected on stderr, and the edition and
// force bytes expected in the record.
struct AcceptedCase {
    std::string name;
    std::function<void(Scenario&)> change;
    std::string warning;  // empty: no warning at all
    // An edition of 0 stands for no letter given, and it is the byte ExpectedProgram writes at the
    // start of the record.
    std::uint8_t edition = 0;
    std::uint8_t force = 0;
};

void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

const std::vector<AcceptedCase>& AcceptedCases() {
    static const std::vector<AcceptedCase> cases = {
        {"Typical", [](Scenario&) {}, ""},
        // 0xFFFE0 + 32 = 0x100000: the frame fills the slot exactly.
        {"FrameFillsSlot", [](Scenario& s) { s.framed = Frame(0xFFFE0); }, ""},
        // 0xFFFDF + 32 = 0xFFFFF, sent rounded up to 0x100000: the last slot byte is the pad.
        {"OddFrameRoundsUpToSlotEnd", [](Scenario& s) { s.framed = Frame(0xFFFDF); }, ""},
        {"RawFillsSlot", [](Scenario& s) { s.raw = Filler(0x200000, 6); }, ""},
        {"EditionAndForce", [](Scenario& s) { s.extraArgs = {"--force", "--edition", "B"}; }, "", 'B', 1},
        {"PrintableBounds",
         [](Scenario& s) {
             // '~' is the last printable ASCII character, one below the DEL that the refusal table
             // rejects. '0' and '9' are the edges of the digits.
             s.version = "u~09";
             s.extraArgs = {"--edition", "~"};
         },
         "", '~'},
        {"NoTargetVersion", [](Scenario& s) { s.version = ""; }, "no target version"},
        {"VersionWithoutDigits", [](Scenario& s) { s.version = "UBXY"; }, "are not digits"},
        {"NoFramedImage", [](Scenario& s) { s.framed.reset(); }, "no framed image given"},
        // One byte that differs is enough: the check is no guess at what firmware looks like.
        {"RawZerosButTheLastByte", [](Scenario& s) { s.raw = Bytes(0x3000, 0x00); s.raw.back() = 0x01; }, ""},
        {"RawOfTwoBytes", [](Scenario& s) { s.raw = Bytes{0xFF, 0xFE}; }, ""},
        {"PayloadZerosButTheLastByte",
         [](Scenario& s) {
             // The payload begins after the 32-byte header. It is zeroed up to its last byte,
             // which is set to 1, so exactly one byte differs.
             s.framed = Frame(0x101);
             std::fill(s.framed->begin() + 32, s.framed->end(), std::uint8_t{0});
             s.framed->back() = 0x01;
         },
         ""},
        {"FramedLongerThanFrame", [](Scenario& s) { s.framed = Frame(0x100, 0x110); }, "are never sent"},
        {"RawHoldsMarker",
         [](Scenario& s) { std::copy(package::kMarker.begin(), package::kMarker.end(), s.raw.begin() + 0x10); },
         "cannot be packed or shown again"},
    };
    return cases;
}

class PackAccepted : public PackFixture, public ::testing::WithParamInterface<AcceptedCase> {};

// Each accepted case must exit 0, warn only as the case expects, and leave the program equal to
// ExpectedProgram byte for byte.
TEST_P(PackAccepted, WritesEveryByteInPlace) {
    Scenario scenario;
    GetParam().change(scenario);
    Prepare(scenario);
    const auto entriesBefore = folder_.Entries();

    const ToolRun run = Pack(WriteArgs(scenario));

    // This is an ASSERT so that a refused run stops the test before the file comparison, which
    // would only repeat the failure.
    ASSERT_EQ(run.status, 0) << run.err;
    if (GetParam().warning.empty()) {
        // Comparing stderr with the empty string, rather than searching it, rejects any stray
        // warning.
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find("warning: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(GetParam().warning), std::string::npos) << run.err;
    }
    EXPECT_NE(run.out.find("packed "), std::string::npos);
    // The whole file is compared. A stray write anywhere outside the package fails here, as does a
    // wrong byte inside it.
    EXPECT_TRUE(ReadBytes(ProgramPath()) == ExpectedProgram(scenario, GetParam().edition, GetParam().force));
    EXPECT_EQ(folder_.Entries(), entriesBefore) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, PackAccepted, ::testing::ValuesIn(AcceptedCases()),
                         [](const auto& info) { return info.param.name; });

class PackWrite : public PackFixture {};

TEST_F(PackWrite, KeepsTheFileMode) {
    // 04755 carries the set-user-id bit, so the replaced file must keep set-id bits as well as the
    // permission bits.
    for (const mode_t mode : {0751, 0640, 04755}) {
        Scenario scenario;
        Prepare(scenario);
        ASSERT_EQ(::chmod(ProgramPath().c_str(), mode), 0);
        ASSERT_EQ(Pack(WriteArgs(scenario)).status, 0);
        struct stat after {};
        ASSERT_EQ(::stat(ProgramPath().c_str(), &after), 0);
        // Masking with 07777 drops the file-type bits, leaving only the permission and set-id bits
        // that chmod set.
        EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
    }
}

TEST_F(PackWrite, RepackingReplacesTheWholeRelease) {
    Scenario first;
    first.raw = Filler(0x180000, 11);
    first.framed = Frame(0x80001);
    first.extraArgs = {"--edition", "Q", "--force"};
    Prepare(first);
    ASSERT_EQ(Pack(WriteArgs(first)).status, 0);

    // The default raw image is 0x3000 bytes, far smaller than the first one. Prepare is not called
    // again, so the program still holds the first pack.
    Scenario second;  // smaller images, no edition letter, no force, no framed image
    second.framed.reset();
    second.version = "UB13";
    // Only raw.bin is rewritten. framed.bin stays on disk, but WriteArgs leaves out --framed
    // because `framed` was reset.
    WriteBytes(RawPath(), second.raw);
    const ToolRun run = Pack(WriteArgs(second));

    ASSERT_EQ(run.status, 0) << run.err;
    // ExpectedProgram starts from the unpacked program and zeroes both slots. The first pack's
    // larger images, its edition and its force byte must all be gone.
    EXPECT_TRUE(ReadBytes(ProgramPath()) == ExpectedProgram(second, 0, 0));
}

TEST_F(PackWrite, KeepsRecordFieldsTheBuildSet) {
    // A build may carry a geometry of its own (ImageStart 0x1000, ImageSize 0x20000, ChunkSize 0xF800).
    Scenario scenario;
    const std::size_t record = kProgramPackageOffset + kRecordAt;
    // The three fields are stored little-endian: 00 10 00 00 is 0x1000, 00 00 02 00 is 0x20000,
    // and 00 F8 00 00 is 0xF800.
    const std::uint8_t geometry[12] = {0x00, 0x10, 0, 0, 0x00, 0x00, 0x02, 0, 0x00, 0xF8, 0, 0};
    // The fields are written into the scenario before Prepare, so ExpectedProgram, which starts
    // from scenario.program, carries them too.
    std::copy(std::begin(geometry), std::end(geometry), scenario.program.begin() + record + 12);
    Prepare(scenario);

    ASSERT_EQ(Pack(WriteArgs(scenario)).status, 0);

    const Bytes packed = ReadBytes(ProgramPath());
    EXPECT_TRUE(std::equal(std::begin(geometry), std::end(geometry), packed.begin() + record + 12));
    EXPECT_TRUE(packed == ExpectedProgram(scenario, 0, 0));
}

TEST_F(PackWrite, WritesThroughASymbolicLink) {
    Scenario scenario;
    Prepare(scenario);
    const fs::path link = folder_ / "link-to-mavrek";
    fs::create_symlink(ProgramPath(), link);

    std::vector<std::string> args = WriteArgs(scenario);
    // WriteArgs puts the program path at index 1, right after "write".
    args[1] = link.string();
    ASSERT_EQ(Pack(args).status, 0);

    // The link must still be a link, meaning the tool wrote its target rather than replacing the
    // link with a plain file.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(ReadBytes(ProgramPath()) == ExpectedProgram(scenario, 0, 0));
}

TEST_F(PackWrite, ShowReportsThePackedRelease) {
    Scenario scenario;
    scenario.extraArgs = {"--edition", "B", "--force"};
    Prepare(scenario);
    ASSERT_EQ(Pack(WriteArgs(scenario)).status, 0);

    const ToolRun run = Pack({"show", ProgramPath().string()});

    ASSERT_EQ(run.status, 0) << run.err;
    // Each expected line ends in a newline, so a match covers the whole line. The order of the
    // lines is not checked.
    for (const std::string& expected : {
             // Payload 257 comes from the default Frame(0x101). The frame is 257 + 32 = 289 bytes,
             // rounded up to an even 290 when sent.
             std::string("package marker:   file offset 0x00001235\n"),
             std::string("target version:   \"UB12\"\n"),
             std::string("edition letter:   \"B\"\n"),
             std::string("force flag:       1\n"),
             "raw image:        12288 of 2097152 bytes used, sha256 " + release::Sha256Hex(scenario.raw) + "\n",
             std::string("frame signature:  matches (14 of 14 bytes)\n"),
             std::string("payload length:   257 (0x00000101), frame 289 bytes, sent as 290\n"),
             std::string("frame identity:   12 ED 34 CB 56 A9 (valid)\n"),
             "frame sha256:     " + release::Sha256Hex(*scenario.framed) + "\n",
             std::string("warnings:         none\n"),
         }) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << "missing: " << expected << "in:\n" << run.out;
    }
}

// `write` refuses a frame without its signature, but a program packed otherwise (by an older
// tool, or by hand) is still described as it is.
TEST_F(PackWrite, ShowReportsAFrameSignatureThatDoesNotMatch) {
    // Flipping the first signature byte leaves 13 of 14 bytes matching.
    Scenario scenario;
    (*scenario.framed)[0] ^= 0xFF;
    // The packed program is built directly with ExpectedProgram, because `write` would refuse this
    // frame.
    WriteBytes(ProgramPath(), ExpectedProgram(scenario, 0, 0));

    const ToolRun run = Pack({"show", ProgramPath().string()});

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("frame signature:  does not match (13 of 14 bytes)"), std::string::npos) << run.out;
    // `show` prints its warnings on stdout along with the report, and still exits 0.
    EXPECT_NE(run.out.find("warning: the framed slot does not begin with the signature"), std::string::npos)
        << run.out;
}

// A program that was never packed has a marker but empty slots and a zero version. `show` reports
// this with warnings rather than refusing.
TEST_F(PackWrite, ShowWarnsAboutAnUnpackedBuild) {
    WriteBytes(ProgramPath(), FakeProgram());
    const ToolRun run = Pack({"show", ProgramPath().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("target version:   none"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0 of 2097152 bytes used"), std::string::npos) << run.out;
    for (const char* warning : {"the raw slot is empty", "the framed slot is empty", "no target version"}) {
        EXPECT_NE(run.out.find(std::string("warning: ") + warning), std::string::npos) << run.out;
    }
}

TEST_F(PackWrite, ShowRefusesAFileWithoutOnePackage) {
    // The filler holds no marker at all, which `show` treats as an error with status 1.
    WriteBytes(ProgramPath(), Filler(0x1000, 3));
    const ToolRun run = Pack({"show", ProgramPath().string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no package marker"), std::string::npos) << run.err;
}

TEST(ReplaceFileContents, FailedRenameLeavesNoTemporaryFile) {
    // The rename fails because the target is a folder with something in it.
    ScratchFolder folder;
    // Renaming a file over a folder that is not empty fails, so the temporary file already written
    // must be cleaned up.
    const fs::path target = folder / "busy";
    fs::create_directory(target);
    WriteBytes(target / "inside", Bytes{1, 2, 3});

    const Bytes bytes(1000, 0x5A);
    // ReplaceFileContents is called directly, with mode 0700 and the current user and group ids.
    auto result = packing::ReplaceFileContents(target, bytes, {0700, ::geteuid(), ::getegid()});

    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.reason().find("cannot replace"), std::string::npos) << result.reason();
    // The only entry left in the scratch folder is "busy", so the temporary file was removed.
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"busy"}));
    // The folder's contents survive the failed replacement.
    EXPECT_TRUE(ReadBytes(target / "inside") == (Bytes{1, 2, 3}));
}

TEST(Sha256, MatchesPublishedDigests) {
    auto digest = [](std::string_view text) {
        // The text's bytes are viewed as unsigned bytes in place, without copying them.
        return release::Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first padding block.
    EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 bytes is exactly 15625 blocks of 64, so the padding and length take a whole extra
    // block after many full ones.
    const std::string million(1000000, 'a');
    EXPECT_EQ(digest(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace tooltest
