// What the user is told when drives exist but cannot be reached.
#include <gtest/gtest.h>

#include <sstream>

#include "FakeSystem.h"
#include "SgAspi.h"

namespace sgaspi {
namespace {

using testing::FakeSystem;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The first drive fails to open with EACCES and its node belongs to group cdrom, while the second
// opens normally. The layer is entered three times: support info, a device-type request, then
// support info again. This lets the single-occurrence check show that the complaint about sg0 is
// written once, not once per call.
TEST(AccessProblems, PermissionDeniedNamesTheFileTheGroupAndTheWayOut) {
    FakeSystem system;
    system.AddSgDevice("sg0", "1:0:0:0", 5);
    system.AddSgDevice("sg1", "2:0:0:0", 5);
    system.openErrors["/dev/sg0"] = EACCES;
    system.groups["/dev/sg0"] = "cdrom";
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);

    layer.GetASPI32SupportInfo();
    aspi::SRB_GDEVBlock request{};
    request.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
    layer.SendASPI32Command(&request);
    layer.GetASPI32SupportInfo();

    const std::string text = diagnostics.str();
    // The text "/dev/sg0 (" is the start of the device's description, so exactly one described
    // mention of sg0 is expected.
    EXPECT_EQ(Count(text, "/dev/sg0 ("), 1u) << text;
    EXPECT_NE(text.find("permission denied"), std::string::npos) << text;
    EXPECT_NE(text.find("read-write"), std::string::npos) << text;
    EXPECT_NE(text.find("'cdrom'"), std::string::npos) << text;
    EXPECT_NE(text.find("root"), std::string::npos) << text;
    // sg1 opened without trouble, so nothing may be said about it.
    EXPECT_EQ(text.find("/dev/sg1"), std::string::npos) << text;

    // The drive that cannot be opened is not offered; the other one is, and adapters keep
    // their numbers.
    EXPECT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 2u);
    // The request was sent with SRB_HaId 0 from its zeroed initialisation. Host 1 became adapter
    // 0, and its only drive could not be opened, so the status is SS_NO_DEVICE. Adapter 1 is host
    // 2, whose drive at target 0, LUN 0 answers.
    EXPECT_EQ(request.SRB_Status, aspi::SS_NO_DEVICE);
    request.SRB_HaId = 1;
    EXPECT_EQ(layer.SendASPI32Command(&request), aspi::SS_COMP);
}

// Each case gets a fresh system, stream and layer, so words written for one error cannot satisfy
// the check for the next. EROFS is expected to come out as the system's own error text, while the
// other errors have the layer's wording.
TEST(AccessProblems, EachOpenFailureHasItsOwnWords) {
    struct Case {
        int error;
        const char* words;
    };
    const Case cases[] = {
        {EPERM, "permission denied"},
        {ENOENT, "does not exist"},
        {EBUSY, "another program"},
        {ENXIO, "gone away"},
        {EROFS, "Read-only file system"},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        system.AddSgDevice("sg2", "0:0:0:0", 5);
        system.openErrors["/dev/sg2"] = c.error;
        std::ostringstream diagnostics;
        SgAspi layer(system, diagnostics);
        // The drive that cannot be opened still leaves its host counted as one adapter, and the
        // call completes with SS_COMP.
        EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(1, aspi::SS_COMP));
        EXPECT_NE(diagnostics.str().find(c.words), std::string::npos) << diagnostics.str();
        EXPECT_NE(diagnostics.str().find("/dev/sg2"), std::string::npos) << diagnostics.str();
    }
}

// This is the same EACCES as the first test, but with no entry in system.groups, so the advice
// cannot name a group. It must still mention read-write access and root.
TEST(AccessProblems, WithoutAGroupNameTheAdviceStillSaysWhatToDo) {
    FakeSystem system;
    system.AddSgDevice("sg0", "1:0:0:0", 5);
    system.openErrors["/dev/sg0"] = EACCES;
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);
    layer.GetASPI32SupportInfo();
    EXPECT_NE(diagnostics.str().find("read-write access"), std::string::npos) << diagnostics.str();
    EXPECT_NE(diagnostics.str().find("root"), std::string::npos) << diagnostics.str();
}

// sg0 is device type 0 with product "DISK", so its EACCES must stay silent. sg1 opens, so the
// stream is expected to stay completely empty.
TEST(AccessProblems, DisksThatBelongToRootAreNotComplainedAbout) {
    FakeSystem system;
    system.AddSgDevice("sg0", "0:0:0:0", 0, "DISK");
    system.AddSgDevice("sg1", "1:0:0:0", 5);
    system.openErrors["/dev/sg0"] = EACCES;
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);
    layer.GetASPI32SupportInfo();
    EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
}

// There is no scsi_generic class, but the block list holds sr drives. Over two calls the modprobe
// hint appears once, and the sr names come out sorted, sr0 before sr1, although blockNames lists
// sr1 first.
TEST(AccessProblems, MissingSgModuleWithCdDrivesSuggestsLoadingIt) {
    FakeSystem system;  // no /sys/class/scsi_generic at all
    system.blockNames = {"sda", "sr1", "sr0", "loop0"};
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);

    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(0, aspi::SS_COMP));
    layer.GetASPI32SupportInfo();

    const std::string text = diagnostics.str();
    EXPECT_EQ(Count(text, "modprobe sg"), 1u) << text;
    EXPECT_NE(text.find("sr0, sr1"), std::string::npos) << text;
}

// Without the sg class and without any sr block device there is nothing to advise: there are zero
// adapters and no diagnostics.
TEST(AccessProblems, NoDrivesAtAllIsNotAProblemToReport) {
    FakeSystem system;
    system.blockNames = {"sda", "nvme0n1"};
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);
    EXPECT_EQ(layer.GetASPI32SupportInfo(), aspi::PackSupportInfo(0, aspi::SS_COMP));
    EXPECT_TRUE(diagnostics.str().empty()) << diagnostics.str();
}

}  // namespace
}  // namespace sgaspi
