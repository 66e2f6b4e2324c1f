// Bundles are made by the Linux build of the packing tool, which carries the SG_IO library the
// bundle holds. On Windows, `write` packs a release into a copy of mavrek.exe, and the release
// archive of the Windows build is the Windows bundle.
#include "pack/Bundle.h"

#include "platform/SharedLibrary.h"

namespace packing {

namespace fs = std::filesystem;

fs::path DefaultTemplateProgram() { return fs::path(platform::ProgramFolder()) / "mavrek.exe"; }

Result<BundleReport> MakeBundle(const BundleRequest&) {
    return Result<BundleReport>::Refuse(
        "bundles are made by the Linux packing tool; on Windows, copy mavrek.exe and pack the release into "
        "the copy with `mavrek-pack write`");
}

}  // namespace packing
