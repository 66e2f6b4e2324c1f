// `mavrek --release BUNDLE`: the installed program (the template, which carries no release)
// beside the emulator library flashes a signed bundle's release, and refuses every bundle it
// cannot trust before any request reaches a drive.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "BuiltProgramTest.h"
#include "ChildProcess.h"
#include "HeadlessFixture.h"
#include "runlog/History.h"

namespace headless_tests {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMinisign = "/usr/bin/minisign";

struct Ran {
    std::optional<int> code;
    std::string out;
    std::string errors;
};

class ReleaseBundleTest : public BuiltProgramTest {
public:
    void SetUp() override {
        BuiltProgramTest::SetUp();
        // The installed program: the build's template, without a release of its own.
        fs::remove(program_);
        fs::copy_file(MAVREK_TEMPLATE_PROGRAM, program_);
    }

    Ran Run(const std::string& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment) {
        const std::string tag = "run-" + std::to_string(++runs_);
        const fs::path out = folder_ / (tag + ".out");
        const fs::path err = folder_ / (tag + ".err");
        ChildProcess child(program, arguments, environment, err, out);
        Ran ran;
        ran.code = child.Wait(std::chrono::seconds(120));
        ran.out = ReadText(out);
        ran.errors = ReadText(err);
        return ran;
    }

    Ran Mavrek(const std::vector<std::string>& arguments) { return Run(program_, arguments, Environment()); }
    Ran Pack(const std::vector<std::string>& arguments) { return Run(MAVREK_PACK_EXE, arguments, ChildEnvironment({})); }

    // An unencrypted key pair NAME.pub / NAME.key made by mavrek-pack; returns NAME's path.
    fs::path Keygen(const std::string& name) {
        const fs::path base = folder_ / name;
        const Ran made = Pack({"keygen", "--output", base.string(), "--unencrypted"});
        EXPECT_EQ(made.code, 0) << made.errors;
        return base;
    }

    // The key id that a public key file's comment names ("untrusted comment: ... KEYID"), padded to
    // the 16 digits the program prints: stock minisign leaves out leading zeros.
    static std::string KeyIdOf(const fs::path& base) {
        const std::string text = ReadText(base.string() + ".pub");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(text, match, std::regex("^untrusted comment: .* ([0-9A-F]{1,16})\n"))) << text;
        const std::string id = match.size() > 1 ? match[1].str() : std::string();
        return std::string(16 - id.size(), '0') + id;
    }

