// A drive taken for the program alone while it is flashed: its own /dev/srN opened exclusively,
// the reason in words when that cannot be done, given back at the end, and taken again where
// the drive comes back after its restart.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <sstream>
#include <string>

#include "DriveClaim.h"
#include "FakeSystem.h"
#include "SgAspi.h"
#include "protocol/AspiDriveClaim.h"

namespace sgaspi {
namespace {

using testing::FakeSystem;

// These are the exact flags a claim is expected to use to open the drive's sr node.
constexpr int kExclusive = O_RDWR | O_NONBLOCK | O_EXCL;

// What a claim came to: the entry point's answer and the reason it wrote.
struct Answer {
    // code is ClaimDrive's return; reason is whatever C string the layer left in the caller's
    // buffer.
    std::uint32_t code = 0;
    std::string reason;
};

class Claiming : public ::testing::Test {
protected:
    // Two drives whose sr numbers run the other way round from their sg numbers, so that a
    // claim on the wrong device shows.
    Claiming() {
        system.AddSgDevice("sg0", "2:0:0:0", 5);
        system.AddSgDevice("sg1", "2:0:1:0", 5);
        system.AddBlockDevice("sg0", "sr1", "11:1");
        system.AddBlockDevice("sg1", "sr0", "11:0");
    }

    // The buffer is filled with 'x' first, so an untouched or unterminated buffer shows. A
    // successful claim is expected to leave "", which means the layer writes a terminator even on
    // success. The adapter is fixed at 0.
    Answer Claim(std::uint8_t target, std::uint32_t claim = aspi::kClaimTake) {
        std::array<char, 256> reason{};
        reason.fill('x');
        Answer answer;
        answer.code = layer.ClaimDrive(0, target, claim, reason.data(), static_cast<std::uint32_t>(reason.size()));
        answer.reason = reason.data();
        return answer;
    }

