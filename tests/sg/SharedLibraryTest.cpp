// The built wnaspi32.so, loaded the way the program loads it: both entry points are there and
// answer on this machine, whatever drives it has.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "drive/AspiInterface.h"

namespace {

TEST(SharedLibrary, ExportsBothEntryPointsThatAnswer) {
    void* library = dlopen(SG_ASPI_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto getSupportInfo = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(dlsym(library, aspi::kSupportInfoName));
    auto sendCommand = reinterpret_cast<aspi::SendASPI32CommandFn>(dlsym(library, aspi::kSendCommandName));
    ASSERT_NE(getSupportInfo, nullptr);
    ASSERT_NE(sendCommand, nullptr);

    const std::uint32_t info = getSupportInfo();
    EXPECT_EQ(info >> 8 & 0xFF, aspi::SS_COMP);
    EXPECT_EQ(info >> 16, 0u);

    aspi::SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
    inquiry.SRB_HaId = 255;  // never an adapter: the count is a byte
    EXPECT_EQ(sendCommand(&inquiry), aspi::SS_INVALID_HA);
    EXPECT_EQ(inquiry.SRB_Status, aspi::SS_INVALID_HA);
    dlclose(library);
}

}  // namespace
