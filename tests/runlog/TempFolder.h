// Reading what the run record wrote, and the shared temporary folder.
#pragma once

#include "../support/TempFolder.h"
#include "../support/TextFiles.h"

namespace runlog_tests {

using testing_support::Count;
using testing_support::Lines;
using testing_support::ReadText;
using testing_support::TempFolder;

}  // namespace runlog_tests
