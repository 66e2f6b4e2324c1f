// Reading a bundle archive: what `mavrek-pack bundle` writes reads back whole and verifies;
// every hostile or damaged archive is refused with its category and the entry it names.
// The archives are built here with libarchive's writer, byte for byte as the case needs.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "PackFixture.h"
#include "release/BundleArchive.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using release::BundleFault;

// Describes one member to write; by default it is a regular file holding the single byte 'x'.
struct Entry {
    Entry(std::string path, unsigned type = AE_IFREG, Bytes data = {'x'}, std::string link = {}, std::string hardlink = {})
        : path(std::move(path)), type(type), data(std::move(data)), link(std::move(link)), hardlink(std::move(hardlink)) {}

    std::string path;
    unsigned type;
    Bytes data;
    // When set, the entry is written with this symbolic link target.
    std::string link;      // a symbolic link's target
    // When set, the entry is written as a hard link to this path and carries no data.
    std::string hardlink;  // a hard link's target
};

// Folder entries carry no data, and their paths end in a slash as tar writes them.
Entry Folder(const std::string& path) { return {path, AE_IFDIR, {}}; }

// The deleter frees the writer on every return path from Tar and Gzip.
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

// This write callback for archive_write_open2 appends each block libarchive emits to the Bytes
// passed as client data. It reports the whole length as written, so the writer never retries a
// partial write.
la_ssize_t AppendTo(archive*, void* out, const void* buffer, std::size_t length) {
    const auto* begin = static_cast<const std::uint8_t*>(buffer);
    static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), begin, begin + length);
    return static_cast<la_ssize_t>(length);
}

// `entries` as an uncompressed ustar stream.
Bytes Tar(const std::vector<Entry>& entries) {
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    Bytes out;
    // Restricted pax writes plain ustar headers and adds a pax extended record only when a field
    // does not fit, as the 5000-character name in LongName needs.
    EXPECT_EQ(archive_write_set_format_pax_restricted(writer.get()), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open2(writer.get(), &out, nullptr, &AppendTo, nullptr, nullptr), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, (1u << 8) | 3u);  // /dev/null
        // Only regular files that are not hard links carry data. Folders, links and devices get
        // size 0, so no data blocks follow their headers.
        const bool hasData = e.type == AE_IFREG && e.hardlink.empty();
        archive_entry_set_size(entry, hasData ? static_cast<la_int64_t>(e.data.size()) : 0);
        // A header written with a warning still counts as written, so only errors fail here.
        EXPECT_GE(archive_write_header(writer.get(), entry), ARCHIVE_WARN) << archive_error_string(writer.get());
        if (hasData && !e.data.empty()) archive_write_data(writer.get(), e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    // Closing flushes the last block and the end-of-archive padding into `out`.
    EXPECT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
    return out;
}

// Any bytes as one gzip member.
Bytes Gzip(const Bytes& bytes) {
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    Bytes out;
    // The raw format with the gzip filter makes the single entry's data the whole stream, so the
    // output is one gzip member of exactly `bytes` with no tar header inside.
    archive_write_set_format_raw(writer.get());
    archive_write_add_filter_gzip(writer.get());
    EXPECT_EQ(archive_write_open2(writer.get(), &out, nullptr, &AppendTo, nullptr, nullptr), ARCHIVE_OK);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    EXPECT_EQ(archive_write_header(writer.get(), entry), ARCHIVE_OK);
    archive_write_data(writer.get(), bytes.data(), bytes.size());
    archive_entry_free(entry);
    EXPECT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
    return out;
}

// The header of `path` in a ustar stream claims `size` bytes, with its data left as it was.
Bytes ClaimSize(Bytes tar, const std::string& path, std::uint64_t size) {
    // Headers are matched by the NUL-terminated name at offset 0 of each 512-byte block.
    for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
        if (std::string(reinterpret_cast<const char*>(&tar[at])) != path) continue;
        char field[13];
        // The size field at offset 124 is 12 bytes: 11 octal digits plus the NUL written by
        // snprintf, so copying 12 bytes includes the terminator. For example, size 8 becomes
        // "00000000010".
        std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
        std::copy(field, field + 12, tar.begin() + static_cast<std::ptrdiff_t>(at + 124));
        // Ustar computes the checksum with its eight bytes at offset 148 counted as spaces, so
        // they are blanked before every byte of the header is summed.
        std::fill(tar.begin() + static_cast<std::ptrdiff_t>(at + 148), tar.begin() + static_cast<std::ptrdiff_t>(at + 156), ' ');
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i) sum += tar[at + i];
        // The sum is written as six octal digits and a NUL, and the eighth byte keeps the space
        // from the fill. The header then reads back valid but claims the new size.
        std::snprintf(field, sizeof field, "%06o", sum);
        std::copy(field, field + 7, tar.begin() + static_cast<std::ptrdiff_t>(at + 148));
        return tar;
    }
    // When no header has that name, the failure is recorded and the stream comes back unchanged.
    ADD_FAILURE() << "no header for " << path;
    return tar;
}

