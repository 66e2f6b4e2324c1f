// The layer contract on the SG_IO layer, through its system-call seam: a made-up sg device
// whose SG_IO plays the row's drive.
#include <gtest/gtest.h>

#include <sstream>

#include "FakeSystem.h"
#include "LayerContract.h"
#include "SgAspi.h"

namespace {

using layer_contract::Play;

// These driver_status values are written into the header by the rig: kDriverSense goes with
// returned sense bytes, and kDriverTimeout goes with a command that timed out.
constexpr int kDriverSense = 0x08;
constexpr int kDriverTimeout = 0x06;

// Puts the real SgAspi over a FakeSystem whose SG_IO hook answers as the row's Play says. Prepare
// must run before the entry points, since it creates layer_; calling them earlier would
// dereference a null pointer.
class SgRig final : public layer_contract::LayerRig {
public:
    // The gate is released first, so that a command held by a Slow play can return before the
    // layer waits for its worker in the reset below.
    ~SgRig() override {
        Release();
        layer_.reset();  // joins the layer's worker before the fake system goes
    }

    // Registers one DVD drive at 0:0:0:0 and points the fake's SG_IO hook at Answer before
    // building the layer. Returns adapter 0, target 0 as the address every row exercises.
    layer_contract::Address Prepare(const Play& play) override {
        play_ = play;
        system_.AddSgDevice("sg0", "0:0:0:0", 5, "DVD-RW TEST", "../../devices/pci0000:00/0000:00:1f.2/ata1");
        system_.sgIo = [this](const std::string&, sg_io_hdr_t& header) { return Answer(header); };
        layer_ = std::make_unique<sgaspi::SgAspi>(system_, diagnostics_);
        return {0, 0};
    }
    std::uint32_t GetASPI32SupportInfo() override { return layer_->GetASPI32SupportInfo(); }
    std::uint32_t SendASPI32Command(void* request) override { return layer_->SendASPI32Command(request); }
    // This counts the SG_IO calls that reached Answer, as recorded by the gate.
    std::size_t CommandsReceived() override { return gate_.Received(); }
    void Release() override { gate_.Release(); }

private:
    // Every SG_IO passes the gate first, and the gate holds it only for a Slow play. The play's
    // kind then shapes the header. A return of 0 means the call itself went through; Leaves
    // removes the device and returns -ENODEV.
    int Answer(sg_io_hdr_t& header) {
        gate_.Arrive(play_.kind == Play::Kind::Slow);
        switch (play_.kind) {
            case Play::Kind::Answer:
            case Play::Kind::Slow: return Reply(header, header.dxfer_len);
            case Play::Kind::ShortReply: return Reply(header, play_.replyLength);
            case Play::Kind::FixedSense:
                return Sense(header, layer_contract::FixedSenseBytes(play_.key, play_.asc, play_.ascq));
            case Play::Kind::DescriptorSense:
                return Sense(header, layer_contract::DescriptorSenseBytes(play_.key, play_.asc, play_.ascq));
            case Play::Kind::Timeout:
                // The timeout status comes with resid equal to the whole transfer length, so no
                // data counts as moved.
                header.driver_status = kDriverTimeout;
                header.resid = static_cast<int>(header.dxfer_len);
                return 0;
            case Play::Kind::Leaves:
                // The node disappears from the fake as the call fails, just as an unplugged drive
                // would.
                system_.RemoveSgDevice("sg0");
                return -ENODEV;
            case Play::Kind::NoSense:
                // Reports CHECK CONDITION but writes no sense bytes.
                header.status = aspi::STATUS_CHKCOND;
                header.sb_len_wr = 0;
                return 0;
            case Play::Kind::OtherStatus: header.status = play_.status; return 0;
            case Play::Kind::ShortWrite:
                // resid is the part of the transfer not written. For example, dxfer_len 512 with
                // replyLength 100 gives 412, while replyLength 600 gives 0. The min keeps the
                // unsigned subtraction from wrapping.
                header.resid = static_cast<int>(header.dxfer_len - std::min(play_.replyLength, header.dxfer_len));
                return 0;
        }
        return 0;
    }

    // GOOD, with `length` bytes of the reply (INQUIRY data, then a pattern).
    static int Reply(sg_io_hdr_t& header, std::uint32_t length) {
        // Only data-in commands receive bytes; other directions succeed with resid untouched. The
        // sent length is capped at the buffer size, so asking for 36 bytes of a 96-byte transfer
        // leaves resid 60.
        if (header.dxfer_direction == SG_DXFER_FROM_DEV) {
            const std::uint32_t sent = std::min(length, header.dxfer_len);
            layer_contract::FillReply({static_cast<std::uint8_t*>(header.dxferp), sent});
            header.resid = static_cast<int>(header.dxfer_len - sent);
        }
        return 0;
    }

    static int Sense(sg_io_hdr_t& header, const std::vector<std::uint8_t>& sense) {
        // Presents CHECK CONDITION with driver sense set, and sb_len_wr holds the number of sense
        // bytes copied.
        header.status = aspi::STATUS_CHKCOND;
        header.driver_status = kDriverSense;
        std::copy(sense.begin(), sense.end(), header.sbp);
        header.sb_len_wr = static_cast<unsigned char>(sense.size());
        return 0;
    }

    sgaspi::testing::FakeSystem system_;
    std::ostringstream diagnostics_;
    Play play_;
    layer_contract::DriveGate gate_;
    std::unique_ptr<sgaspi::SgAspi> layer_;
};

class SgLayerContract : public testing::TestWithParam<layer_contract::Row> {};

// Each row gets a fresh rig, so no fake device, stream or gate state carries over between rows.
TEST_P(SgLayerContract, AnswersAsEveryLayer) {
    SgRig rig;
    layer_contract::RunRow(rig, GetParam());
}

// Test names come from RowName, so a failure names the row rather than an index.
INSTANTIATE_TEST_SUITE_P(Rows, SgLayerContract, testing::ValuesIn(layer_contract::Rows()),
                         [](const auto& info) { return layer_contract::RowName(info.param); });

}  // namespace
