/*
 * Finds the first kFamilyTable row whose letters include a model letter.
 */
#include "package/FamilyTable.h"

namespace package {

// Rows are searched in table order. 'S' returns the "NS" row, while 's', '\0' or a letter in no
// row return nullptr.
const FamilyRow* FindFamily(char letter) {
    for (const FamilyRow& row : kFamilyTable) {
        if (letter != '\0' && row.letters.find(letter) != std::string_view::npos) return &row;
    }
    return nullptr;
}

}  // namespace package
