// The program file as the target of a write, on Windows: its read-only attribute is the owner's
// "do not change", and the replacement is refused then, as on Linux for a file with no write bit.
#include "pack/TargetFile.h"

#include <string>

namespace packing {

namespace fs = std::filesystem;

Result<FileAttributes> ReadFileAttributes(const fs::path& path) {
    using R = Result<FileAttributes>;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return R::Refuse("cannot read the attributes of " + path.string() + ": " + ec.message());
    // The write bits are all Windows reports: set unless the file is read-only.
    return R::Ok({static_cast<std::uint32_t>(status.permissions() & fs::perms::mask), 0, 0});
}

Result<Done> CheckCallerMayWrite(const fs::path& path, const FileAttributes& attributes) {
    using R = Result<Done>;
    if ((attributes.mode & static_cast<std::uint32_t>(fs::perms::owner_write)) == 0) {
        return R::Refuse("program file " + path.string() +
                         " is read-only; clear its read-only attribute first if it is meant to be packed");
    }
    return R::Ok({});
}

}  // namespace packing