Bytes TarGz(const std::vector<Entry>& entries) { return Gzip(Tar(entries)); }

// A complete bundle's names in the folder "b", with `extra` after them.
std::vector<Entry> BundleWith(std::vector<Entry> extra) {
    // The top folder "b" and the four names it holds, each a one-byte file.
    std::vector<Entry> entries = {Folder("b/"), {"b/mavrek"}, {"b/wnaspi32.so"}, {"b/README.txt"}, {"b/SHA256SUMS"}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

struct ArchiveCase {
    std::string name;
    std::function<Bytes()> archive;
    BundleFault fault;
    // This text must occur somewhere in the refusal's reason, not match it whole.
    std::string named;  // in the refusal: the entry, or the reason
};

// With this overload gtest shows the case's name in messages instead of the raw bytes of its
// std::function.
void PrintTo(const ArchiveCase& c, std::ostream* out) { *out << c.name; }

class ArchiveRefusal : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveRefusal, RefusesTheWholeArchiveAndNamesWhy) {
    const ArchiveCase& c = GetParam();
    ScratchFolder folder;
    const fs::path path = folder / "bundle.tar.gz";
    const Bytes bytes = c.archive();
    WriteBytes(path, bytes);
    // From a file and from memory alike.
    for (const auto& read : {release::ReadBundleArchive(path), release::ReadBundleArchiveBytes(bytes, path.string())}) {
        // Both readers must refuse the same bytes with the same fault, and each reason must name
        // both the expected entry or cause and the file's path, which the in-memory reader is
        // given as its display name.
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.refusal().fault, c.fault) << read.refusal().reason;
        EXPECT_NE(read.refusal().reason.find(c.named), std::string::npos) << read.refusal().reason;
        EXPECT_NE(read.refusal().reason.find(path.string()), std::string::npos) << read.refusal().reason;
    }
}