    FakeSystem system;
    std::ostringstream diagnostics;
    SgAspi layer{system, diagnostics};
};

// Target 1 is sg1, whose block device is sr0. The claim must open exactly that node with
// kExclusive. Releasing it closes sr0 while sg1 stays open.
TEST_F(Claiming, TakesTheDrivesOwnBlockDeviceExclusivelyAndGivesItBack) {
    const Answer taken = Claim(1);
    EXPECT_EQ(taken.code, aspi::kClaimDone);
    EXPECT_EQ(taken.reason, "");
    ASSERT_TRUE(system.openFlags.contains("/dev/sr0"));
    EXPECT_EQ(system.openFlags.at("/dev/sr0"), kExclusive);
    EXPECT_FALSE(system.openFlags.contains("/dev/sr1")) << "the other drive is left alone";
    EXPECT_TRUE(system.IsOpen("/dev/sr0"));

    EXPECT_EQ(Claim(1, aspi::kClaimRelease).code, aspi::kClaimDone);
    EXPECT_FALSE(system.IsOpen("/dev/sr0"));
    EXPECT_TRUE(system.IsOpen("/dev/sg1")) << "commands still reach the drive";
}

// Target 0 is sg0, with block device sr1. Two takes produce one open, counted over the fake's open
// nodes, and two releases produce one close.
TEST_F(Claiming, ATakenDriveIsNotOpenedTwiceAndGivingBackTwiceClosesOnce) {
    Claim(0);
    Claim(0);
    EXPECT_EQ(std::ranges::count(system.openNodes, std::string("/dev/sr1"), &std::map<int, std::string>::value_type::second),
              1);
    const auto closedBefore = system.closedFds.size();
    Claim(0, aspi::kClaimRelease);
    Claim(0, aspi::kClaimRelease);
    EXPECT_EQ(system.closedFds.size(), closedBefore + 1);
}

TEST_F(Claiming, GivingBackADriveNeverTakenClosesNothing) {
    // Support info enumerates first, so the closedFds baseline is taken after the sg opens.
    ASSERT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 1u);
    const auto closedBefore = system.closedFds.size();
    EXPECT_EQ(Claim(1, aspi::kClaimRelease).code, aspi::kClaimDone);
    EXPECT_EQ(system.closedFds.size(), closedBefore);
}

TEST_F(Claiming, TheLayerGivesBackWhatItHoldsWhenItEnds) {
    auto own = std::make_unique<SgAspi>(system, diagnostics);
    std::array<char, 64> reason{};
    ASSERT_EQ(own->ClaimDrive(0, 1, aspi::kClaimTake, reason.data(), 64), aspi::kClaimDone);
    ASSERT_TRUE(system.IsOpen("/dev/sr0"));
    // Destroying the layer closes the sr node it still holds.
    own.reset();
    EXPECT_FALSE(system.IsOpen("/dev/sr0"));
}

// mountInfo is the /proc-style mount table the fake serves; reason is the exact text the claim
// must write.
struct RefusalCase {
    const char* name;
    int error;
    const char* mountInfo;  // nullptr: no mount table
    const char* reason;
};

// A mount table line: id, parent, major:minor, root, mount point, options, an optional field,
// the separator, type, source, super options.
const RefusalCase kRefusals[] = {
    {"MountedByNumber", EBUSY,
     "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
     "95 22 11:0 / /media/disc ro,nosuid shared:50 - iso9660 /dev/sr0 ro\n",
     "mounted at /media/disc"},
    {"MountedBySourceUnderAnotherName", EBUSY, "95 22 0:0 / /mnt/cd ro - udf /dev/sr0 ro\n", "mounted at /mnt/cd"},
    {"MountPointWithASpace", EBUSY, "95 22 11:0 / /media/user/My\\040Disc ro - iso9660 /dev/sr0 ro\n",
     "mounted at /media/user/My Disc"},
    {"OtherEscapesInAMountPoint", EBUSY, "95 22 11:0 / /media/a\\011tab\\134b ro - iso9660 /dev/sr0 ro\n",
     "mounted at /media/a\ttab\\b"},
    {"MountedTwiceNamesTheFirst", EBUSY,
     "95 22 11:0 / /media/first ro - iso9660 /dev/sr0 ro\n"
     "96 22 11:0 / /media/second ro - iso9660 /dev/sr0 ro\n",
     "mounted at /media/first"},
    {"ALineThatIsNotAMountIsPassedOver", EBUSY,
     "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
     "garbage\n"
     "95 22 11:0 / /media/disc ro - iso9660 /dev/sr0 ro\n",
     "mounted at /media/disc"},
    {"EmptyMountTable", EBUSY, "", "in use by another program"},
    {"OtherDriveMounted", EBUSY, "95 22 11:1 / /media/other ro - iso9660 /dev/sr1 ro\n", "in use by another program"},
    {"NotMountedAtAll", EBUSY, "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", "in use by another program"},
    {"NoMountTable", EBUSY, nullptr, "in use by another program"},
    {"NoPermission", EACCES, nullptr, "permission denied on /dev/sr0"},
    {"OtherError", EIO, nullptr, "/dev/sr0 cannot be opened: Input/output error"},
};

class Refused : public Claiming, public ::testing::WithParamInterface<RefusalCase> {};

// Target 1 maps to sr0, whose block number is 11:0. The expected reasons show the rules at work. A
// mount line matches by that major:minor or by source /dev/sr0. Octal escapes such as \040 are
// decoded in the mount point. The first match wins and malformed lines are skipped. EBUSY without
// a match says "in use by another program", and other errors get their own wording.
TEST_P(Refused, NamesTheReasonAndHoldsNothing) {
    system.openErrors["/dev/sr0"] = GetParam().error;
    if (GetParam().mountInfo != nullptr) system.files[kMountInfo] = GetParam().mountInfo;
    const Answer answer = Claim(1);
    EXPECT_EQ(answer.code, aspi::kClaimRefused);
    EXPECT_EQ(answer.reason, GetParam().reason);
    EXPECT_FALSE(system.IsOpen("/dev/sr0"));
    // Not taken: giving it back closes nothing.
    const auto closedBefore = system.closedFds.size();
    // A refused claim holds nothing, so giving it back closes nothing.
    Claim(1, aspi::kClaimRelease);
    EXPECT_EQ(system.closedFds.size(), closedBefore);
}

INSTANTIATE_TEST_SUITE_P(Reasons, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// A size of 6 leaves room for five characters and the terminator, so "in use by another program"
// becomes "in us". The terminator lands at index 5, and index 6 must keep its 'x'. A null buffer
// with size 0 still gets the refusal code.
TEST_F(Claiming, AReasonIsCutToTheCallersBufferAndEndsThere) {
    system.openErrors["/dev/sr0"] = EBUSY;
    std::array<char, 8> reason{};
    reason.fill('x');
    EXPECT_EQ(layer.ClaimDrive(0, 1, aspi::kClaimTake, reason.data(), 6), aspi::kClaimRefused);
    EXPECT_EQ(std::string(reason.data()), "in us");
    EXPECT_EQ(reason[6], 'x') << "nothing past the size given";
    EXPECT_EQ(layer.ClaimDrive(0, 1, aspi::kClaimTake, nullptr, 0), aspi::kClaimRefused);
}

TEST_F(Claiming, ADriveTheLayerDoesNotHaveIsRefused) {
    // Target 7 has no device on adapter 0, so the claim is refused with a reason naming the
    // adapter and target.
    const Answer answer = Claim(7);
    EXPECT_EQ(answer.code, aspi::kClaimRefused);
    EXPECT_EQ(answer.reason, "there is no drive at adapter 0 target 7");
}

// Without a block folder there is nothing to open exclusively. The claim still reports kClaimDone,
// opens no /dev/sr node, and writes the full device description, revision included, to the
// diagnostics.
TEST(ClaimWithoutSr, NothingToTakeGoesOnAndSaysSo) {
    FakeSystem system;
    system.AddSgDevice("sg0", "2:0:0:0", 5);  // no sr driver: no block folder
    std::ostringstream diagnostics;
    SgAspi layer(system, diagnostics);
    std::array<char, 64> reason{};
    EXPECT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimTake, reason.data(), 64), aspi::kClaimDone);
    for (const auto& [path, flags] : system.openFlags) EXPECT_FALSE(path.starts_with("/dev/sr")) << path;
    EXPECT_NE(diagnostics.str().find("/dev/sg0 (MAVTEST DVD-RW TEST 1.00 at SCSI 2:0:0:0) has no block device"),
              std::string::npos)
        << diagnostics.str();
    EXPECT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimRelease, reason.data(), 64), aspi::kClaimDone);
}

