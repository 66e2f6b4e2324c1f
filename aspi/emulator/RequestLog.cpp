/*
 * Turns one executed request into a single JSON line, and supplies the FNV-1a hash behind each
 * entry's digest of the bytes that moved.
 */
#include "emulator/RequestLog.h"

#include <nlohmann/json.hpp>

#include "protocol/AspiInterface.h"
#include "protocol/HexText.h"

namespace emulator {

namespace {
const char* DirectionName(std::uint8_t direction) {
    switch (direction) {
        case aspi::SRB_DIR_IN: return "in";
        case aspi::SRB_DIR_OUT: return "out";
        case 0: return "none";
        // Any other flag value, including both direction bits together, is named "both".
        default: return "both";
    }
}
}  // namespace

// Passing an earlier result as `hash` continues it, so hashing a buffer in pieces gives the digest
// of hashing it whole; empty input returns `hash` unchanged.
std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string FormatLogLine(const LogEntry& entry) {
    // Split most significant byte first, so the hex text reads as the 64-bit number.
    const std::array<std::uint8_t, 8> digest{
        static_cast<std::uint8_t>(entry.digest >> 56), static_cast<std::uint8_t>(entry.digest >> 48),
        static_cast<std::uint8_t>(entry.digest >> 40), static_cast<std::uint8_t>(entry.digest >> 32),
        static_cast<std::uint8_t>(entry.digest >> 24), static_cast<std::uint8_t>(entry.digest >> 16),
        static_cast<std::uint8_t>(entry.digest >> 8),  static_cast<std::uint8_t>(entry.digest)};
    nlohmann::ordered_json line = {
        {"adapter", entry.adapter},
        {"target", entry.target},
        {"cdb", hextext::HexBytes(entry.cdb)},
        {"direction", DirectionName(entry.direction)},
        {"length", entry.transferLength},
        {"moved", entry.moved},
        {"status", entry.status},
        {"digest", hextext::HexBytes(digest, '\0')},
    };
    // Written only when false, so an ordinary line has just the keys above, in the order
    // ordered_json keeps.
    if (!entry.reached) line["reached"] = false;
    if (entry.sense) {
        const std::array<std::uint8_t, 3> sense{entry.sense->key, entry.sense->asc, entry.sense->ascq};
        line["sense"] = hextext::HexBytes(sense);
    }
    return line.dump();
}

}  // namespace emulator
