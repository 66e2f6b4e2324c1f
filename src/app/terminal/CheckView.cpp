/*
 * Turns two update events into terminal lines, each prefixed "mavrek: ": the power found, and each
 * drive's label with its plan.
 */
#include "app/terminal/CheckView.h"

#include "runlog/OutcomeText.h"

namespace terminal {

void CheckView::OnPowerChecked(const update::PowerChecked& power) { shell_.PrintLine("mavrek: " + runlog::PowerLine(power)); }

void CheckView::OnDrivePlan(const update::DrivePlan& plan) {
    shell_.PrintLine("mavrek: " + runlog::DriveLabel(plan) + ": " + runlog::PlanLine(plan));
}

}  // namespace terminal
