// What the terminal shows of a check (mavrek --check): the power found, one line per drive with
// what the update would do to it, and how many drives it would flash.
#pragma once

#include "app/terminal/TerminalShell.h"
#include "update/UpdateEvents.h"

namespace terminal {

class CheckView final : public update::UpdateListener {
public:
    explicit CheckView(TerminalShell& shell) : shell_(shell) {}

    void OnPowerChecked(const update::PowerChecked& power) override;
    void OnDrivePlan(const update::DrivePlan& plan) override;

private:
    TerminalShell& shell_;
};

}  // namespace terminal
