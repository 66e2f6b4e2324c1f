#include "TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "protocol/ByteOrder.h"
#include "package/PackageLayout.h"
#include "package/VersionRecord.h"

namespace tooltest {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "mavrek-packing-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::set<std::string> ScratchFolder::Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
}

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes Filler(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    std::uint32_t state = 0x9E3779B9u * (seed + 1u);
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>((state >> 24) | 1u);
    }
    return bytes;
}

Bytes FakeProgram(std::size_t before, std::size_t after) {
    Bytes program = Filler(before, 1);
    program.insert(program.end(), package::kMarker.begin(), package::kMarker.end());
    program.resize(program.size() + package::kRawSlotSize + package::kFramedSlotSize, 0);
    const auto record = package::DeliveredRecord().Serialize();
    program.insert(program.end(), record.begin(), record.end());
    const Bytes tail = Filler(after, 2);
    program.insert(program.end(), tail.begin(), tail.end());
    return program;
}

Bytes Frame(std::uint32_t headerPayloadLength, std::size_t payloadBytes) {
    Bytes frame(package::kFrameHeaderSize, 0);
    std::copy(package::kFrameSignature.begin(), package::kFrameSignature.end(), frame.begin());
    const std::uint8_t identity[6] = {0x12, 0xED, 0x34, 0xCB, 0x56, 0xA9};
    std::copy(std::begin(identity), std::end(identity), frame.begin() + package::kFrameIdentityOffset);
    endian::StoreBE32(headerPayloadLength, std::span(frame).subspan(package::kFramePayloadLengthOffset).first<4>());
    const Bytes payload = Filler(payloadBytes, 3);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

}  // namespace tooltest
