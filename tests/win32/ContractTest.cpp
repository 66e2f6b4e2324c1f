// The layer contract on the pass-through layer, through its device seam: \\.\CdRom0 whose
// pass-through requests play the row's drive.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "FakeDeviceIo.h"
#include "LayerContract.h"
#include "SptiAspi.h"

namespace {

using layer_contract::Play;

// Plays one contract row on the pass-through layer: Prepare puts a single fake drive at 0:0 whose
// pass-through replies follow the row, and the contract then drives the layer through its two ASPI
// entry points.
class SptiRig final : public layer_contract::LayerRig {
public:
    // Opens the gate before the layer is reset, since the reset below waits on the layer's worker,
    // which may still be inside Answer at the gate.
    ~SptiRig() override {
        Release();
        layer_.reset();  // joins the layer's worker before the fake devices go
    }

    // The play is stored before the layer exists because Answer reads play_ on every request; the
    // returned address 0:0 matches the fake drive's zeroed SCSI_ADDRESS fields.
    layer_contract::Address Prepare(const Play& play) override {
        play_ = play;
        spti_test::FakeDrive drive;
        drive.address = SCSI_ADDRESS{sizeof(SCSI_ADDRESS), 0, 0, 0, 0};
        drive.respond = [this](sptiaspi::PassThroughBlock& block) { return Answer(block); };
        io_.drives[0] = drive;
        layer_ = std::make_unique<sptiaspi::SptiAspi>(io_, diagnostics_);
        return {0, 0};
    }
    std::uint32_t GetASPI32SupportInfo() override { return layer_->GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) override { return layer_->SendASPI32Command(request); }
    std::size_t CommandsReceived() override { return gate_.Received(); }
    void Release() override { gate_.Release(); }

private:
    // Answers each pass-through request as the row's play: the request first arrives at the gate,
    // which counts it and is told whether the play is Slow, then the header, data buffer or sense
    // area is filled, or a Windows error is returned as the device call's failure.
    DWORD Answer(sptiaspi::PassThroughBlock& block) {
        gate_.Arrive(play_.kind == Play::Kind::Slow);
        switch (play_.kind) {
            case Play::Kind::Answer:
            case Play::Kind::Slow: return Reply(block, block.header.DataTransferLength);
            case Play::Kind::ShortReply: return Reply(block, play_.replyLength);
            case Play::Kind::FixedSense:
                return Sense(block, layer_contract::FixedSenseBytes(play_.key, play_.asc, play_.ascq));
            case Play::Kind::DescriptorSense:
                return Sense(block, layer_contract::DescriptorSenseBytes(play_.key, play_.asc, play_.ascq));
            case Play::Kind::Timeout: return ERROR_SEM_TIMEOUT;
            case Play::Kind::Leaves: return ERROR_DEVICE_NOT_CONNECTED;
            case Play::Kind::NoSense:
                block.header.ScsiStatus = aspi::STATUS_CHKCOND;
                block.header.SenseInfoLength = 0;
                block.header.DataTransferLength = 0;
                return ERROR_SUCCESS;
            case Play::Kind::OtherStatus:
                block.header.ScsiStatus = play_.status;
                block.header.DataTransferLength = 0;
                return ERROR_SUCCESS;
            case Play::Kind::ShortWrite:
                // Only part of the data moves: the smaller of the row's length and the requested
                // length, with good status.
                block.header.DataTransferLength = std::min<ULONG>(play_.replyLength, block.header.DataTransferLength);
                block.header.ScsiStatus = 0;
                return ERROR_SUCCESS;
        }
        return ERROR_SUCCESS;
    }

    // Data-in commands get at most the requested length, e.g. a 36-byte request played with length
    // 8 gets 8 filled bytes and a transfer length of 8; other directions only get good status.
    static DWORD Reply(sptiaspi::PassThroughBlock& block, std::uint32_t length) {
        if (block.header.DataIn == SCSI_IOCTL_DATA_IN) {
            const std::uint32_t sent = std::min<std::uint32_t>(length, block.header.DataTransferLength);
            layer_contract::FillReply({static_cast<std::uint8_t*>(block.header.DataBuffer), sent});
            block.header.DataTransferLength = sent;
        }
        block.header.ScsiStatus = 0;
        return ERROR_SUCCESS;
    }

    // Check condition with the sense bytes copied into the block's sense area and no data moved;
    // the sense length is narrowed to UCHAR.
    static DWORD Sense(sptiaspi::PassThroughBlock& block, const std::vector<std::uint8_t>& sense) {
        block.header.ScsiStatus = aspi::STATUS_CHKCOND;
        std::memcpy(block.sense, sense.data(), sense.size());
        block.header.SenseInfoLength = static_cast<UCHAR>(sense.size());
        block.header.DataTransferLength = 0;
        return ERROR_SUCCESS;
    }

    spti_test::FakeDeviceIo io_;
    std::ostringstream diagnostics_;
    Play play_;
    layer_contract::DriveGate gate_;
    std::unique_ptr<sptiaspi::SptiAspi> layer_;
};

class SptiLayerContract : public testing::TestWithParam<layer_contract::Row> {};

// Each row runs on a fresh rig, so no play or gate state carries over from another row.
TEST_P(SptiLayerContract, AnswersAsEveryLayer) {
    SptiRig rig;
    layer_contract::RunRow(rig, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, SptiLayerContract, testing::ValuesIn(layer_contract::Rows()),
                         [](const auto& info) { return layer_contract::RowName(info.param); });

}  // namespace