const std::vector<ArchiveCase>& ArchiveCases() {
    // The cap is dereferenced without a check, so "mavrek" must have one. Only the first call's
    // value is captured, because the static vector is built once.
    const std::uint64_t programCap = *release::BundleFileCap("mavrek");
    static const std::vector<ArchiveCase> cases = {
        {"ParentAtTheTop", [] { return TarGz({{"../x"}}); }, BundleFault::HostileEntry, "\"../x\""},
        {"ParentInsideTheFolder", [] { return TarGz(BundleWith({{"b/../x"}})); }, BundleFault::HostileEntry, "\"b/../x\""},
        {"ParentAsTheWholeName", [] { return TarGz({{"b/.."}}); }, BundleFault::HostileEntry, "\"b/..\""},
        {"AbsolutePath", [] { return TarGz({{"/etc/x"}}); }, BundleFault::HostileEntry, "\"/etc/x\" is an absolute path"},
        {"DotPart", [] { return TarGz({Folder("./"), {"./mavrek"}}); }, BundleFault::HostileEntry, "\"./\""},
        {"EmptyPart", [] { return TarGz({{"b//mavrek"}}); }, BundleFault::HostileEntry, "\"b//mavrek\""},
        {"SymbolicLink", [] { return TarGz({Folder("b/"), {"b/mavrek", AE_IFLNK, {}, "/bin/sh"}}); },
         BundleFault::HostileEntry, "\"b/mavrek\" is a symbolic link"},
        {"HardLink", [] { return TarGz(BundleWith({{"b/SHA256SUMS.minisig", AE_IFREG, {}, "", "b/mavrek"}})); },
         BundleFault::HostileEntry, "\"b/SHA256SUMS.minisig\" is a hard link"},
        {"CharacterDevice", [] { return TarGz({Folder("b/"), {"b/wnaspi32.so", AE_IFCHR, {}}}); },
         BundleFault::HostileEntry, "\"b/wnaspi32.so\" is a character device"},
        {"BlockDevice", [] { return TarGz({Folder("b/"), {"b/wnaspi32.so", AE_IFBLK, {}}}); },
         BundleFault::HostileEntry, "\"b/wnaspi32.so\" is a block device"},
        {"Fifo", [] { return TarGz({Folder("b/"), {"b/SHA256SUMS", AE_IFIFO, {}}}); },
         BundleFault::HostileEntry, "\"b/SHA256SUMS\" is a FIFO"},
        {"DuplicateName", [] { return TarGz(BundleWith({{"b/mavrek", AE_IFREG, {'y'}}})); },
         BundleFault::HostileEntry, "\"b/mavrek\" names mavrek a second time"},
        {"DuplicateNameAtTheTop", [] { return TarGz({{"README.txt"}, {"README.txt"}}); },
         BundleFault::HostileEntry, "\"README.txt\" names README.txt a second time"},
        // The header claims a byte more than the cap and the data is not there: refused from the
        // header, never read (a read would find the archive cut short).
        {"HeaderClaimsMoreThanTheCap",
         [programCap] { return Gzip(ClaimSize(Tar({Folder("b/"), {"b/mavrek", AE_IFREG, Bytes(16, 'x')}}), "b/mavrek", programCap + 1)); },
         BundleFault::HostileEntry, "\"b/mavrek\" claims " + std::to_string(programCap + 1) + " bytes"},
        {"SmallFileBeyondItsCap", [] { return TarGz({{"SHA256SUMS.minisig", AE_IFREG, Bytes(16 * 1024 + 1, 'x')}}); },
         BundleFault::HostileEntry, "\"SHA256SUMS.minisig\" claims 16385 bytes"},
        {"UnknownName", [] { return TarGz(BundleWith({{"b/extra.sh"}})); }, BundleFault::HostileEntry,
         "\"b/extra.sh\" is no file of a bundle"},
        {"TwoTopFolders", [] { return TarGz({Folder("a/"), {"a/mavrek"}, Folder("b/"), {"b/README.txt"}}); },
         BundleFault::HostileEntry, "\"b/\" is in a second top folder"},
        {"FilesOfTwoFoldersWithoutFolderEntries", [] { return TarGz({{"a/mavrek"}, {"b/README.txt"}}); },
         BundleFault::HostileEntry, "\"b/README.txt\" is in a second top folder"},
        {"FolderInsideTheFolder", [] { return TarGz({Folder("b/"), Folder("b/lib/")}); }, BundleFault::HostileEntry,
         "\"b/lib/\" is a folder inside the top folder"},
        {"FileTwoFoldersDown", [] { return TarGz({{"b/lib/mavrek"}}); }, BundleFault::HostileEntry,
         "\"b/lib/mavrek\" is inside a folder"},
        {"FileAtTheTopBesideTheFolder", [] { return TarGz({Folder("b/"), {"b/mavrek"}, {"README.txt"}}); },
         BundleFault::HostileEntry, "\"README.txt\" is at the top beside the folder \"b\""},
        {"FolderBesideFilesAtTheTop", [] { return TarGz({{"mavrek"}, Folder("b/")}); }, BundleFault::HostileEntry,
         "\"b/\" is a folder beside files at the top"},
        {"UnprintableName", [] { return TarGz({{"b/mavrek\x1b[2J"}}); }, BundleFault::HostileEntry,
         "\"b/mavrek\\x1B[2J\" is no file of a bundle"},
        // A pax record makes a name of any length; the refusal shows only its start.
        {"LongName", [] { return TarGz({{"b/" + std::string(5000, 'a')}}); }, BundleFault::HostileEntry,
         "\"b/" + std::string(198, 'a') + "...\" is no file of a bundle"},
        {"PlainTarNotGzip", [] { return Tar(BundleWith({})); }, BundleFault::Unreadable, "is not a gzip-compressed tar archive"},
        {"TextNotAnArchive", [] { return Bytes{'h', 'e', 'l', 'l', 'o', '\n'}; }, BundleFault::Unreadable,
         "is not a gzip-compressed tar archive"},
        {"EmptyFile", [] { return Bytes{}; }, BundleFault::Unreadable, "is not a gzip-compressed tar archive"},
        {"GzipOfNoTar", [] { return Gzip(Filler(3000, 5)); }, BundleFault::Unreadable, "is damaged: "},
        {"GzipHeaderThenGarbage",
         [] {
             // A well-formed ten-byte gzip header with deflate as its method, followed by bytes
             // that are not valid deflate data.
             Bytes bytes = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
             const Bytes garbage = Filler(600, 6);
             bytes.insert(bytes.end(), garbage.begin(), garbage.end());
             return bytes;
         },
         BundleFault::Unreadable, "is damaged: "},
        {"Truncated",
         [] {
             // Halving the compressed stream ends it part way through, so the reader meets the end
             // of its input before the end of the archive.
             Bytes gz = TarGz(BundleWith({{"b/SHA256SUMS.minisig", AE_IFREG, Filler(9000, 9)}}));
             gz.resize(gz.size() / 2);
             return gz;
         },
         BundleFault::Unreadable, "is damaged: "},
        // A header whose checksum no longer matches its bytes.
        {"DamagedHeader",
         [] {
             Bytes tar = Tar(BundleWith({}));
             // The first entry "b/" is a folder with no data, so the second header starts at 512.
             // Byte 3 of "b/mavrek" is 'a', and the XOR turns it into 'A' while the stored
             // checksum stays as it was.
             tar[512 + 3] ^= 0x20;  // the name of the second entry
             return Gzip(tar);
         },
         BundleFault::Unreadable, "is damaged: "},
    };
    return cases;
}

