/*
 * Turns the emulator's command log into strings for tests to compare: each request as its address
 * plus CDB hex, or one drive's commands by kind name, in log order.
 */
#include "UpdaterRig.h"

#include <cstdio>

#include "emulator/CommandKind.h"

namespace testing_support {

std::vector<std::string> UpdaterRig::Requests() const {
    std::vector<std::string> lines;
    for (const auto& entry : emu.Log()) {
        std::string line = std::to_string(entry.adapter) + ":" + std::to_string(entry.target);
        // Four chars hold a space, two hex digits and snprintf's null; byte 0x2A appends " 2A".
        char hex[4];
        for (auto b : entry.cdb) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            line += hex;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> UpdaterRig::CommandNames(std::uint8_t adapter, std::uint8_t target) const {
    std::vector<std::string> names;
    for (const auto& entry : emu.Log()) {
        if (entry.adapter != adapter || entry.target != target) continue;
        names.emplace_back(emulator::CommandKindName(emulator::ClassifyCdb(entry.cdb)));
    }
    return names;
}

}  // namespace testing_support
