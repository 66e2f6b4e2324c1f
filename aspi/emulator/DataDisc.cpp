#include "emulator/DataDisc.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "protocol/ByteOrder.h"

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

template <std::size_t N>
std::span<std::uint8_t, N> At(Sector s, std::size_t at) {
    return s.subspan(at).first<N>();
}
// ISO 9660 keeps most numbers twice, little-endian then big-endian.
void Both16(Sector s, std::size_t at, std::uint16_t v) {
    endian::StoreLE16(v, At<2>(s, at));
    endian::StoreBE16(v, At<2>(s, at + 2));
}
void Both32(Sector s, std::size_t at, std::uint32_t v) {
    endian::StoreLE32(v, At<4>(s, at));
    endian::StoreBE32(v, At<4>(s, at + 4));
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
    endian::StoreLE32(kLittleEndianPathTable, At<4>(s, 140));
    endian::StoreBE32(kBigEndianPathTable, At<4>(s, 148));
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
        endian::StoreBE32(kRootDirectory, At<4>(s, 2));
        endian::StoreBE16(1, At<2>(s, 6));  // the parent: the root itself
    } else {
        endian::StoreLE32(kRootDirectory, At<4>(s, 2));
        endian::StoreLE16(1, At<2>(s, 6));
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
