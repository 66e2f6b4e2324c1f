// How the update went, as far as it got: what the terminal's exit code and summary come from,
// kept from the update's events alone.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "update/UpdateEvents.h"

namespace runlog {

struct UpdateTally {
    bool updateStarted = false;
    int drivesFlashed = 0;      // flashed and identified again
    // Drives flashed that came back still reporting a revision other than the target, each
    // with the line that says so.
    std::vector<std::string> revisionsUnchanged{};
    bool succeeded = false;     // every matched drive was flashed
    bool declined = false;      // a question was answered No during the update
    bool nothingMatched = false;
    bool failed = false;        // a drive's update was refused or failed
};

class TallyKeeper final : public update::UpdateListener {
public:
    const UpdateTally& Tally() const { return tally_; }

    void OnUpdateStarted() override { tally_.updateStarted = true; }
    void OnDriveFlashed(const update::DriveFlashed& flashed) override;
    void OnDriveOutcome(const update::DriveOutcome& outcome) override;
    void OnRunEnded(const update::RunEnded& ended) override;

private:
    UpdateTally tally_;
    std::set<int> flashed_;  // a drive counts once, however often it answers again
};

}  // namespace runlog
