// A window built on a test package, with its message boxes answered, and the ASPI layers the
// window tests use.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FakeAspiLayer.h"
#include "ModalAnswerer.h"
#include "TestPackage.h"
#include "app/qt/TForm1.h"

namespace gui_tests {

using namespace std::chrono_literals;

// No drive library at this path: the preparation ends at its first step with
// "Initialize ASPI fail or No device is attached!".
inline update::UpdaterOptions WithoutLibrary() {
    update::UpdaterOptions options;
    options.transport.libraryPath = "/nonexistent/mavrek-tests/wnaspi32.so";
    return options;
}

// Two CD/DVD drives on one adapter (targets 0 and 1) that complete every command; INQUIRY
// names them "ORB     DVD-RW DRIVE 0  UB10" and "... 1 ...".
class TwoDriveLayer : public testing_support::FakeAspiLayer {
public:
    TwoDriveLayer() {
        devices[{0, 0}] = aspi::DTYPE_CDROM;
        devices[{0, 1}] = aspi::DTYPE_CDROM;
        onExecute = [](aspi::SRB_ExecSCSICmd& block) {
            if (block.CDBByte[0] == 0x12) {
                std::string text = "ORB     DVD-RW DRIVE 0  UB10";
                text[21] = static_cast<char>('0' + block.SRB_Target);
                std::memcpy(block.SRB_BufPointer + 8, text.data(), text.size());
            }
            aspi::StoreStatus(&block, aspi::SS_COMP);
        };
    }
};

struct FormRig {
    explicit FormRig(std::string_view targetVersion = "ub12") : package(targetVersion) {}

    app::TForm1& Build(std::chrono::milliseconds tick = app::TForm1::kTick,
                       update::UpdaterOptions options = WithoutLibrary()) {
        form = std::make_unique<app::TForm1>(package.Bytes(), tick, std::move(options));
        return *form;
    }

    testing_support::TestPackage package;  // outlives the window, which reads it in place
    ModalAnswerer answerer;
    std::unique_ptr<app::TForm1> form;
};

}  // namespace gui_tests
