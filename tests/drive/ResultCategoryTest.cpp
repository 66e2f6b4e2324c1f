// The category of a command's end: the sense key splits CHECK CONDITION, in fixed and in
// descriptor format alike; the request's and the adapter's status split the ends without an
// answer of the drive.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "protocol/ResultCategory.h"

namespace {

using protocol::ResultCategory;

// Only the first four sense bytes are given, and the test zero-fills the rest of an 18-byte area.
struct CategoryCase {
    const char* name;
    std::uint8_t status;
    std::uint8_t adapterStatus;
    std::uint8_t targetStatus;
    std::array<std::uint8_t, 4> sense;  // the first bytes of the sense area
    ResultCategory expected;
};

void PrintTo(const CategoryCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint8_t kCheck = aspi::STATUS_CHKCOND;

// A fixed-format key is read from byte 2 and a descriptor-format key (0x72, 0x73) from byte 1.
// Medium and hardware errors share a category. An adapter command timeout outranks sense that is
// present, and an abort under the program's own bound also counts as a timeout.
const CategoryCase kCases[] = {
    {"Good", aspi::SS_COMP, 0, 0, {}, ResultCategory::Good},
    {"FixedNotReady", aspi::SS_ERR, 0, kCheck, {0x70, 0, 0x02, 0}, ResultCategory::NotReady},
    {"FixedMediumError", aspi::SS_ERR, 0, kCheck, {0x70, 0, 0x03, 0}, ResultCategory::MediumOrHardwareError},
    {"FixedHardwareError", aspi::SS_ERR, 0, kCheck, {0x70, 0, 0x04, 0}, ResultCategory::MediumOrHardwareError},
    {"FixedIllegalRequest", aspi::SS_ERR, 0, kCheck, {0x70, 0, 0x05, 0}, ResultCategory::IllegalRequest},
    // The flags in the high bits of byte 2 are not the key.
    {"FixedUnitAttentionWithFlags", aspi::SS_ERR, 0, kCheck, {0xF0, 0, 0xE6, 0}, ResultCategory::UnitAttention},
    {"FixedAbortedCommand", aspi::SS_ERR, 0, kCheck, {0x71, 0, 0x0B, 0}, ResultCategory::AbortedCommand},
    {"FixedRecoveredError", aspi::SS_ERR, 0, kCheck, {0x70, 0, 0x01, 0}, ResultCategory::OtherCheckCondition},
    {"DescriptorIllegalRequest", aspi::SS_ERR, 0, kCheck, {0x72, 0x05, 0x24, 0}, ResultCategory::IllegalRequest},
    {"DescriptorUnitAttention", aspi::SS_ERR, 0, kCheck, {0x73, 0x06, 0x29, 0}, ResultCategory::UnitAttention},
    {"CheckConditionWithoutSense", aspi::SS_ERR, 0, kCheck, {}, ResultCategory::TransportError},
    {"Busy", aspi::SS_ERR, 0, 0x08, {0x70, 0, 0x02, 0}, ResultCategory::TransportError},
    {"AdapterTimeout", aspi::SS_ERR, aspi::HASTAT_TIMEOUT, 0, {}, ResultCategory::Timeout},
    {"CommandTimeoutBesideSense", aspi::SS_ERR, aspi::HASTAT_COMMAND_TIMEOUT, kCheck, {0x70, 0, 0x05, 0},
     ResultCategory::Timeout},
    {"AbortedByTheProgramsBound", aspi::SS_ABORTED, 0, 0, {}, ResultCategory::Timeout},
    {"SelectionTimeout", aspi::SS_ERR, aspi::HASTAT_SEL_TO, 0, {}, ResultCategory::DeviceGone},
    {"NoDevice", aspi::SS_NO_DEVICE, 0, 0, {}, ResultCategory::DeviceGone},
    {"BusReset", aspi::SS_ERR, aspi::HASTAT_BUS_RESET, 0, {}, ResultCategory::TransportError},
    {"UnknownStatus", 0x05, 0, kCheck, {0x70, 0, 0x05, 0}, ResultCategory::TransportError},
};

class ResultCategoryTest : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(ResultCategoryTest, NamesHowTheCommandEnded) {
    const CategoryCase& c = GetParam();
    // Matches the 18-byte sense area. Sense bytes 4–17 are always zero, so each row depends only
    // on its first four bytes.
    std::array<std::uint8_t, 18> sense{};
    std::copy(c.sense.begin(), c.sense.end(), sense.begin());
    // The category comes from the request status, the adapter status, the target status and the
    // sense, and nothing else.
    EXPECT_EQ(protocol::CategoryOf(c.status, c.adapterStatus, c.targetStatus, sense), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ends, ResultCategoryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