// The drive restarts after its download and comes back as another host, sg node and sr node.
constexpr const char* kPort = "../../devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0";

// One drive on a USB port path kPort, with sg0 and sr0 (11:0).
class ClaimComingBack : public ::testing::Test {
protected:
    ClaimComingBack() {
        system.AddSgDevice("sg0", "0:0:0:0", 5, "DVD-RW TEST", kPort);
        system.AddBlockDevice("sg0", "sr0", "11:0");
    }

    // Unplugs the drive and brings it back as sg1 with sr1 while the layer waits.
    void Restart() {
        // From here, SG_IO to sg0 fails with ENODEV and sg0 is gone. On the fake's second sleep
        // the drive reappears as sg1 on host 1, with sr1, under the same kPort link. The command
        // sent to adapter 0, target 0 must then complete on /dev/sg1.
        system.sgIo = [](const std::string& node, sg_io_hdr_t&) { return node == "/dev/sg0" ? -ENODEV : 0; };
        system.RemoveSgDevice("sg0");
        system.onSleep = [&] {
            if (system.sleeps != 2) return;
            system.AddSgDevice("sg1", "1:0:0:0", 5, "DVD-RW TEST", kPort);
            system.AddBlockDevice("sg1", "sr1", "11:1");
        };
        // The command is a zeroed SC_EXEC_SCSI_CMD with a 12-byte CDB, sent to adapter 0, target
        // 0.
        aspi::SRB_ExecSCSICmd block{};
        block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
        block.SRB_SenseLen = 18;
        block.SRB_CDBLen = 12;
        ASSERT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);
        ASSERT_EQ(system.sentCommands.back().node, "/dev/sg1");
    }

    FakeSystem system;
    std::ostringstream diagnostics;
    SgAspi layer{system, diagnostics};
    std::array<char, 128> reason{};
};

// After the restart the old sr0 is closed and sr1 is open with the same exclusive flags. Releasing
// the claim closes sr1.
TEST_F(ClaimComingBack, AClaimedDriveIsTakenAgainAtItsNewNode) {
    ASSERT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimTake, reason.data(), 128), aspi::kClaimDone);
    Restart();
    EXPECT_FALSE(system.IsOpen("/dev/sr0"));
    ASSERT_TRUE(system.IsOpen("/dev/sr1"));
    EXPECT_EQ(system.openFlags.at("/dev/sr1"), kExclusive);

    EXPECT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimRelease, reason.data(), 128), aspi::kClaimDone);
    EXPECT_FALSE(system.IsOpen("/dev/sr1"));
}

