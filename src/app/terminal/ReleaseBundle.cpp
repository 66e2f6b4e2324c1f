/*
 * Builds the refusal sentence from the printable bundle name and reason, or uses "it was not
 * checked" when no refusal is recorded.
 */
#include "app/terminal/ReleaseBundle.h"

#include "runlog/LogText.h"

namespace terminal {

std::string CheckedBundle::RefusalLine() const {
    return "the release in " + runlog::PrintableText(bundle) + " is not flashed: " +
           runlog::PrintableText(refusal ? refusal->reason : std::string("it was not checked"));
}

}  // namespace terminal
