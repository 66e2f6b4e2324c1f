// The commands an operating system sends a CD/DVD drive on its own, when it finds the drive
// or opens it: INQUIRY vital product data, REQUEST SENSE, MODE SENSE of the capabilities page,
// GET CONFIGURATION, READ CAPACITY, READ TOC, READ(10) and GET EVENT STATUS NOTIFICATION. The
// program never sends them; a drive on a real bus gets them from the kernel before the program
// starts. The emulated drives answer them as a writer with no readable disc in the tray, or
// with the small data disc (DataDisc.h) in it.
#pragma once

#include <optional>

#include "emulator/DriveModel.h"

namespace emulator {

// The answer to one of those commands, or nothing when the operation code is not among them.
std::optional<CommandResult> AnswerMmcCommand(const CommandRequest& request, bool dataDisc);

// INQUIRY with the EVPD bit: the list of supported pages (page 0 only); any other page is refused.
CommandResult InquiryVitalProductData(const CommandRequest& request);

}  // namespace emulator