// sg1 appears at the second sleep but sr1 only at the fifth. The layer must keep polling for the
// block device, take it, and not announce that the claim was lost.
TEST_F(ClaimComingBack, ABlockDeviceThatComesAfterTheSgDeviceIsWaitedForAndTaken) {
    ASSERT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimTake, reason.data(), 128), aspi::kClaimDone);
    system.sgIo = [](const std::string& node, sg_io_hdr_t&) { return node == "/dev/sg0" ? -ENODEV : 0; };
    system.RemoveSgDevice("sg0");
    system.onSleep = [&] {
        if (system.sleeps == 2) system.AddSgDevice("sg1", "1:0:0:0", 5, "DVD-RW TEST", kPort);
        if (system.sleeps == 5) system.AddBlockDevice("sg1", "sr1", "11:1");
    };
    aspi::SRB_ExecSCSICmd block{};
    block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    block.SRB_CDBLen = 12;
    ASSERT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);
    EXPECT_TRUE(system.IsOpen("/dev/sr1"));
    EXPECT_EQ(diagnostics.str().find("no longer taken"), std::string::npos) << diagnostics.str();
}

TEST_F(ClaimComingBack, ABlockDeviceThatNeverComesIsToldWithinItsBound) {
    ASSERT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimTake, reason.data(), 128), aspi::kClaimDone);
    system.sgIo = [](const std::string& node, sg_io_hdr_t&) { return node == "/dev/sg0" ? -ENODEV : 0; };
    system.RemoveSgDevice("sg0");
    // This records the fake clock at the moment sg1 appears.
    std::chrono::steady_clock::time_point back{};
    system.onSleep = [&] {
        if (system.sleeps != 2) return;
        system.AddSgDevice("sg1", "1:0:0:0", 5, "DVD-RW TEST", kPort);
        back = system.now;
    };
    aspi::SRB_ExecSCSICmd block{};
    block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    block.SRB_CDBLen = 12;
    ASSERT_EQ(layer.SendASPI32Command(&block), aspi::SS_COMP);
    // The wait for sr1 after sg1's return may last at most kBlockDeviceBound plus one
    // kComeBackPoll of fake time.
    EXPECT_LE(system.now - back, kBlockDeviceBound + kComeBackPoll);
    EXPECT_NE(diagnostics.str().find("came back without a block device, so it is no longer taken"), std::string::npos)
        << diagnostics.str();
}

TEST_F(ClaimComingBack, ADriveNotClaimedIsNotTakenWhenItComesBack) {
    // Support info enumerates without claiming, so after the restart sr1 is never opened.
    ASSERT_EQ(layer.GetASPI32SupportInfo() & 0xFF, 1u);
    Restart();
    EXPECT_FALSE(system.openFlags.contains("/dev/sr1"));
}

TEST_F(ClaimComingBack, ANewNodeThatIsHeldIsToldAndTheUpdateGoesOn) {
    ASSERT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimTake, reason.data(), 128), aspi::kClaimDone);
    // sr1 is busy when the drive comes back. Restart still asserts the command completed, and the
    // failure is only reported.
    system.openErrors["/dev/sr1"] = EBUSY;
    Restart();
    EXPECT_NE(diagnostics.str().find("/dev/sr1 could not be taken for the update alone again: in use by another program"),
              std::string::npos)
        << diagnostics.str();
    // Still the drive's claim: giving it back is fine, and a later claim tries again.
    EXPECT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimRelease, reason.data(), 128), aspi::kClaimDone);
    // The claim survives the failed retake: releasing succeeds, and once sr1 is free a new take
    // opens it.
    system.openErrors.erase("/dev/sr1");
    EXPECT_EQ(layer.ClaimDrive(0, 0, aspi::kClaimTake, reason.data(), 128), aspi::kClaimDone);
    EXPECT_TRUE(system.IsOpen("/dev/sr1"));
}

}  // namespace
}  // namespace sgaspi
