#include "emulator/MmcCommands.h"

#include <algorithm>
#include <vector>

#include "emulator/DataDisc.h"
#include "protocol/AspiInterface.h"
#include "protocol/ByteOrder.h"
#include "protocol/CommandSet.h"

namespace emulator {

namespace {

constexpr std::uint8_t kModeSense6 = 0x1A;
constexpr std::uint8_t kReadCapacity = 0x25;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kReadToc = 0x43;
constexpr std::uint8_t kGetConfiguration = 0x46;
constexpr std::uint8_t kGetEventStatus = 0x4A;
constexpr std::uint8_t kModeSense10 = 0x5A;

constexpr std::uint8_t kCapabilitiesPage = 0x2A;
constexpr std::uint8_t kAllPages = 0x3F;
constexpr std::uint8_t kMediaEventClass = 4;
constexpr std::uint8_t kMediaPresent = 0x02;
constexpr std::uint16_t kCdromProfile = 0x0008;
constexpr std::uint8_t kDataTrack = 0x14;  // ADR 1 (position), control 4 (data, recorded uninterrupted)
constexpr std::uint8_t kLeadOut = 0xAA;
constexpr Sense kLbaOutOfRange{sensecodes::kIllegalRequest, 0x21, 0x00};

std::uint32_t BE16(std::span<const std::uint8_t> cdb, std::size_t at) {
    return cdb.size() > at + 1 ? (std::uint32_t{cdb[at]} << 8 | cdb[at + 1]) : 0;
}

void PutBE32(std::vector<std::uint8_t>& data, std::uint32_t value) {
    data.resize(data.size() + 4);
    endian::StoreBE32(value, std::span(data).last<4>());
}

// A disc address as READ TOC gives it: a block number, or minutes, seconds and frames
// counted from the start of the disc's 2-second pregap.
void PutAddress(std::vector<std::uint8_t>& data, std::uint32_t lba, bool msf) {
    if (!msf) return PutBE32(data, lba);
    const std::uint32_t frames = lba + 150;
    data.insert(data.end(), {0, static_cast<std::uint8_t>(frames / (60 * 75)),
                             static_cast<std::uint8_t>(frames / 75 % 60), static_cast<std::uint8_t>(frames % 75)});
}

// A reply cut to the allocation length and the host's transfer length; refused when the host
// asked for data the other way.
CommandResult DataIn(const CommandRequest& request, std::vector<std::uint8_t> data, std::uint32_t allocation) {
    if (request.length > 0 && request.direction != aspi::SRB_DIR_IN) return CommandResult::Check(kInvalidFieldInCdb);
    CommandResult result;
    data.resize(std::min<std::size_t>({data.size(), allocation, request.length}));
    result.dataIn = std::move(data);
    return result;
}

// MMC capabilities and mechanical status page: reads and writes CD and DVD recordables,
// tray loading, eject and lock, 40x reading.
std::vector<std::uint8_t> CapabilitiesPage() {
    return {kCapabilitiesPage, 0x14,
            0x3B,        // reads CD-R, CD-RW, DVD-ROM, DVD-R, DVD-RAM
            0x37,        // writes CD-R, CD-RW, DVD-R, DVD-RAM, test write
            0x71, 0x73,  // audio play, multi-session, mode 2 forms, CD-DA, C2 pointers
            0x29,        // tray loading mechanism, eject, lock
            0x03,        // separate volume and mute
            0x1B, 0x90,  // maximum read speed 7056 kB/s
            0x01, 0x00,  // 256 volume levels
            0x08, 0x00,  // 2 MiB buffer
            0x1B, 0x90,  // current read speed
            0x00, 0x00,
            0x1B, 0x90,  // maximum write speed
            0x1B, 0x90}; // current write speed
}

CommandResult ModeSense(const CommandRequest& request, bool tenByte) {
    const std::uint8_t page = request.cdb.size() > 2 ? request.cdb[2] & 0x3F : 0;
    if (page != kCapabilitiesPage && page != kAllPages) return CommandResult::Check(kInvalidFieldInCdb);
    std::vector<std::uint8_t> data(tenByte ? 8 : 4, 0);  // header without block descriptors
    const auto body = CapabilitiesPage();
    data.insert(data.end(), body.begin(), body.end());
    if (tenByte) {
        data[1] = static_cast<std::uint8_t>(data.size() - 2);
    } else {
        data[0] = static_cast<std::uint8_t>(data.size() - 1);
    }
    const std::uint32_t allocation = tenByte ? BE16(request.cdb, 7) : (request.cdb.size() > 4 ? request.cdb[4] : 0);
    return DataIn(request, std::move(data), allocation);
}

// The feature header alone, with none of the asked features: the current profile is CD-ROM
// with the data disc, none without a disc.
CommandResult GetConfiguration(const CommandRequest& request, bool dataDisc) {
    std::vector<std::uint8_t> data(8, 0);
    data[3] = 4;  // data length: the bytes after this field
    if (dataDisc) data[7] = kCdromProfile;
    return DataIn(request, std::move(data), BE16(request.cdb, 7));
}

// Polled media events only: no change, tray closed, media present with the data disc.
CommandResult GetEventStatus(const CommandRequest& request, bool dataDisc) {
    const bool polled = request.cdb.size() > 1 && (request.cdb[1] & 0x01) != 0;
    if (!polled) return CommandResult::Check(kInvalidFieldInCdb);
    const std::uint8_t classes = request.cdb.size() > 4 ? request.cdb[4] : 0;
    std::vector<std::uint8_t> data;
    if ((classes & (1u << kMediaEventClass)) != 0) {
        data = {0x00, 0x06, kMediaEventClass, 1u << kMediaEventClass, 0x00, dataDisc ? kMediaPresent : std::uint8_t{0},
                0x00, 0x00};
    } else {
        data = {0x00, 0x02, 0x80, 1u << kMediaEventClass};  // no event of the asked classes
    }
    return DataIn(request, std::move(data), BE16(request.cdb, 7));
}

// Fixed-format sense data with no sense: every failure travels with its own command.
CommandResult RequestSense(const CommandRequest& request) {
    namespace sense = commandset::sense;
    std::vector<std::uint8_t> data(sense::kLength, 0);
    data[0] = sense::kFixedCurrent;
    data[sense::kAdditionalLength] = sense::kLength - 8;
    return DataIn(request, std::move(data), request.cdb.size() > 4 ? request.cdb[4] : 0);
}

CommandResult ReadCapacity(const CommandRequest& request) {
    std::vector<std::uint8_t> data;
    PutBE32(data, kDataDiscSectors - 1);  // the last block
    PutBE32(data, kDiscSectorSize);
    return DataIn(request, std::move(data), static_cast<std::uint32_t>(data.size()));
}

// READ TOC of the data disc: one data track in one session. Formats 0 (the table of contents)
// and 1 (the last session), asked in byte 2 or, as older hosts do, in the top bits of byte 9.
CommandResult ReadToc(const CommandRequest& request) {
    const auto& cdb = request.cdb;
    if (cdb.size() < 10) return CommandResult::Check(kInvalidFieldInCdb);
    const bool msf = (cdb[1] & 0x02) != 0;
    const std::uint8_t format = (cdb[2] & 0x0F) != 0 ? cdb[2] & 0x0F : cdb[9] >> 6;
    const std::uint8_t track = cdb[6];
    std::vector<std::uint8_t> data{0, 0, 1, 1};  // length, then the first and last track or session
    if (format == 0) {
        if (track > 1 && track != kLeadOut) return CommandResult::Check(kInvalidFieldInCdb);
        if (track <= 1) {
            data.insert(data.end(), {0, kDataTrack, 1, 0});
            PutAddress(data, 0, msf);
        }
        data.insert(data.end(), {0, kDataTrack, kLeadOut, 0});
        PutAddress(data, kDataDiscSectors, msf);
    } else if (format == 1) {
        data.insert(data.end(), {0, kDataTrack, 1, 0});  // the last session's first track
        PutAddress(data, 0, msf);
    } else {
        return CommandResult::Check(kInvalidFieldInCdb);
    }
    data[1] = static_cast<std::uint8_t>(data.size() - 2);
    return DataIn(request, std::move(data), BE16(cdb, 7));
}

CommandResult Read10(const CommandRequest& request) {
    if (request.cdb.size() < 10) return CommandResult::Check(kInvalidFieldInCdb);
    const std::uint32_t first = endian::LoadBE32(request.cdb.subspan<2, 4>());
    const std::uint32_t count = BE16(request.cdb, 7);
    if (first > kDataDiscSectors || count > kDataDiscSectors - first) return CommandResult::Check(kLbaOutOfRange);
    std::vector<std::uint8_t> data(std::size_t{count} * kDiscSectorSize);
    for (std::uint32_t i = 0; i < count; ++i) {
        ReadDataDiscSector(first + i, std::span(data).subspan(std::size_t{i} * kDiscSectorSize).first<kDiscSectorSize>());
    }
    return DataIn(request, std::move(data), static_cast<std::uint32_t>(data.size()));
}

}  // namespace

CommandResult InquiryVitalProductData(const CommandRequest& request) {
    const std::uint8_t page = request.cdb.size() > 2 ? request.cdb[2] : 0;
    if (page != 0x00) return CommandResult::Check(kInvalidFieldInCdb);
    std::vector<std::uint8_t> data{kCdromType, 0x00, 0x00, 0x01, 0x00};  // supported pages: page 0
    return DataIn(request, std::move(data), BE16(request.cdb, 3));
}

std::optional<CommandResult> AnswerMmcCommand(const CommandRequest& request, bool dataDisc) {
    if (request.cdb.empty()) return std::nullopt;
    switch (request.cdb[0]) {
        case commandset::kRequestSense: return RequestSense(request);
        case kModeSense6: return ModeSense(request, false);
        case kModeSense10: return ModeSense(request, true);
        case kGetConfiguration: return GetConfiguration(request, dataDisc);
        case kGetEventStatus: return GetEventStatus(request, dataDisc);
        case kReadCapacity: return dataDisc ? ReadCapacity(request) : CommandResult::Check(kMediumNotPresent);
        case kReadToc: return dataDisc ? ReadToc(request) : CommandResult::Check(kMediumNotPresent);
        case kRead10: return dataDisc ? Read10(request) : CommandResult::Check(kMediumNotPresent);
        default:
            return std::nullopt;
    }
}

}  // namespace emulator
