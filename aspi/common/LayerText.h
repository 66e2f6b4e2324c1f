// Texts an ASPI layer of ours fills in or tells: the fixed-size names of the adapter inquiry,
// and a CDB as hexadecimal bytes for its explanations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/AspiInterface.h"

namespace aspi_rules {

// `name`, cut to the field and padded with zeros.
inline void CopyName(std::uint8_t (&field)[16], const std::string& name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name.data(), std::min(name.size(), sizeof field));
}

// "F3 0F 82 ...": the request's CDB bytes.
inline std::string CdbText(const aspi::SRB_ExecSCSICmd& request) {
    std::string text;
    const unsigned length = std::min<unsigned>(request.SRB_CDBLen, aspi::kCdbSize);
    for (unsigned i = 0; i < length; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", request.CDBByte[i]);
        text += byte;
    }
    return text;
}

}  // namespace aspi_rules
