// The zero scans over the slots: whether all bytes are zero, and the length up to the last
// non-zero one. They step through the bytes in blocks and pieces from the end, so the cases put
// non-zero bytes on both sides of each step's boundary and in a short block at the front.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "package/PackageLayout.h"
#include "package/ZeroBytes.h"

namespace {

struct ZeroCase {
    std::string name;
    std::size_t size;
    std::vector<std::size_t> nonZeroAt;  // bytes set to a non-zero value
    std::uint8_t value = 0x01;
};

void PrintTo(const ZeroCase& c, std::ostream* os) { *os << c.name; }

class ZeroBytes : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroBytes, FindsTheLastNonZeroByte) {
    const ZeroCase& c = GetParam();
    std::vector<std::uint8_t> bytes(c.size, 0);
    for (const std::size_t at : c.nonZeroAt) bytes[at] = c.value;
    const std::size_t used = c.nonZeroAt.empty() ? 0 : *std::max_element(c.nonZeroAt.begin(), c.nonZeroAt.end()) + 1;

    EXPECT_EQ(package::UsedLength(bytes), used);
    EXPECT_EQ(package::AllZero(bytes), c.nonZeroAt.empty());
}

constexpr std::size_t kSlot = package::kRawSlotSize;

INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroBytes,
    ::testing::Values(ZeroCase{"Empty", 0, {}}, ZeroCase{"OneZero", 1, {}}, ZeroCase{"OneByte", 1, {0}},
                      ZeroCase{"HighBitOnly", 3, {1}, 0x80}, ZeroCase{"LastOfPiece", 64, {63}},
                      ZeroCase{"FirstOfLastPiece", 128, {64}}, ZeroCase{"LastBeforeLastPiece", 128, {63}},
                      ZeroCase{"FirstOfLastBlock", 8192, {4096}}, ZeroCase{"LastBeforeLastBlock", 8192, {4095}},
                      ZeroCase{"AloneInShortFrontBlock", 4097, {0}}, ZeroCase{"SecondOfShortFrontBlock", 4098, {1}},
                      ZeroCase{"ShortFrontPiece", 4096 + 65, {0}}, ZeroCase{"ZeroOddSize", 4096 * 3 + 17, {}},
                      ZeroCase{"SeveralTheLastCounts", 10000, {3, 5000, 9001}},
                      ZeroCase{"EmptySlot", kSlot, {}}, ZeroCase{"SlotFirstByte", kSlot, {0}},
                      ZeroCase{"SlotLastByte", kSlot, {kSlot - 1}}, ZeroCase{"SlotImageHead", kSlot, {0, 0x2FFF}},
                      ZeroCase{"SlotMiddle", kSlot, {kSlot / 2 + 33}}),
    [](const auto& info) { return info.param.name; });

// A scan reads only its own span: the bytes next to it do not count.
TEST(ZeroBytesSpan, IgnoresBytesOutsideTheSpan) {
    std::vector<std::uint8_t> bytes(3 * 4096 + 10, 0);
    bytes.front() = 1;
    bytes.back() = 1;
    const auto inner = std::span<const std::uint8_t>(bytes).subspan(1, bytes.size() - 2);
    EXPECT_TRUE(package::AllZero(inner));
    EXPECT_EQ(package::UsedLength(inner), 0u);
    bytes[bytes.size() - 2] = 7;
    EXPECT_FALSE(package::AllZero(inner));
    EXPECT_EQ(package::UsedLength(inner), inner.size());
}

}  // namespace
