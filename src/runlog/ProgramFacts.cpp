/*
 * Words the carried release's version record for the log: target version, edition letter and force
 * flag, with "(none)" and "none" standing in for an empty version and a zero letter.
 */
#include "runlog/ProgramFacts.h"

#include "package/TargetValues.h"
#include "runlog/LogText.h"

namespace runlog {

std::string ReleaseDescription(const package::VersionRecord& record) {
    const std::string version = package::TargetVersionText(record.TargetVersion);
    const char edition = static_cast<char>(record.EditionLetter);
    // The one letter is passed as a string_view of length 1 over edition.
    return "target version " + (version.empty() ? std::string("(none)") : PrintableText(version)) +
           ", edition letter " + (edition == 0 ? std::string("none") : "'" + PrintableText({&edition, 1}) + "'") +
           ", force flag " + std::to_string(record.ForceFlag);
}

}  // namespace runlog
