// Texts an ASPI layer of ours fills in or tells: the fixed-size names of the adapter inquiry,
// and a CDB as hexadecimal bytes for its explanations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "protocol/AspiInterface.h"
#include "protocol/HexText.h"

namespace aspi_rules {

// `name`, cut to the field and padded with zeros.
inline void CopyName(std::uint8_t (&field)[16], const std::string& name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
}

// "F3 0F 82 ...": the request's CDB bytes.
inline std::string CdbText(const aspi::SRB_ExecSCSICmd& request) {
    const unsigned length = std::min<unsigned>(request.SRB_CDBLen, aspi::kCdbSize);
    return hextext::HexBytes(std::span(request.CDBByte, length));
}

}  // namespace aspi_rules
