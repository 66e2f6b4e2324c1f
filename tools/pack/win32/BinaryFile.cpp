// Whole-file reads and the replacement of a program file on Windows.
#include "pack/BinaryFile.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "pack/TemporaryName.h"
#include "platform/win32/FileReplace.h"

namespace packing {

namespace fs = std::filesystem;

Result<std::vector<std::uint8_t>> ReadBinaryFile(const fs::path& path, std::string_view what, std::uint64_t maxSize,
                                                 std::string_view limitText) {
    using R = Result<std::vector<std::uint8_t>>;
    const std::string name = std::string(what) + " file " + path.string();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return R::Refuse(name + " does not exist");
    if (!fs::is_regular_file(status)) return R::Refuse(name + " is not a regular file");
    auto tooBig = [&](std::uint64_t bytes) {
        return R::Refuse("the " + std::string(what) + " is " + std::to_string(bytes) + " bytes; " +
                         std::string(limitText));
    };
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return R::Refuse("cannot read the size of " + name + ": " + ec.message());
    if (size > maxSize) return tooBig(size);

    std::ifstream in(path, std::ios::binary);
    if (!in) return R::Refuse("cannot open " + name);
    // Reads until the end of the file, and never past the limit should the file grow meanwhile.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, maxSize) + 1));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return R::Refuse("cannot read " + name);
    const auto filled = static_cast<std::uint64_t>(in.gcount());
    if (filled > maxSize) return tooBig(filled);
    bytes.resize(static_cast<std::size_t>(filled));
    return R::Ok(std::move(bytes));
}

// Windows keeps no mode, owner or group that a program file needs: the new file gets the
// folder's inherited access, as any file created there does.
Result<Done> ReplaceFileContents(const fs::path& path, std::span<const std::uint8_t> bytes, const FileAttributes&) {
    using R = Result<Done>;
    const std::string failure = platform::ReplaceFileContents(path, bytes, TemporaryPrefix(path));
    if (!failure.empty()) return R::Refuse(failure);
    return R::Ok({});
}

FileAttributes CallersNewFile(std::uint32_t mode) { return {mode, 0, 0}; }

}  // namespace packing
