// A drive taken for the program alone around what writes to it: at start-up around each write,
// during the update from before the drive's first command until its update ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "drive/AspiTransport.h"

namespace update {

// Holds a drive from its construction until it goes, however the holder's work ends (a
// refusal, a failure, an exception). A drive that could not be taken is not given back.
class DriveClaim {
public:
    DriveClaim(drive::AspiTransport& transport, std::uint8_t drive);
    ~DriveClaim();
    DriveClaim(const DriveClaim&) = delete;
    DriveClaim& operator=(const DriveClaim&) = delete;

    // Whether the drive was taken (or there was nothing to take), else why it could not be.
    const base::Result<base::Done>& Taken() const { return taken_; }

private:
    drive::AspiTransport& transport_;
    std::uint8_t drive_;
    base::Result<base::Done> taken_;
};

// The writes of the start-up preparation (the identity written back into a drive's parameter
// block). Each one is sent with its drive taken for the program alone and given back right
// after, so that a window left open does not keep the drives from the rest of the system. A
// drive that cannot be taken gets no write; its reason is kept, and the update reports the
// drive as in use when its turn comes, without sending it anything.
class StartupWrites {
public:
    // `writing` is told before (true) and after (false) each write, so that the front end
    // can hold off what could cut it in two; may be empty. `planOnly`: a check, which sends no
    // write at all; each drive is only taken and given back, to see whether it is in use.
    StartupWrites(drive::AspiTransport& transport, std::function<void(bool)> writing, bool planOnly = false);

    // Sends `write` to `drive` while it is held. False, with nothing sent, when the drive
    // could not be taken, and always in a check (where the write is only noted).
    bool Write(std::uint8_t drive, const std::function<void()>& write);

    // A check: whether `drive` would have been written to (it could be taken).
    bool WouldWrite(std::uint8_t drive) const { return drive < planned_.size() && planned_[drive]; }

    // Why `drive` could not be taken for a start-up write; nothing when it was, or when it
    // got none.
    const std::optional<std::string>& InUse(std::uint8_t drive) const;

private:
    drive::AspiTransport& transport_;
    std::function<void(bool)> writing_;
    bool planOnly_;
    std::array<std::optional<std::string>, drive::kMaxDrives> inUse_{};
    std::array<bool, drive::kMaxDrives> planned_{};
};

}  // namespace update
