// Finding the sg devices and numbering hosts as adapters, as the program's scan sees them.
#include <gtest/gtest.h>

#include <sstream>

#include "DeviceDiscovery.h"
#include "FakeSystem.h"
#include "SgAspi.h"

namespace sgaspi {
namespace {

using testing::FakeSystem;

// Zeroed SC_GET_DEV_TYPE request. Fields not set here, including SRB_Status, start at 0.
aspi::SRB_GDEVBlock DeviceTypeRequest(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
    aspi::SRB_GDEVBlock request{};
    request.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
    request.SRB_HaId = adapter;
    request.SRB_Target = target;
    request.SRB_Lun = lun;
    return request;
}

// Zeroed SC_HA_INQUIRY request for one adapter.
aspi::SRB_HAInquiry AdapterInquiry(std::uint8_t adapter) {
    aspi::SRB_HAInquiry request{};
    request.SRB_Cmd = aspi::SC_HA_INQUIRY;
    request.SRB_HaId = adapter;
    return request;
}

// Hosts 2 and 5 carry devices: a drive at 2:0:0:0, a second LUN behind it, a drive and a disk
// on host 5, listed out of order as readdir may list them.
class TwoHosts : public ::testing::Test {
protected:
    // The devices are added in neither name nor address order. sg3 is a disk at 5:0:1:0, and sg1
    // is LUN 1 behind 2:0:0:0.
    TwoHosts() {
        system.AddSgDevice("sg3", "5:0:1:0", 0, "DISK");
        system.AddSgDevice("sg1", "2:0:0:1", 5);
        system.AddSgDevice("sg0", "2:0:0:0", 5);
        system.AddSgDevice("sg2", "5:0:0:0", 5);
    }
    FakeSystem system;
    std::ostringstream diagnostics;
    SgAspi layer{system, diagnostics};
};

TEST_F(TwoHosts, HostsBecomeAdaptersInAscendingOrder) {
    // Hosts 2 and 5 become exactly two adapters. The inquiries below show adapter 0 is host 2 and
    // adapter 1 is host 5, ordered by host number rather than by the order the devices were added.
    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(2, aspi::SS_COMP));

    auto first = AdapterInquiry(0);
    auto second = AdapterInquiry(1);
    ASSERT_EQ(layer.SendASPI32Command(&first), aspi::SS_COMP);
    ASSERT_EQ(layer.SendASPI32Command(&second), aspi::SS_COMP);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.HA_Identifier)), "Linux host 2");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.HA_Identifier)), "Linux host 5");
    EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
}

TEST_F(TwoHosts, DeviceTypesByAdapterTargetAndLun) {
    struct Case {
        std::uint8_t adapter, target, lun;
        std::uint8_t status;
        std::uint8_t type;
    };
    const Case cases[] = {
        {0, 0, 0, aspi::SS_COMP, aspi::DTYPE_CDROM},  // 2:0:0:0
        {1, 0, 0, aspi::SS_COMP, aspi::DTYPE_CDROM},  // 5:0:0:0
        {1, 1, 0, aspi::SS_COMP, 0x00},               // the disk keeps its own type
        {0, 0, 1, aspi::SS_NO_DEVICE, 0},             // LUN 1 is never answered
        {0, 1, 0, aspi::SS_NO_DEVICE, 0},
        {1, 7, 0, aspi::SS_NO_DEVICE, 0},
        {2, 0, 0, aspi::SS_INVALID_HA, 0},
    };
    // Both the returned code and SRB_Status must match the expected status. The device type is
    // checked only when the request completed.
    for (const auto& c : cases) {
        auto request = DeviceTypeRequest(c.adapter, c.target, c.lun);
        EXPECT_EQ(layer.SendASPI32Command(&request), c.status) << int(c.adapter) << ":" << int(c.target) << ":" << int(c.lun);
        EXPECT_EQ(request.SRB_Status, c.status);
        if (c.status == aspi::SS_COMP) {
            EXPECT_EQ(request.SRB_DeviceType, c.type);
        }
    }
}

