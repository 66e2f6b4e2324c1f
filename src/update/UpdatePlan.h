// What an update would do, worked out before its first write and without writing anything:
// the decisions the update makes drive by drive, from the same checks, in the same order.
#pragma once

namespace update {

class Updater;
struct CheckEnded;

// The answers the update's questions would get.
struct PlanAnswers {
    bool allowReinstall = false;  // "the drive already has this release" answered Yes
    bool allowOlder = false;      // "the drive has a newer release" answered Yes
};

// Tells the listeners the power found and each drive's plan, then the check's end. Each matched
// drive is taken and given back to see whether another program holds it, and only read while
// held: INQUIRY and its identity block, nothing that changes its state.
CheckEnded PlanUpdate(Updater& updater, const PlanAnswers& answers);

}  // namespace update
