/*
 * Parses SHA256SUMS line by line into a map from file name to its hex digest, refusing the whole
 * file at the first bad line and naming that line's number.
 */
#include "release/ChecksumFile.h"

#include <algorithm>

#include "release/BundleFiles.h"
#include "release/Sha256.h"
#include "release/TextFormat.h"

namespace release {

Result<std::map<std::string, std::string>> ParseChecksums(std::string_view text) {
    using R = Result<std::map<std::string, std::string>>;
    std::map<std::string, std::string> sums;
    // Because the text must end with a line end, every line below finds its '\n', and no
    // unterminated last line is taken in silently.
    if (text.empty() || text.back() != '\n') return R::Refuse("SHA256SUMS does not end with a line end");
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = text.substr(end + 1);
        const std::string where = "SHA256SUMS line " + std::to_string(lineNumber);
        // A line needs 64 hex digits, two spaces and a name of at least one character, hence at
        // least 67 characters; an empty line fails here.
        if (line.size() < 67 || !IsSha256Hex(line.substr(0, 64)) || line.substr(64, 2) != "  ") {
            return R::Refuse(where + " is not \"<sha256>  <name>\"");
        }
        const std::string name(line.substr(66));
        if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
            !std::all_of(name.begin(), name.end(), IsPrintableAscii)) {
            return R::Refuse(where + " names \"" + Printable(name) + "\", which is no file of a bundle");
        }
        if (name == kBundleChecksumsName || name == kBundleSignatureName) {
            return R::Refuse(where + " names " + name + ", which cannot be checked by a sum");
        }
        // emplace reports false for a name already present, so a duplicate is refused instead of
        // overwriting the first digest.
        if (!sums.emplace(name, std::string(line.substr(0, 64))).second) {
            return R::Refuse(where + " names " + name + " a second time");
        }
    }
    return R::Ok(std::move(sums));
}

}  // namespace release