// Enumeration is lazy: nothing is listed or opened before the first call. After three calls the
// folder has been read once.
TEST_F(TwoHosts, EnumeratesOnceOnTheFirstCallAndOpensReadWrite) {
    EXPECT_EQ(system.readDirectoryCalls, 0);
    EXPECT_EQ(system.openCalls, 0);

    auto request = DeviceTypeRequest(0, 0, 0);
    layer.SendASPI32Command(&request);
    layer.GetASPI32SupportInfo();
    layer.SendASPI32Command(&request);

    EXPECT_EQ(system.readDirectoryCalls, 1);
    EXPECT_EQ(system.openCalls, 3);  // the three LUN 0 devices, once each
    EXPECT_EQ(system.openFlags.count("/dev/sg1"), 0u);
    // Each device is opened read-write and non-blocking, and asks for a 65536-byte reserved
    // buffer.
    EXPECT_EQ(system.openFlags.at("/dev/sg0") & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(system.openFlags.at("/dev/sg0") & O_NONBLOCK);
    EXPECT_EQ(system.requestedReserve.at("/dev/sg0"), 65536);
}

// The fixture's own layer is never called, so every close counted here comes from shortLived. The
// three closes match the three LUN 0 devices it opened.
TEST_F(TwoHosts, ClosesItsDevicesWhenDestroyed) {
    {
        SgAspi shortLived(system, diagnostics);
        shortLived.GetASPI32SupportInfo();
    }
    EXPECT_EQ(system.closedFds.size(), 3u);
}

// Host 2 has a drive at target 3 and host 6 a drive at target 0, mapped to adapters 0 and 1. Both
// adapters are expected to report 4 in HA_Unique[3], which covers target 3. HA_Count is 2 and
// HA_SCSI_ID is 7 on each.
TEST(AdapterInquiry, ReportsOneTargetCountThatReachesEveryDevice) {
    // The program keeps the count of the last adapter that answers; adapter 1 alone would say
    // 1 and hide 2:0:3:0.
    FakeSystem system;
    system.AddSgDevice("sg0", "2:0:3:0", 5);
    system.AddSgDevice("sg1", "6:0:0:0", 5);
    // Only sg1 is granted a smaller reserve, 32768, and that is the length adapter 1 reports as
    // its longest transfer.
    system.reservedGrant["/dev/sg1"] = 32768;
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);

    for (std::uint8_t adapter = 0; adapter < 2; ++adapter) {
        auto request = AdapterInquiry(adapter);
        ASSERT_EQ(layer.SendASPI32Command(&request), aspi::SS_COMP);
        EXPECT_EQ(request.HA_Count, 2);
        EXPECT_EQ(request.HA_SCSI_ID, 7);
        EXPECT_EQ(request.HA_Unique[3], 4) << "adapter " << int(adapter);
        EXPECT_STRNE(reinterpret_cast<const char*>(request.HA_ManagerId), "");
    }
    auto second = AdapterInquiry(1);
    layer.SendASPI32Command(&second);
    // HA_Unique[4..7] are read as a little-endian 32-bit value. The top byte is cast before the
    // shift by 24, so it does not shift into the sign bit of an int.
    const std::uint32_t longest = second.HA_Unique[4] | second.HA_Unique[5] << 8 | second.HA_Unique[6] << 16 |
                                  static_cast<std::uint32_t>(second.HA_Unique[7]) << 24;
    EXPECT_EQ(longest, 32768u);

    auto invalid = AdapterInquiry(2);
    EXPECT_EQ(layer.SendASPI32Command(&invalid), aspi::SS_INVALID_HA);
    EXPECT_EQ(invalid.SRB_Status, aspi::SS_INVALID_HA);
}

// The class folder exists but is empty: zero adapters, adapter 0 invalid, and no diagnostics.
TEST(AdapterInquiry, NoSgDevicesMeansNoAdapters) {
    FakeSystem system;
    system.hasScsiGenericClass = true;
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);

    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(0, aspi::SS_COMP));
    auto request = AdapterInquiry(0);
    EXPECT_EQ(layer.SendASPI32Command(&request), aspi::SS_INVALID_HA);
    EXPECT_TRUE(diagnostics.str().empty());
}

