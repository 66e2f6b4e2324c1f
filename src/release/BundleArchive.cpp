#include "release/BundleFiles.h"

namespace release {

BundleStep<BundleFiles> ReadBundleArchive(const std::filesystem::path& archive) {
    return BundleStep<BundleFiles>::Refuse(BundleFault::Unreadable,
                                           "bundle " + archive.string() + " is an archive; unpack it first");
}

}  // namespace release
