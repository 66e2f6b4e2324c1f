/*
 * Builds an uncompressed ustar archive in memory and gzips it. AddFolder and AddFile check the
 * trailing slash that tells folders from files. AddEntry checks the name and size, writes a
 * 512-byte header and appends the contents padded to whole blocks. Finish returns a copy with the
 * two zero blocks that end an archive, and Gzip compresses those bytes in a single deflate call.
 */
#include "pack/TarArchive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string_view>

namespace packing {

namespace {

constexpr std::size_t kBlock = 512;

// The header fields this writer fills, as offset and width in the 512-byte ustar header.
struct Field {
    std::size_t offset;
    std::size_t width;
};
constexpr Field kName{0, 100};
constexpr Field kMode{100, 8};
constexpr Field kOwner{108, 8};
constexpr Field kGroup{116, 8};
constexpr Field kSize{124, 12};
constexpr Field kModified{136, 12};
constexpr Field kChecksum{148, 8};
constexpr std::size_t kTypeFlag = 156;
constexpr Field kMagic{257, 6};
constexpr Field kVersion{263, 2};
constexpr Field kOwnerName{265, 32};
constexpr Field kGroupName{297, 32};

using Header = std::array<std::uint8_t, kBlock>;

// Text longer than its field is cut off; shorter text leaves the rest of the zeroed header as NUL
// padding.
void PutText(Header& header, Field field, std::string_view text) {
    std::copy_n(text.begin(), std::min(text.size(), field.width), header.begin() + static_cast<std::ptrdiff_t>(field.offset));
}

// Octal digits filling the field but its last byte, which stays NUL.
void PutOctal(Header& header, Field field, std::uint64_t value) {
    // Writes width minus one digits from the right, so higher digits are silently lost; FitsOctal
    // rules that out for the size. For example, mode 0755 in the 8-byte mode field becomes
    // "0000755" followed by NUL.
    for (std::size_t i = field.width - 1; i-- > 0;) {
        header[field.offset + i] = static_cast<std::uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

bool FitsOctal(Field field, std::uint64_t value) {
    // The size field is 12 bytes wide, so its 11 digits hold 33 bits and only sizes below 2^33
    // fit. The bits >= 64 test keeps the shift from reaching 64, which would be undefined.
    const std::size_t bits = 3 * (field.width - 1);
    return bits >= 64 || value < (std::uint64_t{1} << bits);
}

bool SafeName(std::string_view name) {
    // A name must be relative and shorter than 100 bytes, so the name field always keeps a
    // terminating NUL. It must also hold no NUL and no empty component.
    if (name.empty() || name.front() == '/' || name.size() >= kName.width) return false;
    if (name.find('\0') != std::string_view::npos || name.find("//") != std::string_view::npos) return false;
    std::size_t start = 0;
    // Each slash-separated part is checked, and "." or ".." is refused. A folder name such as
    // "bin/" ends the loop after "bin", because start then reaches the name's end.
    while (start < name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Result<Done> TarArchive::AddFolder(const std::string& name, std::uint32_t mode) {
    // The trailing slash is what marks a folder entry here, so AddFile refuses it and AddFolder
    // requires it.
    if (name.empty() || name.back() != '/') return Result<Done>::Refuse("archive folder name must end in /: " + name);
    return AddEntry(name, mode, '5', {});
}

Result<Done> TarArchive::AddFile(const std::string& name, std::uint32_t mode, std::span<const std::uint8_t> contents) {
    if (!name.empty() && name.back() == '/') return Result<Done>::Refuse("archive file name ends in /: " + name);
    return AddEntry(name, mode, '0', contents);
}

Result<Done> TarArchive::AddEntry(const std::string& name, std::uint32_t mode, char type,
                                  std::span<const std::uint8_t> contents) {
    using R = Result<Done>;
    if (!SafeName(name)) return R::Refuse("cannot put \"" + name + "\" into an archive");
    if (!FitsOctal(kSize, contents.size())) return R::Refuse(name + " is too large for an archive entry");

    Header header{};
    PutText(header, kName, name);
    // The mode keeps only the permission, set-id and sticky bits; owner and group are written as
    // id 0 and named root.
    PutOctal(header, kMode, mode & 07777);
    PutOctal(header, kOwner, 0);
    PutOctal(header, kGroup, 0);
    PutOctal(header, kSize, contents.size());
    // Negative times are written as 0, since the field holds only unsigned octal.
    PutOctal(header, kModified, static_cast<std::uint64_t>(std::max<std::int64_t>(modifiedTime_, 0)));
    header[kTypeFlag] = static_cast<std::uint8_t>(type);
    // The magic is six bytes, its NUL included.
    PutText(header, kMagic, std::string_view("ustar\0", 6));
    PutText(header, kVersion, "00");
    PutText(header, kOwnerName, "root");
    PutText(header, kGroupName, "root");

    // The checksum is the byte sum of the header with its own field read as eight blanks,
    // written as six octal digits, NUL, blank.
    std::fill_n(header.begin() + kChecksum.offset, kChecksum.width, ' ');
    // The largest possible sum, 512 × 255 = 130560, is below 8^6 = 262144, so six octal digits
    // always suffice.
    unsigned sum = 0;
    for (std::uint8_t byte : header) sum += byte;
    std::array<char, 8> digits{};
    std::snprintf(digits.data(), digits.size(), "%06o", sum);
    std::copy_n(digits.begin(), 6, header.begin() + kChecksum.offset);
    header[kChecksum.offset + 6] = 0;
    header[kChecksum.offset + 7] = ' ';

    bytes_.insert(bytes_.end(), header.begin(), header.end());
    bytes_.insert(bytes_.end(), contents.begin(), contents.end());
    // Pads to the next 512-byte boundary: a 1000-byte file takes its 512-byte header plus 1024
    // bytes, while a folder adds only its header.
    bytes_.resize((bytes_.size() + kBlock - 1) / kBlock * kBlock, 0);
    return R::Ok({});
}

// Works on a copy, so more entries can still be added and Finish can be called again.
std::vector<std::uint8_t> TarArchive::Finish() const {
    std::vector<std::uint8_t> archive = bytes_;
    archive.resize(archive.size() + 2 * kBlock, 0);
    return archive;
}

Result<std::vector<std::uint8_t>> Gzip(std::span<const std::uint8_t> bytes) {
    using R = Result<std::vector<std::uint8_t>>;
    // The half limit leaves room for deflateBound's margin, so the output size still fits the uInt
    // that avail_out takes.
    if (bytes.size() > std::numeric_limits<uInt>::max() / 2) return R::Refuse("too much to compress in one archive");
    z_stream stream{};
    // Window bits 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return R::Refuse("cannot start the gzip compression");
    }
    // A buffer of deflateBound bytes holds the whole gzip stream, which lets one deflate call with
    // Z_FINISH complete it.
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd frees the stream's state, and deflateEnd runs on both
    // the success and the failure path.
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    // Any status but Z_STREAM_END means the stream was not completed.
    if (status != Z_STREAM_END) return R::Refuse("gzip compression failed");
    out.resize(written);
    return R::Ok(std::move(out));
}

}  // namespace packing
