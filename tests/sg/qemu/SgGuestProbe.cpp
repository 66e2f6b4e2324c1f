// Runs inside a throw-away Linux guest whose scsi_debug module emulates a CD/DVD drive, and
// drives the real wnaspi32.so through real SG_IO the way the program does: support info,
// adapter inquiry, device scan, then commands. Prints one PASS or FAIL line per check.
//
//   sg_guest_probe LIBRARY no-sg-module   (sr_mod loaded, sg not)
//   sg_guest_probe LIBRARY drive          (sg loaded; removes the device at the end)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/AspiInterface.h"

namespace {

// Counts failed checks; each phase exits 0 only while this stays zero.
int failures = 0;

// Flushes at once so no output sits buffered when the process forks or a child calls _exit.
void Check(bool ok, const std::string& what, const std::string& detail = "") {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

struct Layer {
    aspi::GetASPI32SupportInfoFn supportInfo = nullptr;
    aspi::SendASPI32CommandFn send = nullptr;
};

// RTLD_NOW makes unresolved symbols fail here rather than on first use; a load failure prints a
// FAIL line, while a missing entry point only makes the result false.
bool Load(const char* path, Layer& layer) {
    void* library = dlopen(path, RTLD_NOW);
    if (library == nullptr) {
        Check(false, "load the library", dlerror());
        return false;
    }
    layer.supportInfo = reinterpret_cast<aspi::GetASPI32SupportInfoFn>(dlsym(library, aspi::kSupportInfoName));
    layer.send = reinterpret_cast<aspi::SendASPI32CommandFn>(dlsym(library, aspi::kSendCommandName));
    return layer.supportInfo != nullptr && layer.send != nullptr;
}

// The library reports on standard error; the checks read it back from this file.
const char* kStderrFile = "/tmp/wnaspi32-stderr.txt";

// Points descriptor 2 at the capture file and truncates it, so later reads see only what was
// written since this call.
void CaptureStderr() {
    const int fd = open(kStderrFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    close(fd);
}

// Reads the capture file as it stands while stderr still points at it, so it holds everything
// written since the last CaptureStderr.
std::string CapturedStderr() {
    std::ifstream file(kStderrFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// True only if opening, writing and flushing all succeeded; a value the kernel rejects fails the
// flush.
bool WriteSysfs(const std::string& path, const std::string& value) {
    std::ofstream file(path);
    file << value;
    file.flush();
    return static_cast<bool>(file);
}

struct Result {
    std::uint8_t status;
    aspi::SRB_ExecSCSICmd block;
};

// Shared by every command: INQUIRY's answer is read from it right after Exec, and WRITE BUFFER
// sends its first 512 bytes.
std::vector<std::uint8_t> buffer(65536);

// The block starts zeroed, so a CDB shorter than 12 bytes is padded with zeros; the CDB length is
// always 12 and the sense length 18, the size of fixed-format sense. The status is read back from
// the block rather than from send's return value.
Result Exec(const Layer& layer, std::uint8_t adapter, std::uint8_t target, std::vector<std::uint8_t> cdb,
            std::uint8_t flags, std::uint32_t length) {
    Result result{};
    auto& block = result.block;
    block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    block.SRB_HaId = adapter;
    block.SRB_Target = target;
    block.SRB_Flags = flags;
    block.SRB_BufLen = length;
    block.SRB_BufPointer = buffer.data();
    block.SRB_SenseLen = 18;
    block.SRB_CDBLen = 12;
    std::copy(cdb.begin(), cdb.end(), block.CDBByte);
    layer.send(&block);
    result.status = aspi::LoadStatus(&block);
    return result;
}

std::string SenseText(const aspi::SRB_ExecSCSICmd& block) {
    char text[64];
    std::snprintf(text, sizeof text, "status %02X hastat %02X targstat %02X sense %02X %X/%02X/%02X",
                  block.SRB_Status, block.SRB_HaStat, block.SRB_TargStat, block.SenseArea[0],
                  block.SenseArea[2] & 0x0F, block.SenseArea[12], block.SenseArea[13]);
    return text;
}

// Matches only fixed-format current sense (response code 0x70): key from the low nibble of byte 2,
// ASC from byte 12, ASCQ from byte 13; descriptor-format sense never matches.
bool SenseIs(const aspi::SRB_ExecSCSICmd& block, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    return block.SenseArea[0] == 0x70 && (block.SenseArea[2] & 0x0F) == key && block.SenseArea[12] == asc &&
           block.SenseArea[13] == ascq;
}

int NoSgModule(const char* path) {
    CaptureStderr();
    Layer layer;
    if (!Load(path, layer)) return 1;
    const std::uint32_t info = layer.supportInfo();
    Check(info == aspi::PackSupportInfo(0, aspi::SS_COMP), "no sg module: no adapters, status ready");
    const std::string text = CapturedStderr();
    Check(text.find("modprobe sg") != std::string::npos && text.find("sr0") != std::string::npos,
          "no sg module: the user is told to load it", text);
    return failures == 0 ? 0 : 1;
}

// A fresh process, no longer root, loads the library: /dev/sg0 is root's alone.
void UnprivilegedUser(const char* path) {
    // Forks so that dropping privileges cannot touch the parent, whose later checks still need
    // root.
    const pid_t child = fork();
    if (child == 0) {
        CaptureStderr();
        // Groups are dropped before the user, since once root is given up the groups could no
        // longer change; exit codes 3, 4 and 5 tell the parent which step failed.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
        Layer layer;
        if (!Load(path, layer)) _exit(4);
        const std::uint32_t info = layer.supportInfo();
        aspi::SRB_GDEVBlock device{};
        device.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
        const std::uint8_t status = static_cast<std::uint8_t>(layer.send(&device));
        const std::string text = CapturedStderr();
        const bool told = text.find("permission denied") != std::string::npos &&
                          text.find("/dev/sg0") != std::string::npos && text.find("root") != std::string::npos;
        std::printf("unprivileged: info %04X, device status %02X, stderr: %s", info, status, text.c_str());
        // Passes only when the low byte of the support info is 1, so the adapter is still listed,
        // the device lookup says no device, and stderr names the problem, the node and root.
        _exit((info & 0xFF) == 1 && status == aspi::SS_NO_DEVICE && told ? 0 : 5);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "an unprivileged user is told why the drive is out of reach",
          "child exit " + std::to_string(WEXITSTATUS(status)));
}

int Drive(const char* path) {
    // Runs before this process loads the library, so the child's dlopen is the first load in its
    // address space.
    UnprivilegedUser(path);

    // Truncates the capture again so the checks below read only what this process's library
    // writes, not the child's.
    CaptureStderr();
    Layer layer;
    if (!Load(path, layer)) return 1;
    const std::uint32_t info = layer.supportInfo();
    Check(info == aspi::PackSupportInfo(1, aspi::SS_COMP), "one adapter, status ready", std::to_string(info));

    aspi::SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
    const std::uint8_t inquiryStatus = static_cast<std::uint8_t>(layer.send(&inquiry));
    // Byte 3 of HA_Unique is the target count and bytes 4 to 7 the longest transfer,
    // little-endian: 00 F8 00 00 gives 0xF800.
    const std::uint32_t longest = inquiry.HA_Unique[4] | inquiry.HA_Unique[5] << 8 | inquiry.HA_Unique[6] << 16 |
                                  static_cast<std::uint32_t>(inquiry.HA_Unique[7]) << 24;
    Check(inquiryStatus == aspi::SS_COMP && inquiry.HA_Unique[3] >= 1, "adapter inquiry",
          "targets " + std::to_string(inquiry.HA_Unique[3]) + ", longest transfer " + std::to_string(longest));
    Check(longest >= 0xF800, "the device takes the program's largest chunk (0xF800 bytes)", std::to_string(longest));

    int cdTarget = -1;
    // If several targets report a CD/DVD device, the last one found wins.
    for (unsigned t = 0; t < inquiry.HA_Unique[3]; ++t) {
        aspi::SRB_GDEVBlock device{};
        device.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
        device.SRB_Target = static_cast<std::uint8_t>(t);
        if (layer.send(&device) == aspi::SS_COMP && device.SRB_DeviceType == aspi::DTYPE_CDROM) cdTarget = int(t);
    }
    Check(cdTarget == 0, "the scan finds the CD/DVD device at target 0");
    // Falls back to target 0 when the scan found nothing, so the command checks still run and
    // report their own failures.
    const auto target = static_cast<std::uint8_t>(cdTarget < 0 ? 0 : cdTarget);

    auto inq = Exec(layer, 0, target, {0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    // Bytes 8 to 31 of standard INQUIRY data are the vendor (8 bytes) and product (16 bytes)
    // fields, space-padded.
    const std::string identity(reinterpret_cast<const char*>(buffer.data() + 8), 24);
    Check(inq.status == aspi::SS_COMP && identity == "Linux   scsi_debug      ", "INQUIRY", "'" + identity + "'");

    // The first command after power-on may meet a unit attention.
    auto tur = Exec(layer, 0, target, {0x00}, 0, 0);
    // Up to three retries, four tries in all.
    for (int i = 0; i < 3 && tur.status != aspi::SS_COMP; ++i) tur = Exec(layer, 0, target, {0x00}, 0, 0);
    Check(tur.status == aspi::SS_COMP, "TEST UNIT READY", SenseText(tur.block));

    // scsi_debug does not implement opcode F3, so it must answer CHECK CONDITION (target status
    // 02) with sense key 5, ASC 20.
    auto vendor = Exec(layer, 0, target, {0xF3, 0x0E, 0x02}, aspi::SRB_DIR_IN, 84);
    Check(vendor.status == aspi::SS_ERR && vendor.block.SRB_TargStat == 0x02 && SenseIs(vendor.block, 5, 0x20, 0),
          "a vendor command the device does not know: CHECK CONDITION, ILLEGAL REQUEST", SenseText(vendor.block));

    // WRITE BUFFER, download microcode and save: the next TEST UNIT READY reports the change.
    std::fill(buffer.begin(), buffer.begin() + 512, 0xA5);
    // Bytes 6 to 8 carry the parameter list length big-endian: 00 02 00 is 512, the same as the
    // buffer length.
    auto download = Exec(layer, 0, target, {0x3B, 0x05, 0, 0, 0, 0, 0, 0x02, 0x00, 0}, aspi::SRB_DIR_OUT, 512);
    Check(download.status == aspi::SS_COMP, "WRITE BUFFER mode 5, 512 bytes out", SenseText(download.block));
    auto attention = Exec(layer, 0, target, {0x00}, 0, 0);
    Check(attention.status == aspi::SS_ERR && SenseIs(attention.block, 6, 0x3F, 0x16),
          "TEST UNIT READY after the download: UNIT ATTENTION, microcode changed without reset",
          SenseText(attention.block));
    auto ready = Exec(layer, 0, target, {0x00}, 0, 0);
    Check(ready.status == aspi::SS_COMP, "TEST UNIT READY again: GOOD", SenseText(ready.block));

    // The device switches to descriptor-format sense; the caller still gets fixed format.
    if (WriteSysfs("/sys/bus/pseudo/drivers/scsi_debug/dsense", "1")) {
        // The same unknown command as before, now answered in descriptor format by the device,
        // must still match the fixed-format check; dsense goes back to 0 afterwards.
        auto described = Exec(layer, 0, target, {0xF3, 0x0E, 0x02}, aspi::SRB_DIR_IN, 84);
        Check(described.status == aspi::SS_ERR && SenseIs(described.block, 5, 0x20, 0),
              "descriptor-format sense comes back in fixed format", SenseText(described.block));
        WriteSysfs("/sys/bus/pseudo/drivers/scsi_debug/dsense", "0");
    } else {
        Check(false, "switch scsi_debug to descriptor sense");
    }

    // One byte past the adapter's reported limit: the library must refuse it itself and say so on
    // stderr.
    auto tooLong = Exec(layer, 0, target, {0x3C, 0x02, 0, 0, 0, 0}, aspi::SRB_DIR_IN, longest + 1);
    Check(tooLong.status == aspi::SS_ERR && CapturedStderr().find("refused") != std::string::npos,
          "a transfer longer than the device takes is refused", SenseText(tooLong.block));

    // Deleting sg0 through sysfs takes the device away under the library, so the next command must
    // report no device.
    Check(WriteSysfs("/sys/class/scsi_generic/sg0/device/delete", "1"), "remove the device");
    auto gone = Exec(layer, 0, target, {0x12, 0, 0, 0, 36}, aspi::SRB_DIR_IN, 36);
    Check(gone.status == aspi::SS_NO_DEVICE, "a device that went away: no device", SenseText(gone.block));

    std::printf("library stderr:\n%s", CapturedStderr().c_str());
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY no-sg-module|drive\n", argv[0]);
        return 2;
    }
    const std::string phase = argv[2];
    if (phase == "no-sg-module") return NoSgModule(argv[1]);
    if (phase == "drive") return Drive(argv[1]);
    std::fprintf(stderr, "unknown phase %s\n", argv[2]);
    return 2;
}
