// The target letters and number derived from the packed version text, and the version field.
#include <gtest/gtest.h>

#include "TestPackage.h"
#include "package/FirmwarePackage.h"

namespace {

// One stored version: its four characters as packed, then the model letter, series letter, number
// and version text expected from them.
struct TargetCase {
    std::array<char, 4> stored;
    char model;
    char series;
    std::uint8_t number;
    const char* field;
};

class TargetValuesTest : public ::testing::TestWithParam<TargetCase> {};

// Letters come out upper-cased and other characters as stored; the number is ten times the third
// character's distance from '0' plus the fourth's, taken modulo 256; the text stops at the first
// zero.
TEST_P(TargetValuesTest, DerivesFromTheCharactersAsStored) {
    const TargetCase& c = GetParam();
    const auto values = package::DeriveTargetValues(c.stored);
    EXPECT_EQ(values.ModelLetter, c.model);
    EXPECT_EQ(values.SeriesLetter, c.series);
    EXPECT_EQ(values.VersionNumber, c.number);
    EXPECT_EQ(package::TargetVersionText(c.stored), c.field);
}

// Four zeros give 10*(0-48)+(0-48) = -528, which wraps to 240 in eight bits, so an empty or
// half-empty version still yields a number.
INSTANTIATE_TEST_SUITE_P(
    Versions, TargetValuesTest,
    ::testing::Values(TargetCase{{'U', 'B', '1', '2'}, 'U', 'B', 12, "UB12"},
                      TargetCase{{'b', 'x', '2', '9'}, 'B', 'X', 29, "BX29"},  // lower case
                      TargetCase{{'D', 'A', '3', '0'}, 'D', 'A', 30, "DA30"},
                      TargetCase{{'1', '-', '9', '9'}, '1', '-', 99, "1-99"},  // non-letters stay
                      // non-digits still give a number, worked in 8 bits: 10*(0x41-0x30)+(0x7A-0x30)
                      TargetCase{{'E', 'A', 'A', 'z'}, 'E', 'A', static_cast<std::uint8_t>(170 + 74), "EAAZ"},
                      // an empty version: the field is empty, the number comes from the zeros
                      TargetCase{{0, 0, 0, 0}, 0, 0, static_cast<std::uint8_t>(-528), ""},
                      // a version that ends early shows up to its zero
                      TargetCase{{'h', 'a', 0, 0}, 'H', 'A', static_cast<std::uint8_t>(-528), "HA"}));

// Lower-case "ub30" still yields model 'U' and number 30, and SetFrame's first argument is what
// FramedPayloadLength reports, here 65536.
TEST(FirmwarePackageTest, ReadsTheRecordAndFrameHeaderInPlace) {
    testing_support::TestPackage bytes("ub30");
    bytes.EditRecord([](package::VersionRecord& r) {
        r.EditionLetter = 'Q';
        r.ForceFlag = 1;
    });
    bytes.SetFrame(0x00010000, true, testing_support::kOtherIdentity);
    // pkg reads bytes.Bytes() in place, so the TestPackage has to outlive it and every slice it
    // hands out.
    const package::FirmwarePackage pkg(bytes.Bytes());
    EXPECT_EQ(pkg.Record().EditionLetter, 'Q');
    EXPECT_EQ(pkg.Record().ForceFlag, 1);
    EXPECT_EQ(pkg.Record().ImageMode, package::kImageModeRaw);
    EXPECT_EQ(pkg.Targets().ModelLetter, 'U');
    EXPECT_EQ(pkg.Targets().VersionNumber, 30);
    EXPECT_EQ(pkg.FramedPayloadLength(), 65536u);
    EXPECT_EQ(pkg.FramedIdentity().bytes, testing_support::kOtherIdentity);
    // Slices point into the package itself: nothing is copied.
    EXPECT_EQ(pkg.RawImage(0, 1)->data(), bytes.Bytes().data() + package::kRawSlotOffset);
}

// The raw slot holds 0x200000 bytes: a 0x8000 slice at 0x1F8000 ends exactly there and one byte
// later overruns. Offset 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits, and it is still refused.
TEST(FirmwarePackageTest, SlicesStayInsideTheirSlots) {
    testing_support::TestPackage bytes;
    const package::FirmwarePackage pkg(bytes.Bytes());
    EXPECT_TRUE(pkg.RawImage(0x200000 - 0x8000, 0x8000).has_value());
    EXPECT_FALSE(pkg.RawImage(0x200000 - 0x8000 + 1, 0x8000).has_value());
    EXPECT_FALSE(pkg.RawImage(0xFFFFFFFF, 2).has_value());
    // The framed slot ends at 0x100000: an empty slice there is accepted, while 0xF8000 + 0x8001 =
    // 0x100001 is not.
    EXPECT_TRUE(pkg.FramedImage(0x100000, 0).has_value());
    EXPECT_FALSE(pkg.FramedImage(0xF8000, 0x8001).has_value());
}

// RawIdentity checks a 0x400-byte span from its offset: 0x1FFC00 + 0x400 reaches the slot's end,
// one byte further does not fit, and neither does an offset of 0xFFFFFF.
TEST(FirmwarePackageTest, TheRawIdentityMustLieInsideTheRawSlot) {
    testing_support::TestPackage bytes;
    const std::uint32_t lastInside = 0x200000 - 0x400;  // identity ends at the slot's last byte
    bytes.SetRawIdentity(lastInside, testing_support::kImageIdentity);
    const package::FirmwarePackage pkg(bytes.Bytes());
    ASSERT_TRUE(pkg.RawIdentity(lastInside).has_value());
    EXPECT_TRUE(pkg.RawIdentity(lastInside)->IsValid());
    EXPECT_FALSE(pkg.RawIdentity(lastInside + 1).has_value());
    EXPECT_FALSE(pkg.RawIdentity(0xFFFFFF).has_value());
}

// Fields go out least significant byte first, so ImageStart 0x01020304 puts 0x04 in byte 12 and
// 0x01 in byte 15. The version's characters end before the zero in byte 5, and the fixed text runs
// from byte 38 to the end.
TEST(VersionRecordTest, RoundTripsEveryFieldLittleEndian) {
    package::VersionRecord r = package::DeliveredRecord();
    r.TargetVersion = {'H', 'C', '0', '7'};
    r.ImageStart = 0x01020304;
    r.ImageSize = 0x100000;
    r.ChunkSize = 0x8000;
    r.FlashSize = 0x200000;
    r.ClickCount = 5;
    r.ImageMode = 2;
    r.SignatureMatchCount = 14;
    const auto bytes = r.Serialize();
    EXPECT_EQ(bytes[12], 0x04);
    EXPECT_EQ(bytes[15], 0x01);
    EXPECT_EQ(bytes[5], 0);  // the version's terminating zero
    EXPECT_EQ(std::string(bytes.begin() + 38, bytes.end()), "ORB F/W File  ");
    const auto back = package::VersionRecord::Parse(bytes);
    EXPECT_EQ(back.Serialize(), bytes);
    EXPECT_EQ(back.ImageStart, 0x01020304u);
}

struct IdentityCase {
    testing_support::Identity bytes;
    bool valid;
};

class OemIdentityTest : public ::testing::TestWithParam<IdentityCase> {};

// Bytes 0+1, 2+3 and 4+5 must each sum to 255: 0x80+0x7F passes, while 0x4B+0xB5 = 0x100 fails, as
// do all zeros.
TEST_P(OemIdentityTest, ValidWhenEachPairAddsUpToExactly255) {
    EXPECT_EQ(package::OemIdentity{GetParam().bytes}.IsValid(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Pairs, OemIdentityTest,
                         ::testing::Values(IdentityCase{testing_support::kImageIdentity, true},
                                           IdentityCase{{0x00, 0xFF, 0xFF, 0x00, 0x80, 0x7F}, true},
                                           IdentityCase{{0x4D, 0xB2, 0x52, 0xAD, 0x4B, 0xB5}, false},
                                           IdentityCase{{0x4D, 0xB3, 0x52, 0xAD, 0x4B, 0xB4}, false},
                                           IdentityCase{testing_support::kBlankIdentity, false},
                                           IdentityCase{{0, 0, 0, 0, 0, 0}, false}));

// SameValuesAs looks only at bytes 0, 2 and 4: b matches a though its other bytes are zero, and c
// differs at byte 2.
TEST(OemIdentityTest, OnlyTheValuesAreCompared) {
    const package::OemIdentity a{{0x10, 0xEF, 0x20, 0xDF, 0x30, 0xCF}};
    const package::OemIdentity b{{0x10, 0x00, 0x20, 0x00, 0x30, 0x00}};
    const package::OemIdentity c{{0x10, 0xEF, 0x21, 0xDE, 0x30, 0xCF}};
    EXPECT_TRUE(a.SameValuesAs(b));
    EXPECT_FALSE(a.SameValuesAs(c));
}

}  // namespace
