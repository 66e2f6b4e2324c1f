#include "drive/AspiTransport.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace drive {

namespace {
// The status poll: for a short while it only yields the processor, then it sleeps, from the
// first pause doubling up to the longest (a slow command answers at most that much later).
constexpr std::chrono::microseconds kYieldingTime{200};
constexpr std::chrono::microseconds kFirstPause{100};
constexpr std::chrono::microseconds kLongestPause{4000};

// The scan's work block: room for any of the small requests, zeroed before each one.
using WorkBlock = std::array<std::uint8_t, 256>;
static_assert(sizeof(aspi::SRB_HAInquiry) <= sizeof(WorkBlock));
}  // namespace

AspiTransport::AspiTransport(platform::Shell& shell, TransportOptions options)
    : shell_(shell), options_(std::move(options)) {}

bool AspiTransport::InitAspi() {
    if (!library_.Load(options_.libraryPath)) return false;
    layer_ = &library_;
    if (options_.showsLayerExplanations) library_.Explanations();
    return InitThroughLayer();
}

bool AspiTransport::InitAspi(AspiLayer& layer) {
    layer_ = &layer;
    return InitThroughLayer();
}

bool AspiTransport::InitThroughLayer() {
    const std::uint32_t info = layer_->GetASPI32SupportInfo();
    const auto adapterCount = static_cast<std::uint8_t>(info & 0xFF);
    const auto status = static_cast<std::uint8_t>(info >> 8 & 0xFF);
    if (adapterCount == 0 || status != aspi::SS_COMP) return false;
    if (!InquireHostAdapters(adapterCount)) return false;
    return ScanDevices(adapterCount);
}

bool AspiTransport::InquireHostAdapters(std::uint8_t adapterCount) {
    bool answered = false;
    WorkBlock block;
    for (unsigned a = 0; a < adapterCount; ++a) {
        block.fill(0);
        auto* inquiry = reinterpret_cast<aspi::SRB_HAInquiry*>(block.data());
        inquiry->SRB_Cmd = aspi::SC_HA_INQUIRY;
        inquiry->SRB_HaId = static_cast<std::uint8_t>(a);
        if (layer_->SendASPI32Command(inquiry) == aspi::SS_COMP) {
            const std::uint8_t targets = inquiry->HA_Unique[3];
            TargetsPerAdapter = targets == 0 ? 8 : targets;
            answered = true;
        }
    }
    return answered;
}

bool AspiTransport::ScanDevices(std::uint8_t adapterCount) {
    bool answered = false;
    WorkBlock block;
    for (unsigned a = 0; a < adapterCount; ++a) {
        for (unsigned t = 0; t < TargetsPerAdapter; ++t) {
            block.fill(0);
            auto* device = reinterpret_cast<aspi::SRB_GDEVBlock*>(block.data());
            device->SRB_Cmd = aspi::SC_GET_DEV_TYPE;
            device->SRB_HaId = static_cast<std::uint8_t>(a);
            device->SRB_Target = static_cast<std::uint8_t>(t);
            device->SRB_Lun = 0;
            if (layer_->SendASPI32Command(device) != aspi::SS_COMP) continue;
            answered = true;
            if (device->SRB_DeviceType != aspi::DTYPE_CDROM) continue;
            // The table holds eight drives; further CD/DVD devices are left out, and noted.
            if (DriveCount < kMaxDrives) {
                DriveTable[DriveCount] = a << 8 | t;
                ++DriveCount;
            } else {
                LeftOutDrives.push_back(a << 8 | t);
            }
        }
    }
    return answered;
}

base::Result<base::Done> AspiTransport::ClaimDrive(std::uint8_t drive, bool claim) {
    if (layer_ == nullptr || drive >= DriveCount) return base::Passed();  // no drive there to take
    return layer_->ClaimDrive(static_cast<std::uint8_t>(DriveTable[drive] >> 8), static_cast<std::uint8_t>(DriveTable[drive]),
                              claim);
}