// Each case's name becomes the test's suffix, so names must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveRefusal, ::testing::ValuesIn(ArchiveCases()),
                         [](const auto& info) { return info.param.name; });

// Both layouts of a good archive read to the same files; the bytes are the entries' own.
TEST(BundleArchiveRead, FilesInOneFolderOrAtTheTop) {
    // At 70000 bytes the program spans many 512-byte tar blocks and more than one read buffer.
    const Bytes program = Filler(70000, 1);  // spans many reads and blocks
    // The empty README checks that a zero-length file reads back as present and empty.
    const Bytes empty;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"mavrek", program}, {"wnaspi32.so", Filler(513, 2)}, {"README.txt", empty}, {"SHA256SUMS", Filler(64, 3)}};
    std::vector<Entry> inFolder = {Folder("mavrek-UB12/")};
    std::vector<Entry> atTop;
    // Files under "b/" with no folder entry must still be taken as one top folder.
    std::vector<Entry> withoutFolderEntry;
    for (const auto& [name, bytes] : files) {
        inFolder.push_back({"mavrek-UB12/" + name, AE_IFREG, bytes});
        atTop.push_back({name, AE_IFREG, bytes});
        withoutFolderEntry.push_back({"b/" + name, AE_IFREG, bytes});
    }
    for (const auto& entries : {inFolder, atTop, withoutFolderEntry}) {
        const auto read = release::ReadBundleArchiveBytes(TarGz(entries), "test.tar.gz");
        ASSERT_TRUE(read) << read.refusal().reason;
        // Exactly four files means a folder entry never becomes a file of its own.
        EXPECT_EQ(read.value().files.size(), files.size());
        for (const auto& [name, bytes] : files) {
            // Files are looked up by their bare name, whatever folder the archive put them in.
            const Bytes* got = read.value().Find(name);
            ASSERT_NE(got, nullptr) << name;
            EXPECT_TRUE(*got == bytes) << name;
        }
    }
}

// A file exactly at its cap is taken; the byte after it is not (SmallFileBeyondItsCap).
TEST(BundleArchiveRead, AFileAtItsCapIsTaken) {
    // Exactly 16 KiB, one byte under the 16385 that SmallFileBeyondItsCap refuses.
    const auto read = release::ReadBundleArchiveBytes(TarGz({{"SHA256SUMS.minisig", AE_IFREG, Bytes(16 * 1024, 'x')}}), "t.tar.gz");
    ASSERT_TRUE(read) << read.refusal().reason;
    EXPECT_EQ(read.value().Find("SHA256SUMS.minisig")->size(), 16u * 1024);
}

