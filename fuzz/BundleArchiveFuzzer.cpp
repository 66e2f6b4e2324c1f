// Bundle archives as anyone may hand them to the program, which reads them as root. The first
// byte picks the form: even, the rest is a tar stream that is gzip-compressed here first (so
// that inputs reach the entries rather than stop at a broken compressed stream); odd, the rest
// is the archive file itself. Whatever the bytes, the archive is refused with a reason, or
// read to bundle files only, each within its cap.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "release/BundleArchive.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

la_ssize_t AppendTo(archive*, void* out, const void* buffer, std::size_t length) {
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(), begin,
                                                          begin + length);
    return static_cast<la_ssize_t>(length);
}

// `bytes` as one gzip member, at the fastest level.
std::vector<std::uint8_t> Gzip(std::span<const std::uint8_t> bytes) {
    struct WriterFree {
        void operator()(archive* writer) const { archive_write_free(writer); }
    };
    const std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    std::vector<std::uint8_t> out;
    archive_write_set_format_raw(writer.get());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_filter_option(writer.get(), "gzip", "compression-level", "1");
    Require(archive_write_open2(writer.get(), &out, nullptr, &AppendTo, nullptr, nullptr) == ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    Require(archive_write_header(writer.get(), entry) == ARCHIVE_OK);
    if (!bytes.empty()) archive_write_data(writer.get(), bytes.data(), bytes.size());
    archive_entry_free(entry);
    Require(archive_write_close(writer.get()) == ARCHIVE_OK);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::vector<std::uint8_t> archive = (data[0] % 2 == 0) ? Gzip(rest) : std::vector<std::uint8_t>(rest.begin(), rest.end());

    const auto read = release::ReadBundleArchiveBytes(archive, "fuzz.tar.gz");
    if (!read) {
        Require(!read.refusal().reason.empty());
        return 0;
    }
    for (const auto& [name, bytes] : read.value().files) {
        const auto cap = release::BundleFileCap(name);
        Require(cap.has_value());
        Require(bytes.size() <= *cap);
    }
    return 0;
}
