// A hold on the computer's sleep and shutdown for the length of a flash: a drive whose flash
// is cut off by a suspend or a power-off can be left unusable. The update asks for one through
// UpdaterOptions::holdOffSleep and lets go of it when the drives are done with.
#pragma once

#include <memory>
#include <string>

namespace power {

// Keeps the computer from sleeping and shutting down for as long as it lives.
class Inhibition {
public:
    virtual ~Inhibition() = default;
};

// What asking for the hold came to. Nothing held is no reason to stop an update: the note says
// why, for the run's log.
struct SleepHold {
    std::unique_ptr<Inhibition> held{};  // nullptr: sleep and shutdown are not held off
    std::string note{};                  // what holds them off, or why nothing does
};

}  // namespace power