void AspiTransport::ClearCommandBlock() {
    // Every header field, the CDB and the sense area; the reserved bytes are never written. A
    // layer writes sense only when a command fails with it, so sense left from an earlier
    // command would read as this command's.
    auto* block = reinterpret_cast<std::uint8_t*>(&CommandBlock);
    std::memset(block, 0, offsetof(aspi::SRB_ExecSCSICmd, SRB_Rsvd3));
    std::memset(CommandBlock.CDBByte, 0, sizeof CommandBlock.CDBByte);
    std::memset(CommandBlock.SenseArea, 0, sizeof CommandBlock.SenseArea);
}

void AspiTransport::PrepareCommand(std::uint8_t drive) {
    ClearCommandBlock();
    commandDrive_ = drive;
    CommandBlock.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    const std::uint32_t entry = drive < kMaxDrives ? DriveTable[drive] : 0xFFFF;
    CommandBlock.SRB_HaId = static_cast<std::uint8_t>(entry >> 8);
    CommandBlock.SRB_Target = static_cast<std::uint8_t>(entry);
    CommandBlock.SRB_BufPointer = TransferBuffer.data();
    CommandBlock.SRB_SenseLen = kSenseCopySize;
    CommandBlock.SRB_CDBLen = commandset::kCdbLength;
}

bool AspiTransport::ExecuteCommand() {
    if (options_.observer == nullptr) return SendCommandBlock();
    return SendObservedCommandBlock();
}

bool AspiTransport::SendObservedCommandBlock() {
    const auto started = std::chrono::steady_clock::now();
    const bool completed = SendCommandBlock();
    options_.observer->CommandExecuted(CommandBlock, completed, started, std::chrono::steady_clock::now());
    return completed;
}

bool AspiTransport::SendCommandBlock() {
    // Until this command has answered, nothing is known of it.
    SenseCopy.fill(0);
    lastCategory_ = protocol::ResultCategory::TransportError;
    // A command for a drive outside the table, a length past the buffer, or a layer that is
    // gone is never sent.
    if (layer_ == nullptr || commandDrive_ >= DriveCount || CommandBlock.SRB_BufLen > TransferBuffer.size()) {
        return false;
    }
    layer_->SendASPI32Command(&CommandBlock);

    // Poll the status byte, which the layer may write from another thread. Most layers have
    // completed by now; one that completes on its own thread usually does within microseconds,
    // so the poll first only yields, then backs off to short sleeps that cost no processor
    // while a drive takes seconds over a command.
    std::uint8_t status = aspi::LoadStatus(&CommandBlock);
    if (status == aspi::SS_PENDING) {
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::min(options_.commandBound, boundLimit_);
        auto pause = kFirstPause;
        while ((status = aspi::LoadStatus(&CommandBlock)) == aspi::SS_PENDING) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start < kYieldingTime) {
                std::this_thread::yield();
                continue;
            }
            if (now >= deadline) {
                aspi::SRB_Abort abort{};
                abort.SRB_Cmd = aspi::SC_ABORT_SRB;
                abort.SRB_HaId = CommandBlock.SRB_HaId;
                abort.SRB_ToAbort = &CommandBlock;
                layer_->SendASPI32Command(&abort);
                status = aspi::SS_ABORTED;
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kLongestPause);
        }
    }

    // Taken before the pump, which may run the window's handlers.
    std::copy_n(CommandBlock.SenseArea, SenseCopy.size(), SenseCopy.begin());
    lastCategory_ = protocol::CategoryOf(status, CommandBlock.SRB_HaStat, CommandBlock.SRB_TargStat, SenseCopy);
    shell_.ProcessMessages();
    return status == aspi::SS_COMP;
}

CommandBoundLimit::CommandBoundLimit(AspiTransport& transport, std::chrono::milliseconds limit)
    : transport_(transport), previous_(transport.boundLimit_) {
    // A limit inside another never lifts the outer one.
    transport_.boundLimit_ = std::min(previous_, std::max(limit, std::chrono::milliseconds::zero()));
}

CommandBoundLimit::~CommandBoundLimit() { transport_.boundLimit_ = previous_; }

void AspiTransport::ReleaseLibrary() {
    layer_ = nullptr;
    library_.Release();
}

}  // namespace drive
