// The update behind the Update button: every matched drive in turn, from the end of the match
// list, with the edition and version checks, the download, the restart wait and the new
// identification; every run ends the program.
#pragma once

#include <algorithm>
#include <iterator>

namespace update {

class Updater;

// Edition letters of drives that this firmware must not go onto.
inline constexpr char kRefusedEditionLetters[] = {'N', 'n', 'J', 'j', 'X', 'x', '-'};

inline bool IsRefusedEditionLetter(char letter) {
    return std::ranges::find(kRefusedEditionLetters, letter) != std::end(kRefusedEditionLetters);
}

void RunUpdate(Updater& updater);

}  // namespace update
