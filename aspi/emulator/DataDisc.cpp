#include "emulator/DataDisc.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace emulator {

namespace {

// Where the file system's parts lie: sectors 0-15 are the system area, left empty.
constexpr std::uint32_t kPrimaryDescriptor = 16;
constexpr std::uint32_t kTerminator = 17;
constexpr std::uint32_t kLittleEndianPathTable = 18;
constexpr std::uint32_t kBigEndianPathTable = 19;
constexpr std::uint32_t kRootDirectory = 20;

constexpr std::string_view kStandardId = "CD001";
constexpr std::string_view kVolumeId = "MAVREK_TEST_DISC";
constexpr std::size_t kRootRecordLength = 34;
constexpr std::uint8_t kDirectoryFlag = 0x02;
constexpr std::uint32_t kPathTableSize = 10;  // the root's entry alone

using Sector = std::span<std::uint8_t, kDiscSectorSize>;

void LE16(Sector s, std::size_t at, std::uint16_t v) {
    s[at] = v & 0xFF;
    s[at + 1] = v >> 8;
}
void BE16(Sector s, std::size_t at, std::uint16_t v) {
    s[at] = v >> 8;
    s[at + 1] = v & 0xFF;
}
void LE32(Sector s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (v >> (8 * i)) & 0xFF;
}
void BE32(Sector s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = (v >> (8 * (3 - i))) & 0xFF;
}
// ISO 9660 keeps most numbers twice, little-endian then big-endian.
void Both16(Sector s, std::size_t at, std::uint16_t v) {
    LE16(s, at, v);
    BE16(s, at + 2, v);
}
void Both32(Sector s, std::size_t at, std::uint32_t v) {
    LE32(s, at, v);
    BE32(s, at + 4, v);
}
void Text(Sector s, std::size_t at, std::size_t size, std::string_view text) {
    std::fill_n(s.begin() + at, size, ' ');
    std::copy_n(text.begin(), std::min(size, text.size()), s.begin() + at);
}

// A directory record for the root directory; `name` 0 is ".", 1 is "..".
void RootRecord(Sector s, std::size_t at, std::uint8_t name) {
    s[at] = kRootRecordLength;
    Both32(s, at + 2, kRootDirectory);
    Both32(s, at + 10, kDiscSectorSize);
    constexpr std::array<std::uint8_t, 7> kRecorded{126, 12, 13, 0, 0, 0, 0};  // 2026-12-13 00:00 UTC
    std::copy(kRecorded.begin(), kRecorded.end(), s.begin() + at + 18);
    s[at + 25] = kDirectoryFlag;
    Both16(s, at + 28, 1);  // volume sequence number
    s[at + 32] = 1;         // name length
    s[at + 33] = name;
}

void Descriptor(Sector s, std::uint8_t type) {
    s[0] = type;
    std::copy(kStandardId.begin(), kStandardId.end(), s.begin() + 1);
    s[6] = 1;  // version
}

void PrimaryDescriptor(Sector s) {
    Descriptor(s, 1);
    Text(s, 8, 32, "");
    Text(s, 40, 32, kVolumeId);
    Both32(s, 80, kDataDiscSectors);
    Both16(s, 120, 1);  // volume set size
    Both16(s, 124, 1);  // volume sequence number
    Both16(s, 128, kDiscSectorSize);
    Both32(s, 132, kPathTableSize);
    LE32(s, 140, kLittleEndianPathTable);
    BE32(s, 148, kBigEndianPathTable);
    RootRecord(s, 156, 0);
    Text(s, 190, 128, "");  // volume set
    Text(s, 318, 128, "");  // publisher
    Text(s, 446, 128, "");  // data preparer
    Text(s, 574, 128, "");  // application
    Text(s, 702, 37 * 3, "");  // copyright, abstract and bibliographic files
    constexpr std::string_view kCreated = "2026121300000000";
    constexpr std::string_view kNever = "0000000000000000";
    for (const auto& [at, date] : {std::pair{813, kCreated}, {830, kCreated}, {847, kNever}, {864, kCreated}}) {
        std::copy(date.begin(), date.end(), s.begin() + at);
        s[at + 16] = 0;  // UTC
    }
    s[881] = 1;  // file structure version
}

void PathTable(Sector s, bool bigEndian) {
    s[0] = 1;  // name length
    if (bigEndian) {
        BE32(s, 2, kRootDirectory);
        BE16(s, 6, 1);
    } else {
        LE32(s, 2, kRootDirectory);
        LE16(s, 6, 1);
    }
    s[8] = 0;  // the root's name
}

}  // namespace

void ReadDataDiscSector(std::uint32_t lba, Sector sector) {
    std::fill(sector.begin(), sector.end(), 0);
    switch (lba) {
        case kPrimaryDescriptor: PrimaryDescriptor(sector); break;
        case kTerminator: Descriptor(sector, 255); break;
        case kLittleEndianPathTable: PathTable(sector, false); break;
        case kBigEndianPathTable: PathTable(sector, true); break;
        case kRootDirectory:
            RootRecord(sector, 0, 0);
            RootRecord(sector, kRootRecordLength, 1);
            break;
        default: break;
    }
}

}  // namespace emulator
