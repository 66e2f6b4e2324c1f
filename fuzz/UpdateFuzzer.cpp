// Hostile drive replies into the start-up preparation and the update. An emulated drive of a
// model family the input picks answers every command as a real drive would; before each reply
// reaches the program the input may change it: another status, other sense data, other or
// fewer data bytes, other adapter and target statuses. An empty input is a clean update.
#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "TestPackage.h"
#include "UpdateRun.h"
#include "emulator/Emulator.h"

namespace {

struct Family {
    const char* target;
    std::uint32_t flashSize;
};

// Every download procedure: one drive per model letter, B and D with either image.
constexpr std::array<Family, 19> kFamilies = {{
    {"UB12", 0x80000}, {"EB12", 0x20000}, {"NB12", 0x40000}, {"SB12", 0x40000}, {"VB12", 0x40000},
    {"MB12", 0x20000}, {"FB12", 0x20000}, {"WB12", 0x10000}, {"CB12", 0x10000}, {"AB12", 0x80000},
    {"GB12", 0x80000}, {"RB12", 0x80000}, {"JB12", 0x80000}, {"HB12", 0x100000}, {"BB30", 0x100000},
    {"DB31", 0x100000}, {"BB30", 0x200000}, {"DB45", 0x200000}, {"LB12", 0x200000},
}};

// One package per target version, built once: building one fills 3 MiB.
const testing_support::TestPackage& PackageFor(const std::string& target) {
    static std::map<std::string, std::unique_ptr<testing_support::TestPackage>> packages;
    auto& slot = packages[target];
    if (!slot) slot = std::make_unique<testing_support::TestPackage>(target);
    return *slot;
}


// The emulator's replies, each one changed as the input says.
class ReplyMutator final : public drive::AspiLayer {
public:
    ReplyMutator(emulator::Emulator& drive, FuzzedDataProvider& input) : drive_(drive), input_(input) {}

    std::uint32_t GetASPI32SupportInfo() override { return drive_.GetASPI32SupportInfo(); }

    std::uint32_t SendASPI32Command(void* request) override {
        const std::uint32_t result = drive_.SendASPI32Command(request);
        auto* header = static_cast<aspi::SRB_Header*>(request);
        if (header->SRB_Cmd != aspi::SC_EXEC_SCSI_CMD || input_.remaining_bytes() == 0) return result;
        Mutate(*static_cast<aspi::SRB_ExecSCSICmd*>(request));
        return aspi::LoadStatus(request);
    }

private:
    void Mutate(aspi::SRB_ExecSCSICmd& command) {
        // Fields are copied out: the block is byte-packed, so no reference to one is taken.
        std::uint8_t* const buffer = command.SRB_BufPointer;
        const std::uint32_t length = command.SRB_BufLen;
        const bool dataIn = (command.SRB_Flags & aspi::SRB_DIR_IN) != 0 && buffer != nullptr;
        switch (input_.ConsumeIntegralInRange<int>(0, 9)) {
            case 0:
            case 1:
            case 2:
            case 3:
                return;  // as the drive sent it
            case 4: {  // CHECK CONDITION with sense data of the input's choosing
                const auto sense = input_.ConsumeBytes<std::uint8_t>(sizeof command.SenseArea);
                std::memset(command.SenseArea, 0, sizeof command.SenseArea);
                std::copy(sense.begin(), sense.end(), command.SenseArea);
                command.SRB_TargStat = 0x02;
                aspi::StoreStatus(&command, aspi::SS_ERR);
                return;
            }
            case 5: {  // another request status, the data as it is
                static constexpr std::uint8_t kStatuses[] = {aspi::SS_COMP,       aspi::SS_ERR,     aspi::SS_ABORTED,
                                                             aspi::SS_INVALID_HA, aspi::SS_NO_DEVICE, aspi::SS_PENDING,
                                                             0x05,                0xFF};
                aspi::StoreStatus(&command, input_.PickValueInArray(kStatuses));
                return;
            }
            case 6:  // other host-adapter and target statuses
                command.SRB_HaStat = input_.ConsumeIntegral<std::uint8_t>();
                command.SRB_TargStat = input_.ConsumeIntegral<std::uint8_t>();
                return;
            case 7:
            case 8: {  // other bytes laid over the reply
                if (!dataIn || length == 0) return;
                const auto offset = input_.ConsumeIntegralInRange<std::uint32_t>(0, length - 1);
                const auto bytes = input_.ConsumeBytes<std::uint8_t>(
                    input_.ConsumeIntegralInRange<std::uint32_t>(1, length - offset));
                std::copy(bytes.begin(), bytes.end(), buffer + offset);
                return;
            }
            default: {  // a short reply: the drive sent fewer bytes, the rest holds old bytes
                if (!dataIn || length == 0) return;
                const auto sent = input_.ConsumeIntegralInRange<std::uint32_t>(0, length - 1);
                std::memset(buffer + sent, 0xA5, length - sent);
                return;
            }
        }
    }

    emulator::Emulator& drive_;
    FuzzedDataProvider& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t familyIndex = input.ConsumeIntegralInRange<std::size_t>(0, kFamilies.size() - 1);
    const Family& family = kFamilies[familyIndex];
    const char letter = family.target[0];

    emulator::ScenarioBuilder builder;
    builder.Adapters(1);
    auto drive = builder.Drive(0, 1, static_cast<std::uint8_t>(letter));
    // The revision the drive starts from: older, the same or newer than the target.
    static constexpr const char* kSeries[] = {"B10", "B12", "B30", "B99", "A10", "C01"};
    drive.Revision(std::string(1, letter) + input.PickValueInArray(kSeries)).FlashSize(family.flashSize);
    if (input.ConsumeBool()) drive.Edition(input.ConsumeIntegral<std::uint8_t>());
    if (input.ConsumeBool()) drive.Identity({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    drive.UnitAttention(input.ConsumeIntegralInRange<std::int32_t>(0, 4));

    ReplyMutator layer(fuzzing::ReusedEmulator(familyIndex, builder.Build()), input);
    fuzzing::RunStartupAndUpdate(layer, input, PackageFor(family.target).Bytes());
    return 0;
}
