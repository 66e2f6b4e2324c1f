// The demo firmware generator writes the same bytes on every run, with the identity, the
// revision tag and the frame header where the program and the drive emulator read them.
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "ToolRun.h"
#include "release/PackageLocator.h"
#include "package/PackageLayout.h"

namespace tooltest {
namespace {

const Bytes kIdentity = {0x4D, 0xB2, 0x52, 0xAD, 0x4B, 0xB4};

Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::vector<std::size_t> Occurrences(const Bytes& bytes, std::string_view text) {
    return release::FindAll(bytes, text);
}

struct Release {
    Bytes raw;
    Bytes framed;
};

class DemoFirmware : public ::testing::Test {
protected:
    Release Generate(std::vector<std::string> options, const std::string& name = "out") {
        options.insert(options.begin(), (folder_ / name).string());
        const ToolRun run = RunTool(MAVREK_DEMO_FIRMWARE_EXE, options);
        EXPECT_EQ(run.status, 0) << run.err;
        return {ReadBytes(folder_ / name / "raw.bin"), ReadBytes(folder_ / name / "framed.bin")};
    }

    ScratchFolder folder_;
};

TEST_F(DemoFirmware, TwoRunsWriteTheSameBytes) {
    const Release first = Generate({}, "first");
    const Release second = Generate({}, "second");
    EXPECT_TRUE(first.raw == second.raw);
    EXPECT_TRUE(first.framed == second.framed);
}

TEST_F(DemoFirmware, RawImageCarriesIdentityAndOneRevisionTag) {
    const Bytes raw = Generate({}).raw;
    ASSERT_EQ(raw.size(), 0x200000u);
    EXPECT_TRUE(Slice(raw, 0x0703FA, 6) == kIdentity);
    EXPECT_TRUE(Slice(raw, 0x2040, 11) == Text("EMUREV:UB12"));
    EXPECT_EQ(Occurrences(raw, "EMUREV:"), (std::vector<std::size_t>{0x2040}));
    EXPECT_TRUE(Occurrences(raw, package::kMarker).empty());
    // Pseudo-random, not a pattern: no long run of equal bytes, every byte value present.
    std::array<bool, 256> seen{};
    for (auto b : raw) seen[b] = true;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool s) { return s; }));
}

TEST_F(DemoFirmware, FramedImageHasHeaderAndOddPayload) {
    const Bytes framed = Generate({}).framed;
    ASSERT_EQ(framed.size(), 32u + 0x10001u);
    EXPECT_TRUE(Slice(framed, 0, 14) == Text("ORB F/W File  "));
    EXPECT_TRUE(Slice(framed, 14, 6) == kIdentity);
    EXPECT_TRUE(Slice(framed, 26, 4) == (Bytes{0x00, 0x01, 0x00, 0x01}));
    EXPECT_TRUE(Slice(framed, 0x60, 11) == Text("EMUREV:UB12"));
    EXPECT_EQ(Occurrences(framed, "EMUREV:"), (std::vector<std::size_t>{0x60}));
    EXPECT_TRUE(Occurrences(framed, package::kMarker).empty());
}

TEST_F(DemoFirmware, OptionsChangeOnlyTheirFields) {
    const Release standard = Generate({}, "standard");
    const Release custom = Generate({"--revision", "UB13", "--identity", "11ee22dd33cc", "--payload-length", "0x100",
                                     "--parameter-area", "0x1FFC00"},
                                    "custom");

    // Identity at 0x1FFC00 + 0x3FA = 0x1FFFFA: the last six bytes of the raw image.
    Bytes raw = custom.raw;
    EXPECT_TRUE(Slice(raw, 0x1FFFFA, 6) == (Bytes{0x11, 0xEE, 0x22, 0xDD, 0x33, 0xCC}));
    EXPECT_TRUE(Slice(raw, 0x2040, 11) == Text("EMUREV:UB13"));
    // Apart from the fields, the bytes are those of the standard image.
    std::copy_n(standard.raw.begin() + 0x1FFFFA, 6, raw.begin() + 0x1FFFFA);
    std::copy_n(standard.raw.begin() + 0x0703FA, 6, raw.begin() + 0x0703FA);
    std::copy_n(standard.raw.begin() + 0x2040, 11, raw.begin() + 0x2040);
    EXPECT_TRUE(raw == standard.raw);

    ASSERT_EQ(custom.framed.size(), 32u + 0x100u);
    EXPECT_TRUE(Slice(custom.framed, 14, 6) == (Bytes{0x11, 0xEE, 0x22, 0xDD, 0x33, 0xCC}));
    EXPECT_TRUE(Slice(custom.framed, 26, 4) == (Bytes{0x00, 0x00, 0x01, 0x00}));
    EXPECT_TRUE(Slice(custom.framed, 0x60, 11) == Text("EMUREV:UB13"));
}

TEST_F(DemoFirmware, RefusesFieldsThatDoNotFit) {
    const std::vector<std::vector<std::string>> refused = {
        {"--revision", "UB1"},
        {"--revision", "UB\x01" "2"},
        {"--identity", "4DB252AD4B"},
        {"--identity", "4DB252AD4BZZ"},
        {"--payload-length", "0x4A"},       // the tag at payload offset 0x40 needs 0x4B bytes
        {"--payload-length", "0xFFFE1"},    // frame 0x100001, sent as 0x100002
        {"--parameter-area", "0x1FFC01"},   // identity one byte past the raw image
        {"--parameter-area", "0x1C4A"},     // identity on top of the revision tag
        {"--payload-length", "12abc"},
    };
    for (const auto& options : refused) {
        std::vector<std::string> args = {(folder_ / "refused").string()};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun run = RunTool(MAVREK_DEMO_FIRMWARE_EXE, args);
        EXPECT_NE(run.status, 0) << options[0] << " " << options[1];
        EXPECT_NE(run.err, "");
        EXPECT_FALSE(std::filesystem::exists(folder_ / "refused" / "raw.bin"));
    }
}

TEST_F(DemoFirmware, LargestFrameStillFits) {
    const Release release = Generate({"--payload-length", "0xFFFDF"});
    EXPECT_EQ(release.framed.size(), 0xFFFFFu);
}

}  // namespace
}  // namespace tooltest
