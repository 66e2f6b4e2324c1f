// Every occurrence of a byte string in a file's bytes, as the locator counts the package marker:
// overlapping ones, ones at either end, and none past the end or cut short by it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "release/PackageLocator.h"

namespace {

struct SearchCase {
    std::string name;
    std::string bytes;
    std::string needle;
    std::vector<std::size_t> offsets;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class FindAll : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FindAll, FindsEveryOccurrence) {
    const SearchCase& c = GetParam();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(release::FindAll(bytes, c.needle), c.offsets);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, FindAll,
    ::testing::Values(SearchCase{"None", "[[-->[[[->", "[[[-->", {}},
                      SearchCase{"WholeInput", "[[[-->", "[[[-->", {0}},
                      SearchCase{"AtBothEnds", "[[[-->..[[[-->", "[[[-->", {0, 8}},
                      SearchCase{"CutShortAtTheEnd", "..[[[--", "[[[-->", {}},
                      SearchCase{"AfterARunOfItsFirstByte", "[[[[[-->", "[[[-->", {2}},
                      SearchCase{"Overlapping", "ababab", "abab", {0, 2}},
                      SearchCase{"EveryByte", "aaaa", "aa", {0, 1, 2}},
                      SearchCase{"NeedleLongerThanBytes", "[[[", "[[[-->", {}},
                      SearchCase{"NoBytes", "", "[[[-->", {}},
                      SearchCase{"EmptyNeedle", "abc", "", {}},
                      SearchCase{"HighBitBytes", "\x7f\x01\xff\x01\xff\x01"s, "\xff\x01"s, {2, 4}},
                      SearchCase{"ZerosInside", "\0a\0\0a\0"s, "a\0"s, {1, 4}}),
    [](const auto& info) { return info.param.name; });

// The marker far into a file of megabytes, as in a program: found once, at its place.
TEST(FindAllInAProgram, FindsTheMarkerBehindMegabytesOfZeros) {
    std::vector<std::uint8_t> file(5 * 1024 * 1024 + 3, 0);
    const std::string marker = "[[[-->";
    const std::size_t at = file.size() - marker.size() - 1;
    std::copy(marker.begin(), marker.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    file[100] = '[';
    EXPECT_EQ(release::FindAll(file, marker), std::vector<std::size_t>{at});
}

}  // namespace
