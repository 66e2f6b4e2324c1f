// The contract every ASPI layer of ours keeps: one table of requests, each with the answer
// every layer must give, run against each layer through a rig that plays the drive behind it
// (the SG_IO layer through its system-call seam, the pass-through layer through its device
// seam, the emulator in process and as a library). A layer that answers differently from the
// others fails on the row's name.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "protocol/AspiInterface.h"

namespace layer_contract {

// What the drive does with the row's command.
struct Play {
    enum class Kind {
        Answer,           // GOOD, with the whole reply (INQUIRY: 36 bytes, byte 0 = 5)
        ShortReply,       // GOOD, with only `replyLength` bytes of the reply
        FixedSense,       // CHECK CONDITION, fixed-format sense `key`/`asc`/`ascq`
        DescriptorSense,  // CHECK CONDITION, the same in descriptor format
        Timeout,          // the system gives up on the command
        Leaves,           // the drive leaves the bus and does not come back
        Slow,             // the drive answers, but only a while after the command is sent
        NoSense,          // CHECK CONDITION without any sense data
        OtherStatus,      // the SCSI status `status` (BUSY and the like), without sense
        ShortWrite,       // GOOD, having taken only `replyLength` bytes of a write
    };
    // The command the play is keyed on (the emulated drive answers by kind).
    enum class Command {
        Inquiry,
        TestUnitReady,
        ReadDriveIdentity,
        ReadFlashSize,
        ReadVendorInfo,
        ReadParameterBlock,
        ReadImageData,
    };

    Kind kind = Kind::Answer;
    Command command = Command::Inquiry;
    std::uint32_t replyLength = 0;
    std::uint8_t key = 0, asc = 0, ascq = 0;
    std::uint8_t status = 0;
};

// The drive's place on the layer's bus.
struct Address {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
};

// A layer with the drive behind it, made for one row.
class LayerRig {
public:
    virtual ~LayerRig() = default;
    // Makes the layer with one CD/DVD drive that plays `play` (64 KiB longest transfer); where
    // the drive is.
    virtual Address Prepare(const Play& play) = 0;
    virtual std::uint32_t GetASPI32SupportInfo() = 0;
    virtual std::uint32_t SendASPI32Command(void* request) = 0;
    // The commands that reached the drive so far.
    virtual std::size_t CommandsReceived() = 0;
    // Lets a Slow drive answer (rigs whose drive answers after a fixed delay do nothing).
    virtual void Release() {}
    // Whether the rig's drive can play `kind` at all; a row it cannot play is skipped.
    virtual bool CanPlay(Play::Kind) const { return true; }
};

// The drive of a rig that plays it by hand: counts the commands that reach it, and holds a
// Slow drive's command until Release (the layer's worker thread waits there).
class DriveGate {
public:
    // Called by the drive for each command; returns once it may answer.
    void Arrive(bool slow) {
        std::unique_lock lock(mutex_);
        ++received_;
        if (slow) released_.wait(lock, [this] { return open_; });
    }
    std::size_t Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
    std::size_t received_ = 0;
};

struct Row {
    std::string name;
    Play play;
    std::function<void(LayerRig& rig, Address drive)> check;
};

const std::vector<Row>& Rows();

inline void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
inline std::string RowName(const Row& row) { return row.name; }

// Prepares the rig for the row and checks the row's answers.
void RunRow(LayerRig& rig, const Row& row);

// Fixed and descriptor sense as a drive sends it.
std::vector<std::uint8_t> FixedSenseBytes(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
std::vector<std::uint8_t> DescriptorSenseBytes(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
// The reply a rig's drive sends into `data`: INQUIRY data of a CD/DVD device (36 bytes), then
// a pattern.
void FillReply(std::span<std::uint8_t> data);

}  // namespace layer_contract
