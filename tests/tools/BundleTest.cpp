// `mavrek-pack bundle`: a folder or a .tar.gz holding a packed copy of the template, the library
// beside it, a README quoting the release and a checksum file that `sha256sum -c` accepts; every
// refusal leaves nothing behind and the template untouched.
#include <sys/stat.h>

#include <functional>

#include "PackFixture.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// The exact top-level names a bundle folder must hold; ExpectBundle compares this set with
// ScratchEntries, so any extra file also fails.
const std::set<std::string> kBundleFiles = {"README.txt", "SHA256SUMS", "mavrek", "wnaspi32.so"};

class BundleTest : public PackFixture {
public:
    // Public so the RefusalCases lambdas, which receive only a BundleTest&, can reach the scratch
    // folder and the template paths.
    const ScratchFolder& Folder() const { return folder_; }
    // The template and its library live in a folder of their own.
    fs::path TemplateFolder() const { return folder_ / "template"; }
    fs::path TemplatePath() const { return TemplateFolder() / "mavrek"; }
    fs::path LibraryPath() const { return TemplateFolder() / "wnaspi32.so"; }

protected:
    // The template is the real program: `bundle` starts the copy it writes.
    void SetUp() override {
#ifndef MAVREK_TEMPLATE_PROGRAM_FILE
        // Skipping in SetUp skips every test of this fixture, the parameterized BundleRefusalTest
        // cases included.
        GTEST_SKIP() << "this build has no template program";
#else
        scenario_.program = ReadBytes(MAVREK_TEMPLATE_PROGRAM_FILE);
        Prepare(scenario_);
        fs::create_directory(TemplateFolder());
        // Prepare leaves the program at ProgramPath. Moving it into the template folder frees that
        // path, which WrittenProgram and the refusal test then use and clear.
        fs::rename(ProgramPath(), TemplatePath());
        fs::permissions(TemplatePath(), fs::perms(0755));
        WriteBytes(LibraryPath(), library_);
#endif
    }

    // Turns write's argument list into bundle's: {write, P, rest...} becomes {bundle, rest...,
    // --template, T, --output, O}.
    std::vector<std::string> BundleArgs(const fs::path& output, const Scenario& scenario) const {
        std::vector<std::string> args = WriteArgs(scenario);
        args.erase(args.begin() + 1);  // the program file of `write`
        args.front() = "bundle";
        // Appended last and in this order, so the final four arguments are always --template T
        // --output O. The NoOutput case drops the last two, and
        // DefaultTemplateIsBesideTheToolsRealPath drops the two before them.
        args.insert(args.end(), {"--template", TemplatePath().string(), "--output", output.string()});
        return args;
    }

    // What `mavrek-pack write` makes of the template with the same release.
    Bytes WrittenProgram(const Scenario& scenario) {
        // Runs write on a fresh copy so the template itself is never packed in place. EXPECT
        // rather than ASSERT because this helper returns a value.
        WriteBytes(ProgramPath(), ReadBytes(TemplatePath()));
        const ToolRun run = Pack(WriteArgs(scenario));
        EXPECT_EQ(run.status, 0) << run.err;
        const Bytes bytes = ReadBytes(ProgramPath());
        // Removed so the scratch folder holds no program file after the comparison.
        fs::remove(ProgramPath());
        return bytes;
    }

    // Checks a made bundle's contents against the template and the release.
    void ExpectBundle(const fs::path& bundle) {
        EXPECT_EQ(ScratchEntries(bundle), kBundleFiles);
        // The bundle's program must equal byte for byte what write makes from the same template
        // and scenario_, so callers with a changed scenario cannot use ExpectBundle.
        EXPECT_TRUE(ReadBytes(bundle / "mavrek") == WrittenProgram(scenario_));
        EXPECT_TRUE(ReadBytes(bundle / "wnaspi32.so") == library_);
        EXPECT_EQ(Mode(bundle / "mavrek"), 0755u);
        EXPECT_EQ(Mode(bundle / "wnaspi32.so"), 0644u);

        const std::string readme = Text(ReadBytes(bundle / "README.txt"));
        EXPECT_NE(readme.find("program:          mavrek\n"), std::string::npos) << readme;
        EXPECT_NE(readme.find("target version:   \"UB12\""), std::string::npos) << readme;
        EXPECT_NE(readme.find("/dev/sg"), std::string::npos);
        EXPECT_NE(readme.find("--headless"), std::string::npos);

        // The bundle path goes in as $1, quoted, so spaces survive. --strict turns a malformed
        // line in SHA256SUMS into a failure instead of a warning.
        const ToolRun check = Shell("cd \"$1\" && sha256sum --strict -c SHA256SUMS", {bundle.string()});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        // SHA256SUMS cannot list itself, so these three names are all it can check.
        for (const char* name : {"mavrek: OK", "wnaspi32.so: OK", "README.txt: OK"}) {
            EXPECT_NE(check.out.find(name), std::string::npos) << check.out;
        }
    }