// A device on channel 1 and a target id of 300 cannot be expressed in the ASPI adapter/target/LUN
// bytes, so only 0:0:2:0 remains and the adapter count is 1.
TEST(Discovery, DevicesThatAspiCannotAddressAreLeftOut) {
    FakeSystem system;
    system.AddSgDevice("sg0", "0:1:0:0", 5);    // channel 1
    system.AddSgDevice("sg1", "0:0:300:0", 5);  // target id beyond one byte
    system.AddSgDevice("sg2", "0:0:2:0", 5);
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);

    EXPECT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 1u);
    auto reachable = DeviceTypeRequest(0, 2, 0);
    EXPECT_EQ(layer.SendASPI32Command(&reachable), aspi::SS_COMP);
    auto channelOne = DeviceTypeRequest(0, 0, 0);
    // Target 0 on adapter 0 is sg0, which is on channel 1, so it is not reachable.
    EXPECT_EQ(layer.SendASPI32Command(&channelOne), aspi::SS_NO_DEVICE);
    // The over-large target is named in the diagnostics and its node is never opened.
    EXPECT_NE(diagnostics.str().find("0:0:300:0"), std::string::npos) << diagnostics.str();
    EXPECT_EQ(system.openFlags.count("/dev/sg1"), 0u);
}

TEST(Discovery, ReadsAddressTypeAndIdentityFromSysfs) {
    FakeSystem system;
    system.AddSgDevice("sg4", "3:0:1:0", 5, "DVD-RW XY-100");
    // With the rev file erased, Describe leaves out the revision. In the claim tests, where rev is
    // present, "1.00" follows the product.
    system.files.erase("/sys/class/scsi_generic/sg4/device/rev");
    std::ostringstream diagnostics;

    const SgInventory inventory = DiscoverSgDevices(system, diagnostics);
    ASSERT_EQ(inventory.devices.size(), 1u);
    const SgDevice& device = inventory.devices[0];
    EXPECT_EQ(device.node, "/dev/sg4");
    EXPECT_EQ(device.address.host, 3u);
    EXPECT_EQ(device.address.target, 1u);
    EXPECT_EQ(device.type, 5);
    EXPECT_EQ(device.Describe(), "/dev/sg4 (MAVTEST DVD-RW XY-100 at SCSI 3:0:1:0)");
    // hosts lists the distinct host numbers of the kept devices.
    EXPECT_EQ(inventory.hosts, std::vector<unsigned>{3});
}

// The address is taken from the last path component of the device link. It must be four numeric
// fields separated by colons, and a trailing slash is accepted. Three or five fields, a letter, an
// empty field or an empty link all give no address.
TEST(Discovery, ParsesTheAddressFromTheDeviceLink) {
    struct Case {
        const char* link;
        bool valid;
        unsigned host = 0, channel = 0, target = 0, lun = 0;
    };
    const Case cases[] = {
        {"../../../2:0:0:0", true, 2, 0, 0, 0},
        {"../../devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:1/2:0:1:0", true, 2, 0, 1, 0},
        {"10:0:12:3/", true, 10, 0, 12, 3},
        {"../../../2:0:0", false},
        {"../../../2:0:0:0:0", false},
        {"../../../2:0:x:0", false},
        {"../../../2::0:0", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto address = ParseScsiAddress(c.link);
        ASSERT_EQ(address.has_value(), c.valid) << c.link;
        if (!address) continue;
        EXPECT_EQ(address->host, c.host) << c.link;
        EXPECT_EQ(address->channel, c.channel) << c.link;
        EXPECT_EQ(address->target, c.target) << c.link;
        EXPECT_EQ(address->lun, c.lun) << c.link;
    }
}

// With sg1's device link missing, only sg0 is kept, and the skipped device is named in the
// diagnostics.
TEST(Discovery, AnUnreadableDeviceLinkIsLeftOutAndSaid) {
    FakeSystem system;
    system.AddSgDevice("sg0", "1:0:0:0", 5);
    system.AddSgDevice("sg1", "1:0:1:0", 5);
    system.links.erase("/sys/class/scsi_generic/sg1/device");
    std::ostringstream diagnostics;

    const SgInventory inventory = DiscoverSgDevices(system, diagnostics);
    ASSERT_EQ(inventory.devices.size(), 1u);
    EXPECT_EQ(inventory.devices[0].name, "sg0");
    EXPECT_NE(diagnostics.str().find("sg1"), std::string::npos);
}

}  // namespace
}  // namespace sgaspi