TEST(BundleArchiveRead, MissingOrNotARegularFileIsUnreadable) {
    ScratchFolder folder;
    // A path that does not exist is refused as Unreadable, not reported as a failure to open.
    const auto missing = release::ReadBundle(folder / "none.tar.gz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.refusal().fault, BundleFault::Unreadable);
    EXPECT_NE(missing.refusal().reason.find("does not exist"), std::string::npos) << missing.refusal().reason;

    // A FIFO with an archive's name is looked at, never waited on.
    const fs::path fifo = folder / "pipe.tar.gz";
    // Reading a FIFO with no writer would block, so the test only ends if the reader checks the
    // file's type before opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto piped = release::ReadBundleArchive(fifo);
    ASSERT_FALSE(piped);
    EXPECT_EQ(piped.refusal().fault, BundleFault::Unreadable);
    EXPECT_NE(piped.refusal().reason.find("is not a regular file"), std::string::npos) << piped.refusal().reason;
}

// What `mavrek-pack bundle` writes: the same files as the system's tar unpacks, and a signed
// archive verifies as its folder does.
class PackedArchiveTest : public PackFixture {
protected:
    // Without a template program from the build, every test in this fixture is skipped.
    void SetUp() override {
#ifndef MAVREK_TEMPLATE_PROGRAM_FILE
        GTEST_SKIP() << "this build has no template program";
#else
        Prepare(Scenario{});
        fs::create_directory(folder_ / "template");
        WriteBytes(folder_ / "template" / "mavrek", ReadBytes(MAVREK_TEMPLATE_PROGRAM_FILE));
        // The template is given mode 0755, so the copy the tool reads is executable.
        fs::permissions(folder_ / "template" / "mavrek", fs::perms(0755));
        // The shared library is filled with 0x1800 bytes of filler.
        WriteBytes(folder_ / "template" / "wnaspi32.so", Filler(0x1800, 3));
#endif
    }

    // Runs the bundle command on the fixture's raw and framed images, with version UB12 and the
    // template program. Extra arguments such as --sign go at the end.
    ToolRun Bundle(const fs::path& output, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"bundle", "--raw", RawPath().string(), "--framed", FramedPath().string(),
                                         "--version", "UB12", "--template", (folder_ / "template" / "mavrek").string(),
                                         "--output", output.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return Pack(args);
    }
};

TEST_F(PackedArchiveTest, ReadsBackTheFilesTarUnpacks) {
    // Writes an unencrypted key pair; the tests use publisher.key to sign and publisher.pub to
    // verify.
    const ToolRun keygen = Pack({"keygen", "--output", (folder_ / "publisher").string(), "--unencrypted"});
    ASSERT_EQ(keygen.status, 0) << keygen.err;
    const fs::path archive = folder_ / "mavrek-UB12.tar.gz";
    const ToolRun made = Bundle(archive, {"--sign", (folder_ / "publisher.key").string()});
    ASSERT_EQ(made.status, 0) << made.err;

    const auto read = release::ReadBundle(archive);
    ASSERT_TRUE(read) << read.refusal().reason;
    fs::create_directory(folder_ / "unpacked");
    // The paths reach the shell as $1 and $2, so their quoting does not depend on what they
    // contain.
    const ToolRun untar = Shell("tar -xzf \"$1\" -C \"$2\"", {archive.string(), (folder_ / "unpacked").string()});
    ASSERT_EQ(untar.status, 0) << untar.err;
    std::size_t unpacked = 0;
    // The archive holds a single folder named after the version, mavrek-UB12.
    for (const auto& entry : fs::directory_iterator(folder_ / "unpacked" / "mavrek-UB12")) {
        ++unpacked;
        const Bytes* bytes = read.value().Find(entry.path().filename().string());
        ASSERT_NE(bytes, nullptr) << entry.path();
        EXPECT_TRUE(*bytes == ReadBytes(entry.path())) << entry.path();
    }
    // A signed bundle unpacks to five files, and the reader must have taken exactly as many.
    EXPECT_EQ(unpacked, 5u);
    EXPECT_EQ(read.value().files.size(), unpacked);

    const ToolRun verified = Pack({"verify", archive.string(), "--key", (folder_ / "publisher.pub").string()});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("verified"), std::string::npos) << verified.out;
}

// A signed archive with one entry more is refused by verify for that entry, not for its sums.
TEST_F(PackedArchiveTest, VerifyRefusesAHostileEntryInASignedArchive) {
    ASSERT_EQ(Pack({"keygen", "--output", (folder_ / "publisher").string(), "--unencrypted"}).status, 0);
    const fs::path archive = folder_ / "mavrek-UB12.tar.gz";
    ASSERT_EQ(Bundle(archive, {"--sign", (folder_ / "publisher.key").string()}).status, 0);
    // Unpacks the signed archive, adds a symbolic link beside the files, and repacks it in place
    // under the same folder. The signed files are left as they were.
    const ToolRun appended = Shell("cd \"$1\" && mkdir x && tar -xzf \"$2\" -C x && ln -s /etc/shadow x/mavrek-UB12/README.txt.bak"
                                   " && tar -czf \"$2\" -C x mavrek-UB12",
                                   {folder_.path().string(), archive.string()});
    ASSERT_EQ(appended.status, 0) << appended.err;

    const ToolRun verified = Pack({"verify", archive.string(), "--key", (folder_ / "publisher.pub").string()});
    // Verify must exit with status 1 and name the link as its reason, and it must not report the
    // archive as verified.
    EXPECT_EQ(verified.status, 1) << verified.out;
    EXPECT_NE(verified.err.find("\"mavrek-UB12/README.txt.bak\" is a symbolic link"), std::string::npos) << verified.err;
    EXPECT_EQ(verified.out.find("verified"), std::string::npos) << verified.out;
}

}  // namespace
}  // namespace tooltest