    // A bundle of the demo release made by mavrek-pack; `extra`: --sign KEY.
    fs::path Bundle(const std::string& name, const std::vector<std::string>& extra = {}) {
        const fs::path output = folder_ / name;
        std::vector<std::string> arguments = {"bundle",    "--raw",      MAVREK_DEMO_FIRMWARE_DIR "/raw.bin",
                                              "--framed",  MAVREK_DEMO_FIRMWARE_DIR "/framed.bin",
                                              "--version", MAVREK_DEMO_FIRMWARE_VERSION,
                                              "--template", MAVREK_TEMPLATE_PROGRAM,
                                              "--output",  output.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const Ran made = Pack(arguments);
        EXPECT_EQ(made.code, 0) << made.errors;
        return output;
    }

    std::vector<nlohmann::json> Events(const std::string& out) const {
        std::vector<nlohmann::json> events;
        for (const auto& line : Lines(out)) {
            if (!line.empty()) events.push_back(nlohmann::json::parse(line));
        }
        return events;
    }

    std::vector<runlog::HistoryEntry> History() const {
        std::istringstream lines(ReadText(folder_ / "state-home/mavrek/history.jsonl"));
        return runlog::FoldAttempts(runlog::ReadHistory(lines).entries);
    }

    std::string RequestLog() const { return ReadText(folder_ / "requests.jsonl"); }
    // The emulator keeps a state file only for a drive whose flash or identity changed.
    bool DrivesUntouched() const {
        std::error_code error;
        return !fs::exists(folder_ / "state", error) || fs::is_empty(folder_ / "state", error);
    }

    void ExpectEveryDemoDriveUpdated(const std::string& keyId, const std::string& signature) {
        const auto history = History();
        ASSERT_EQ(history.size(), 2u) << ReadText(folder_ / "state-home/mavrek/history.jsonl");
        for (const auto& entry : history) {
            EXPECT_EQ(entry.result, runlog::HistoryResult::Updated);
            EXPECT_EQ(entry.revisionAfter, MAVREK_DEMO_FIRMWARE_VERSION);
            EXPECT_EQ(entry.keyId, keyId);
            EXPECT_EQ(entry.signature, signature);
            EXPECT_FALSE(entry.releaseSource.empty());
        }
    }

    int runs_ = 0;
};

void EditText(const fs::path& file, const std::function<void(std::string&)>& edit) {
    std::string text = ReadText(file);
    edit(text);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(ReleaseBundleTest, TheTemplateFlashesASignedBundlesReleaseAndTheHistoryNamesTheKey) {
    const fs::path key = Keygen("publisher");
    const fs::path bundle = Bundle("bundle", {"--sign", key.string() + ".key"});
    const std::string keyId = KeyIdOf(key);

    const Ran run = Mavrek({"--release", bundle.string(), "--key", key.string() + ".pub", "--headless", "--yes", "--json"});
    EXPECT_EQ(run.code, 0) << run.errors;
    EXPECT_NE(run.errors.find("mavrek: release from " + bundle.string() + ": signed by key " + keyId + " (" +
                              key.string() + ".pub): mavrek release " MAVREK_DEMO_FIRMWARE_VERSION " edition none raw sha256 "),
              std::string::npos)
        << run.errors;

    // The release's provenance comes before anything a drive said.
    const auto events = Events(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["event"], "release");
    EXPECT_EQ(events[0]["source"], "bundle");
    EXPECT_EQ(events[0]["bundle"], bundle.string());
    EXPECT_EQ(events[0]["signature"], "checked");
    EXPECT_EQ(events[0]["key-id"], keyId);
    EXPECT_EQ(events[0]["key-file"], key.string() + ".pub");
    EXPECT_EQ(events[0]["trusted-comment"].get<std::string>().find("mavrek release " MAVREK_DEMO_FIRMWARE_VERSION), 0u);
    EXPECT_EQ(events[0]["raw-sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(events.back()["exitCode"], 0);

    ExpectEveryDemoDriveUpdated(keyId, "checked");
    const auto table = Mavrek({"--history"});
    EXPECT_NE(table.out.find(MAVREK_DEMO_FIRMWARE_VERSION " (key " + keyId + ")"), std::string::npos) << table.out;
}

// The installed program checks what a signed bundle's release would do before anyone flashes
// it: the bundle is verified first, the plan names the bundle's version, and nothing is written.
TEST_F(ReleaseBundleTest, ACheckOfASignedBundlesReleaseWritesNothing) {
    const fs::path key = Keygen("publisher");
    const fs::path bundle = Bundle("bundle", {"--sign", key.string() + ".key"});

    const Ran run = Mavrek({"--check", "--release", bundle.string(), "--key", key.string() + ".pub", "--json"});
    EXPECT_EQ(run.code, 0) << run.errors;
    const auto events = Events(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0]["event"], "release");
    EXPECT_EQ(events[0]["key-id"], KeyIdOf(key));
    int plans = 0;
    for (const auto& event : events) {
        if (event["event"] != "drive-plan") continue;
        ++plans;
        EXPECT_EQ(event["decision"], "update") << event;
        EXPECT_EQ(event["to"], MAVREK_DEMO_FIRMWARE_VERSION) << event;
    }
    EXPECT_EQ(plans, 2) << run.out;
    EXPECT_TRUE(DrivesUntouched());
    EXPECT_TRUE(History().empty());
}

TEST_F(ReleaseBundleTest, AKeyAndSignatureOfTheStockMinisignAreTrusted) {
    if (::access(kMinisign, X_OK) != 0) GTEST_SKIP() << "minisign is not installed";
    const fs::path key = folder_ / "minisign";
    const Ran generated = Run(kMinisign, {"-G", "-W", "-p", key.string() + ".pub", "-s", key.string() + ".key"},
                              ChildEnvironment({}));
    ASSERT_EQ(generated.code, 0) << generated.errors;
    const fs::path bundle = Bundle("bundle");
    const Ran signedRun = Run(kMinisign, {"-S", "-s", key.string() + ".key", "-m", (bundle / "SHA256SUMS").string(), "-t",
                                          "a repair shop's release"},
                              ChildEnvironment({}));
    ASSERT_EQ(signedRun.code, 0) << signedRun.errors;
    ASSERT_TRUE(fs::exists(bundle / "SHA256SUMS.minisig"));

    const Ran run = Mavrek({"--release", bundle.string(), "--key", key.string() + ".pub", "--headless", "--yes"});
    EXPECT_EQ(run.code, 0) << run.errors;
    EXPECT_NE(run.errors.find("): a repair shop's release\n"), std::string::npos) << run.errors;
    ExpectEveryDemoDriveUpdated(KeyIdOf(key), "checked");
}

TEST_F(ReleaseBundleTest, AllowUnsignedFlashesAnUnsignedArchiveWithAWarningThatTheRecordKeeps) {
    const fs::path bundle = Bundle("bundle.tar.gz");
    const Ran run = Mavrek({"--release", bundle.string(), "--allow-unsigned", "--headless", "--yes"});
    EXPECT_EQ(run.code, 0) << run.errors;
    EXPECT_NE(run.errors.find("mavrek: warning: the bundle is unsigned: it has no SHA256SUMS.minisig; flashing it "
                              "because of --allow-unsigned\n"),
              std::string::npos)
        << run.errors;
    ExpectEveryDemoDriveUpdated("", "unsigned");
    const auto logs = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder_ / "state-home/mavrek")) {
            if (entry.path().filename().string().starts_with("run-")) found.push_back(entry.path());
        }
        return found;
    }();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadText(logs[0]);
    EXPECT_NE(log.find("release source: bundle " + bundle.string() + ", unsigned; flashed because of --allow-unsigned"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("warning: the bundle is unsigned"), std::string::npos) << log;
}

// Waits until `file` holds `text`, or the child ended, or 30 seconds passed.
bool WaitForText(ChildProcess& child, const fs::path& file, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadText(file).find(text) != std::string::npos) return true;
        if (!child.Running()) return ReadText(file).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The window: a refused bundle is told in a box before the window (and its drive search) is
// made; an accepted one is the release the window's run records.
TEST_F(ReleaseBundleTest, TheWindowChecksTheBundleBeforeItLooksForADrive) {
    const fs::path key = Keygen("publisher");
    const fs::path bundle = Bundle("bundle", {"--sign", key.string() + ".key"});
    const fs::path unsignedBundle = Bundle("unsigned");

    const fs::path refusedErrors = folder_ / "refused.err";
    {
        ChildProcess refused(program_, {"--release", unsignedBundle.string()}, Environment("offscreen"), refusedErrors);
        ASSERT_TRUE(refused.Started());
        // The box waits for someone to press OK; what matters is what happened before it.
        EXPECT_TRUE(WaitForText(refused, refusedErrors, "mavrek: the release in " + unsignedBundle.string() +
                                                            " is not flashed: the bundle is unsigned"))
            << ReadText(refusedErrors);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(refused.Running()) << "the box is shown until it is answered";
        EXPECT_EQ(RequestLog(), "");
        EXPECT_TRUE(DrivesUntouched());
        refused.Signal(SIGKILL);
        refused.Wait(std::chrono::seconds(10));
    }

    const fs::path acceptedErrors = folder_ / "accepted.err";
    ChildProcess accepted(program_, {"--release", bundle.string(), "--key", key.string() + ".pub"}, Environment("offscreen"),
                          acceptedErrors);
    ASSERT_TRUE(accepted.Started());
    EXPECT_TRUE(WaitForText(accepted, acceptedErrors, "mavrek: release from " + bundle.string() + ": signed by key " +
                                                          KeyIdOf(key)))
        << ReadText(acceptedErrors);
    // The window's run names the bundle in its log's head, before the drives are searched.
    bool recorded = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!recorded && accepted.Running() && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (fs::directory_iterator it(folder_ / "state-home/mavrek", error), end; !error && it != end; it.increment(error)) {
            const std::string log = ReadText(it->path());
            if (log.find("release source: bundle " + bundle.string() + ", signature checked by key") != std::string::npos) {
                recorded = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(recorded);
    accepted.Signal(SIGKILL);
    accepted.Wait(std::chrono::seconds(10));
}

// Each case spoils a bundle signed by the key "publisher", or the keys the run trusts.
struct Refusal {
    std::string name;
    // May change the bundle and the arguments (which start as --key publisher.pub).
    std::function<void(ReleaseBundleTest&, const fs::path& folder, fs::path& bundle, std::vector<std::string>& arguments)>
        spoil;
    std::string fault;
    std::string reason;  // part of the line that names it
    std::string note = {};  // a line told before the refusal
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

class RefusedBundle : public ReleaseBundleTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedBundle, NamesItsReasonAndSendsNothingToAnyDrive) {
    const Refusal& refusal = GetParam();
    const fs::path key = Keygen("publisher");
    fs::path bundle = Bundle("bundle", {"--sign", key.string() + ".key"});
    std::vector<std::string> arguments = {"--key", key.string() + ".pub"};
    refusal.spoil(*this, folder_, bundle, arguments);
    std::vector<std::string> all = {"--release", bundle.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.insert(all.end(), {"--headless", "--yes", "--json"});

    const Ran run = Mavrek(all);
    EXPECT_EQ(run.code, 2) << run.errors;
    EXPECT_NE(run.errors.find("mavrek: the release in " + bundle.string() + " is not flashed: "), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find(refusal.reason), std::string::npos) << run.errors;
    if (!refusal.note.empty()) {
        EXPECT_NE(run.errors.find("mavrek: " + refusal.note), std::string::npos) << run.errors;
    }

    const auto events = Events(run.out);
    ASSERT_EQ(events.size(), 3u) << run.out;
    EXPECT_EQ(events[0]["event"], "release-refused");
    EXPECT_EQ(events[0]["fault"], refusal.fault);
    EXPECT_EQ(events[0]["bundle"], bundle.string());
    EXPECT_NE(events[0]["reason"].get<std::string>().find(refusal.reason), std::string::npos) << events[0];
    // The refusal in the words every mode uses for one: the line on standard error.
    EXPECT_EQ(events[1]["event"], "error");
    EXPECT_EQ(events[1]["error"], "release-refused");
    EXPECT_NE(run.errors.find("mavrek: " + events[1]["message"].get<std::string>()), std::string::npos) << events[1];
    EXPECT_EQ(events[2]["event"], "finished");
    EXPECT_EQ(events[2]["exitCode"], 2);

    // Not one request of any kind: the ASPI library was never loaded.
    EXPECT_EQ(RequestLog(), "");
    EXPECT_TRUE(DrivesUntouched());
    EXPECT_TRUE(History().empty());
}

fs::path KeyFolder(const fs::path& folder, const fs::path& key, mode_t folderMode, mode_t keyMode) {
    const fs::path keys = folder / "trusted-keys";
    fs::create_directory(keys);
    fs::copy_file(key.string() + ".pub", keys / "publisher.pub");
    ::chmod((keys / "publisher.pub").c_str(), keyMode);
    ::chmod(keys.c_str(), folderMode);
    return keys;
}

const std::vector<Refusal>& Refusals() {
    static const std::vector<Refusal> cases = {
        {"Unsigned", [](auto&, auto&, fs::path& b, auto&) { fs::remove(b / "SHA256SUMS.minisig"); }, "unsigned",
         "the bundle is unsigned: it has no SHA256SUMS.minisig"},
        {"UnknownKey",
         [](auto& t, auto&, auto&, std::vector<std::string>& a) {
             a = {"--key", t.Keygen("stranger").string() + ".pub"};
         },
         "untrusted-key", ", which is not trusted (trusted: "},
        {"ProgramByteChanged",
         [](auto&, auto&, fs::path& b, auto&) {
             std::fstream program(b / "mavrek", std::ios::in | std::ios::out | std::ios::binary);
             program.seekg(4096);
             const char byte = static_cast<char>(program.get() ^ 0x01);
             program.seekp(4096);
             program.put(byte);
         },
         "bad-checksums", "mavrek does not match its sum in SHA256SUMS"},
        {"SumLineChanged",
         [](auto&, auto&, fs::path& b, auto&) {
             EditText(b / "SHA256SUMS", [](std::string& t) { t[0] = t[0] == '0' ? '1' : '0'; });
         },
         "bad-signature", "the signature does not match the signed file"},
        {"TrustedCommentChanged",
         [](auto&, auto&, fs::path& b, auto&) {
             EditText(b / "SHA256SUMS.minisig", [](std::string& t) {
                 const auto at = t.find("edition none");
                 ASSERT_NE(at, std::string::npos) << t;
                 t.replace(at, 12, "edition Z   ");
             });
         },
         "bad-signature", "the trusted comment does not match its signature"},
        {"TruncatedSignature",
         [](auto&, auto&, fs::path& b, auto&) {
             EditText(b / "SHA256SUMS.minisig", [](std::string& t) { t.resize(t.size() / 2); });
         },
         "bad-signature", "SHA256SUMS.minisig: "},
        {"GarbageSignature",
         [](auto&, auto&, fs::path& b, auto&) {
             std::ofstream(b / "SHA256SUMS.minisig", std::ios::trunc) << "untrusted comment: x\n!!!!\n\x01\x02\n";
         },
         "bad-signature", "SHA256SUMS.minisig: "},
        {"KeyFolderWritableByOthers",
         [](auto&, const fs::path& f, auto&, std::vector<std::string>& a) {
             a = {"--key-folder", KeyFolder(f, f / "publisher", 0777, 0644).string()};
         },
         "untrusted-key", "which is not trusted (no key is trusted)", "the trusted keys in "},
        {"KeyFileInTheFolderWritableByOthers",
         [](auto&, const fs::path& f, auto&, std::vector<std::string>& a) {
             a = {"--key-folder", KeyFolder(f, f / "publisher", 0755, 0666).string()};
         },
         "untrusted-key", "which is not trusted (no key is trusted)", "the trusted key "},
        {"KeyGivenWritableByOthers",
         [](auto&, const fs::path& f, auto&, auto&) { ::chmod((f / "publisher.pub").c_str(), 0666); },
         "unusable-key", "publisher.pub is not used: "},
        {"ArchiveWithALink",
         [](auto& t, const fs::path& f, fs::path& b, auto&) {
             fs::remove(b / "README.txt");
             fs::create_symlink("/etc/passwd", b / "README.txt");
             const Ran packed = t.Run("/bin/tar", {"-czf", (f / "bundle.tar.gz").string(), "-C", f.string(), "bundle"},
                                      ChildEnvironment({}));
             ASSERT_EQ(packed.code, 0) << packed.errors;
             b = f / "bundle.tar.gz";
         },
         "hostile-entry", "README.txt"},
        {"Missing", [](auto&, const fs::path& f, fs::path& b, auto&) { b = f / "no-such-bundle"; }, "unreadable",
         "no-such-bundle does not exist"},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Bundles, RefusedBundle, ::testing::ValuesIn(Refusals()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReleaseBundleTest, KeyFlagsWithoutAReleaseAreABadCommandLine) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--headless", "--key", "k.pub"}, {"--headless", "--allow-unsigned"}, {"--key-folder", "d"}}) {
        const Ran run = Mavrek(arguments);
        EXPECT_EQ(run.code, 64) << run.errors;
        EXPECT_NE(run.errors.find("works only with --release"), std::string::npos) << run.errors;
    }
    EXPECT_EQ(RequestLog(), "");
}

}  // namespace
}  // namespace headless_tests
