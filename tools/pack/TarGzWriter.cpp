/*
 * Packs one folder and its files into a gzip-compressed tar archive held in memory, using
 * libarchive. TarGzFolder first checks the folder name, then sets up a writer with the
 * pax-restricted tar format and a gzip filter that writes no timestamp. It opens the writer with
 * AppendTo as the write callback, so all output gathers in a local vector. It then adds the folder
 * entry, then one entry per file, each built by RootEntry, and closes the writer. Any libarchive
 * failure becomes a refusal that carries libarchive's own error text.
 */
#include "pack/TarGzWriter.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "release/TextFormat.h"

namespace packing {

namespace {

// These deleters let unique_ptr free the writer and the entries on every return path, including
// the early failure returns.
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// libarchive calls this with each piece of output. The client-data pointer is the vector passed to
// archive_write_open2. Returning the full length tells libarchive that every byte was accepted.
la_ssize_t AppendTo(archive*, void* bytes, const void* buffer, std::size_t length) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(bytes);
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    out.insert(out.end(), begin, begin + length);
    return static_cast<la_ssize_t>(length);
}

// Every entry gets uid and gid 0, the names "root", and the same mtime with zero nanoseconds, so
// the archive depends only on its inputs. If allocation fails the returned pointer is null, and
// the caller checks for that.
std::unique_ptr<archive_entry, EntryFree> RootEntry(const std::string& path, unsigned type, std::uint32_t mode,
                                                    std::int64_t size, std::int64_t modifiedTime) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    if (!entry) return entry;
    archive_entry_set_pathname(entry.get(), path.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), static_cast<__LA_MODE_T>(mode));
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    archive_entry_set_uname(entry.get(), "root");
    archive_entry_set_gname(entry.get(), "root");
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(modifiedTime), 0);
    return entry;
}

}  // namespace

Result<std::vector<std::uint8_t>> TarGzFolder(const std::string& folder, std::span<const BundleFile> files,
                                              std::int64_t modifiedTime) {
    using R = Result<std::vector<std::uint8_t>>;
    // Only one plain name passes, so every entry lands under a single top-level folder. For
    // example, "a/b", "..", and "" are refused.
    if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string::npos) {
        return R::Refuse("the archive's folder \"" + Printable(folder) + "\" is not one plain name");
    }
    const std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    if (!writer) return R::Refuse("cannot set up the archive writer");
    // This reads the writer's most recent error, so it is only meaningful right after the
    // libarchive call that failed.
    auto fail = [&](const std::string& step) {
        const char* text = archive_error_string(writer.get());
        return R::Refuse("cannot " + step + ": " + (text != nullptr ? text : "unknown error"));
    };
    // ustar headers, with a pax record only where a name or value needs one.
    if (archive_write_set_format_pax_restricted(writer.get()) != ARCHIVE_OK) return fail("choose the tar format");
    if (archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK) return fail("choose gzip compression");
    // The archive's own bytes carry no time of their own: the entries' times say when it was made.
    if (archive_write_set_filter_option(writer.get(), "gzip", "timestamp", nullptr) < ARCHIVE_WARN) {
        return fail("leave the time out of the gzip header");
    }
    std::vector<std::uint8_t> bytes;
    // The address of bytes is the client data AppendTo receives. No open or close callbacks are
    // needed.
    if (archive_write_open2(writer.get(), &bytes, nullptr, &AppendTo, nullptr, nullptr) != ARCHIVE_OK) {
        return fail("start the archive");
    }

    // Returns false at the first failing step. A folder has empty contents and skips
    // archive_write_data. The header's size comes from contents.size(), so a short write returns
    // false instead of producing an entry that disagrees with its header.
    const auto add = [&](const std::string& path, unsigned type, std::uint32_t mode, std::span<const std::uint8_t> contents) {
        auto entry = RootEntry(path, type, mode, static_cast<std::int64_t>(contents.size()), modifiedTime);
        if (!entry) return false;
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return false;
        if (!contents.empty() &&
            archive_write_data(writer.get(), contents.data(), contents.size()) != static_cast<la_ssize_t>(contents.size())) {
            return false;
        }
        return archive_write_finish_entry(writer.get()) == ARCHIVE_OK;
    };
    // The folder entry comes first, with a trailing slash and mode 0755, so it precedes its files
    // in the archive.
    if (!add(folder + "/", AE_IFDIR, 0755, {})) return fail("add the folder " + folder + "/ to the archive");
    for (const BundleFile& file : files) {
        if (!add(folder + "/" + file.name, AE_IFREG, file.mode, file.bytes)) {
            return fail("add " + folder + "/" + file.name + " to the archive");
        }
    }
    // Closing flushes the last compressed data and the gzip trailer through AppendTo. The bytes
    // are complete only once this succeeds.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail("finish the archive");
    return R::Ok(std::move(bytes));
}

}  // namespace packing
