// Sense data handed back in fixed format, whatever format the device used.
#include <gtest/gtest.h>

#include <vector>

#include "SenseData.h"

namespace aspi_common {
namespace {

// One conversion: a label, the sense bytes as the device gave them, and the 18-byte fixed form
// expected back.
struct Case {
    const char* what;
    std::vector<std::uint8_t> sense;
    // Compared as a whole with ==; {} is the all-zero fixed sense expected for empty input.
    FixedSense expected;
};

class ToFixed : public ::testing::TestWithParam<Case> {};

// The label is streamed so a failing case names itself.
TEST_P(ToFixed, Converts) {
    const Case& c = GetParam();
    EXPECT_EQ(ToFixedSense(c.sense), c.expected) << c.what;
}

// Fixed-format input is copied, zero-padded or cut to 18 bytes; descriptor input 0x72 or 0x73
// becomes 0x70 or 0x71, with the key moved from byte 1 to byte 2, ASC and ASCQ from bytes 2 and 3
// to bytes 12 and 13, and additional length 0x0A. An information value that fits four bytes lands
// in bytes 3 to 6 and sets the top bit of byte 0 (0x72 becomes 0xF0); sense-key-specific bytes go
// to 15 to 17; the stream descriptor's 0x80 is ORed into byte 2. A descriptor that runs past the
// data is dropped, but the header is still converted.
INSTANTIATE_TEST_SUITE_P(
    SenseData, ToFixed,
    ::testing::Values(
        Case{"no sense at all", {}, {}},
        Case{"fixed, taken as it is",
             {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0},
             {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0x00, 0, 0, 0, 0}},
        Case{"fixed and short, zero-padded",
             {0xF0, 0, 0x02, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0x04, 0x01},
             {0xF0, 0, 0x02, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0x04, 0x01, 0, 0, 0, 0}},
        Case{"fixed and long, cut at 18",
             {0x71, 0, 0x03, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0x0C, 0x00, 0, 0, 0, 0, 0xAA, 0xBB},
             {0x71, 0, 0x03, 0, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0x0C, 0x00, 0, 0, 0, 0}},
        Case{"descriptor, no descriptors",
             {0x72, 0x02, 0x3A, 0x00, 0, 0, 0, 0},
             {0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0}},
        Case{"descriptor, deferred",
             {0x73, 0x04, 0x44, 0x00, 0, 0, 0, 0},
             {0x71, 0, 0x04, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x44, 0x00, 0, 0, 0, 0}},
        Case{"descriptor with information and sense-key-specific descriptors",
             {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 20,
              0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78,  // information
              0x02, 0x06, 0, 0, 0xC0, 0x00, 0x02, 0},                    // field pointer: CDB byte 2
             {0xF0, 0, 0x05, 0x12, 0x34, 0x56, 0x78, 0x0A, 0, 0, 0, 0, 0x24, 0x00, 0, 0xC0, 0x00, 0x02}},
        Case{"descriptor whose information does not fit four bytes",
             {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 12,
              0x00, 0x0A, 0x80, 0, 0, 0, 0, 0x01, 0, 0, 0, 0},
             {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0}},
        Case{"descriptor with a stream-commands descriptor",
             {0x72, 0x00, 0x00, 0x01, 0, 0, 0, 4, 0x04, 0x02, 0, 0x80},
             {0x70, 0, 0x80, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0}},
        Case{"descriptor whose length runs past the data: the header still counts",
             {0x72, 0x06, 0x29, 0x00, 0, 0, 0, 40, 0x02, 0x06, 0, 0},
             {0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x29, 0x00, 0, 0, 0, 0}},
        Case{"descriptor cut after the key",
             {0x72, 0x06},
             {0x70, 0, 0x06, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));

}  // namespace
}  // namespace aspi_common