    // Lists only the direct entries of the folder, by name, without recursing.
    static std::set<std::string> ScratchEntries(const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }

    Scenario scenario_;
    // 0x1800 (6144) bytes whose contents are only compared, never interpreted.
    Bytes library_ = Filler(0x1800, 3);
};

TEST_F(BundleTest, FolderHoldsThePackedCopyItsLibraryReadmeAndChecksums) {
    const Bytes templateBefore = ReadBytes(TemplatePath());
    // The modification time is kept as well, because rewriting the same bytes would pass the
    // content check but change this.
    const auto modifiedBefore = fs::last_write_time(TemplatePath());

    const fs::path output = folder_ / "mavrek-UB12";
    const ToolRun run = Pack(BundleArgs(output, scenario_));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("made folder " + output.string()), std::string::npos) << run.out;
    ExpectBundle(output);

    // The template is only read.
    EXPECT_TRUE(ReadBytes(TemplatePath()) == templateBefore);
    EXPECT_EQ(fs::last_write_time(TemplatePath()), modifiedBefore);
    // Nothing left behind in the template folder, such as a temporary copy.
    EXPECT_EQ(ScratchEntries(TemplateFolder()), (std::set<std::string>{"mavrek", "wnaspi32.so"}));
}

TEST_F(BundleTest, ArchiveUnpacksWithTarIntoOneFolder) {
    // The .tar.gz ending selects the archive form of the output.
    const fs::path archive = folder_ / "mavrek-UB12.tar.gz";
    const ToolRun run = Pack(BundleArgs(archive, scenario_));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Mode(archive), 0644u);

    const fs::path unpacked = folder_ / "unpacked";
    fs::create_directory(unpacked);
    const ToolRun untar = Shell("tar -xzf \"$1\" -C \"$2\"", {archive.string(), unpacked.string()});
    ASSERT_EQ(untar.status, 0) << untar.err;
    // The archive unpacks into one folder named after it without .tar.gz: mavrek-UB12.tar.gz gives
    // mavrek-UB12.
    EXPECT_EQ(ScratchEntries(unpacked), (std::set<std::string>{"mavrek-UB12"}));
    ExpectBundle(unpacked / "mavrek-UB12");
}

TEST_F(BundleTest, WarningsOfTheReleaseAreShownAndInTheReadme) {
    Scenario scenario = scenario_;
    // The slot runs to 0x110 while the frame ends at 0x100, leaving 0x110 − 0x100 = 16 bytes. That
    // draws a warning and still lets the run succeed with status 0.
    scenario.framed = Frame(0x100, 0x110);  // 16 bytes after the frame
    // Rewrites the release files from the changed copy; scenario_ stays as it was.
    Prepare(scenario);

    const fs::path output = folder_ / "bundle";
    const ToolRun run = Pack(BundleArgs(output, scenario));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("mavrek-pack: warning:"), std::string::npos) << run.err;
    const std::string readme = Text(ReadBytes(output / "README.txt"));
    EXPECT_NE(readme.find("warning: the framed slot holds non-zero bytes after the frame"), std::string::npos)
        << readme;
}

struct RefusalCase {
    std::string name;
    // Runs before the release files are written, so it can alter the scenario, the template
    // folder, or the output path that is later passed to BundleArgs.
    std::function<void(BundleTest&, Scenario&, fs::path& output)> change;
    std::string message;
    // 1 for a refused release or file; 2 for a command-line mistake, used here only by NoOutput.
    int status = 1;
};

// Without this, gtest would print the struct's raw bytes, because a std::function cannot be
// printed.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class BundleRefusalTest : public BundleTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BundleRefusalTest, SaysWhyAndWritesNothing) {
    const RefusalCase& refusal = GetParam();
    Scenario scenario = scenario_;
    fs::path output = folder_ / "out";
    // The change runs before Prepare, so scenario edits end up in the files Prepare writes.
    refusal.change(*this, scenario, output);
    Prepare(scenario);
    // bundle takes no program file, so the copy Prepare writes is removed before the snapshot is
    // taken.
    fs::remove(ProgramPath());
    const auto entriesBefore = folder_.Entries();
    const auto templateEntriesBefore = ScratchEntries(TemplateFolder());
    // TemplateMissing removes the template, so an empty Bytes stands in for it, and the comparison
    // at the end runs only while the file exists.
    const Bytes templateBefore = fs::exists(TemplatePath()) ? ReadBytes(TemplatePath()) : Bytes{};

    std::vector<std::string> args = BundleArgs(output, scenario);
    // A change lambda can only edit values, not drop arguments, so the trailing --output O pair is
    // cut here by the case name.
    if (refusal.name == "NoOutput") args.resize(args.size() - 2);
    const ToolRun run = Pack(args);

    EXPECT_EQ(run.status, refusal.status) << run.out << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    // The whole scratch folder must list the same entries, so a half-written output folder or
    // archive fails the case.
    EXPECT_EQ(folder_.Entries(), entriesBefore);
    EXPECT_EQ(ScratchEntries(TemplateFolder()), templateEntriesBefore);
    if (fs::exists(TemplatePath())) {
        EXPECT_TRUE(ReadBytes(TemplatePath()) == templateBefore);
    }
}

