// The update behind the Update button: every matched drive in turn, from the end of the match
// list, with the edition and version checks, the download, the restart wait and the new
// identification; every run ends the program.
#pragma once


namespace update {

class Updater;

// Edition letters of drives that this firmware must not go onto.
inline constexpr char kRefusedEditionLetters[] = {'N', 'n', 'J', 'j', 'X', 'x', '-'};

void RunUpdate(Updater& updater);

}  // namespace update