const std::vector<RefusalCase>& RefusalCases() {
    // Built once and returned by reference for ValuesIn. For example, RawOverSlot uses 0x200001 =
    // 2097153 bytes, one byte past 0x200000.
    static const std::vector<RefusalCase> cases = {
        // The release is refused as `write` refuses it.
        {"VersionOfThree", [](BundleTest&, Scenario& s, fs::path&) { s.version = "UB1"; }, "has 3 characters"},
        {"RawOverSlot", [](BundleTest&, Scenario& s, fs::path&) { s.raw = Filler(0x200001, 5); },
         "raw image is 2097153 bytes"},
        {"RawEmpty", [](BundleTest&, Scenario& s, fs::path&) { s.raw = Bytes{}; }, "the raw image is empty"},
        {"RawAllZero", [](BundleTest&, Scenario& s, fs::path&) { s.raw = Bytes(0x1000, 0); },
         "nothing but the byte 0x00"},
        {"FrameWithoutSignature", [](BundleTest&, Scenario& s, fs::path&) { (*s.framed)[0] ^= 0xFF; },
         "does not begin with the signature"},
        {"FramedPayloadAllErased",
         [](BundleTest&, Scenario& s, fs::path&) { std::fill(s.framed->begin() + 32, s.framed->end(), std::uint8_t{0xFF}); },
         "payload holds nothing but the byte 0xFF"},
        {"FrameRunsPastSlot", [](BundleTest&, Scenario& s, fs::path&) { s.framed = Frame(0x100000, 0x10); },
         "framed"},
        // The template and the library beside it.
        {"TemplateWithoutPackage",
         [](BundleTest& t, Scenario&, fs::path&) { WriteBytes(t.TemplatePath(), Filler(0x4000, 9)); }, "marker"},
        {"TemplateMissing", [](BundleTest& t, Scenario&, fs::path&) { fs::remove(t.TemplatePath()); },
         "does not exist"},
        {"LibraryMissing", [](BundleTest& t, Scenario&, fs::path&) { fs::remove(t.LibraryPath()); },
         "the library beside the template"},
        // The output.
        {"OutputFolderExists",
         [](BundleTest&, Scenario&, fs::path& out) { fs::create_directory(out); }, "already exists"},
        {"OutputArchiveExists",
         [](BundleTest&, Scenario&, fs::path& out) {
             // Appends to the path itself: folder/out becomes folder/out.tar.gz. Since output is
             // passed by reference, the run uses this new path.
             out += ".tar.gz";
             WriteBytes(out, Bytes{1, 2, 3});
         },
         "already exists"},
        {"OutputIsDanglingLink",
         [](BundleTest& t, Scenario&, fs::path& out) { fs::create_symlink(t.Folder() / "nowhere", out); },
         "already exists"},
        {"OutputFolderParentMissing",
         [](BundleTest& t, Scenario&, fs::path& out) { out = t.Folder() / "missing" / "out"; }, "does not exist"},
        {"OutputZip", [](BundleTest&, Scenario&, fs::path& out) { out += ".zip"; }, "not .zip"},
        {"OutputArchiveWithoutName",
         [](BundleTest& t, Scenario&, fs::path& out) { out = t.Folder() / ".tar.gz"; }, "needs a name"},
        {"NoOutput", [](BundleTest&, Scenario&, fs::path&) {}, "--output is required", 2},
    };
    return cases;
}

// Each case name becomes the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Refusals, BundleRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return info.param.name; });

// Without --template the tool takes the program beside its own executable, found through its
// real path: a symbolic link to the tool in another folder still finds it.
TEST_F(BundleTest, DefaultTemplateIsBesideTheToolsRealPath) {
    // The tool's real path now sits beside the template mavrek, which is where the default
    // template is looked up.
    fs::copy_file(MAVREK_PACK_EXE, TemplateFolder() / "mavrek-pack");
    fs::permissions(TemplateFolder() / "mavrek-pack", fs::perms(0755));
    fs::create_directory(folder_ / "on-path");
    // The relative target resolves from the link's own folder: on-path/../template/mavrek-pack.
    fs::create_symlink("../template/mavrek-pack", folder_ / "on-path" / "mavrek-pack");

    std::vector<std::string> args = BundleArgs(folder_ / "bundle", scenario_);
    // Removes the --template T pair and keeps --output O.
    args.erase(args.end() - 4, args.end() - 2);  // --template PROGRAM
    const ToolRun run = RunTool(folder_ / "on-path" / "mavrek-pack", args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The printed source is the canonical template path, which shows the tool followed the link to
    // its real location.
    EXPECT_NE(run.out.find("from " + fs::canonical(TemplatePath()).string()), std::string::npos) << run.out;
    ExpectBundle(folder_ / "bundle");
}

}  // namespace
}  // namespace tooltest
