// Release signatures: `mavrek-pack keygen`, `bundle --sign` and `verify`, checked against the
// stock minisign in both directions, and every way a bundle can fail to be the signed one.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PackFixture.h"
#include "release/Sha256.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Tests that call minisign first check, through HaveMinisign, that this path is executable and
// skip when it is not.
constexpr const char* kMinisign = "/usr/bin/minisign";
// The one password for every encrypted key: MinisignKeygen feeds it twice, PasswordFile writes it
// for mavrek-pack, and MinisignSign feeds it once.
constexpr const char* kPassword = "correct horse";

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// SetUp puts the built template program where Bundle takes it from. The helpers drive mavrek-pack
// through Pack and minisign through Shell, each working inside folder_.
class SigningTest : public PackFixture {
public:
    fs::path TemplatePath() const { return folder_ / "template" / "mavrek"; }
    // The scenario that SetUp prepared. ReleaseLine derives from it the trusted comment that a
    // mavrek-pack signature must carry.
    const Scenario& Release() const { return scenario_; }

    // A key pair by mavrek-pack; with `password`, encrypted through a private password file.
    fs::path Keygen(const std::string& name, bool password = false) {
        // The result is a stem: keygen writes STEM.pub and STEM.key, so callers append ".key" or
        // ".pub".
        std::vector<std::string> args = {"keygen", "--output", (folder_ / name).string()};
        // Each encrypted key gets a fresh password file from PasswordFile. Without a password,
        // --unencrypted must be given explicitly.
        if (password) args.insert(args.end(), {"--password-file", PasswordFile(kPassword).string()});
        else args.push_back("--unencrypted");
        const ToolRun run = Pack(args);
        // EXPECT rather than ASSERT, so the path comes back even when keygen fails, and the
        // failure shows up in the test that uses it.
        EXPECT_EQ(run.status, 0) << run.err;
        return folder_ / name;
    }

    fs::path PasswordFile(const std::string& password) {
        // The counter gives every file its own name (password-1, password-2, …).
        // WrongPasswordAtSigningMakesNoBundle reads passwordFiles_ to find the file it made last.
        const fs::path file = folder_ / ("password-" + std::to_string(++passwordFiles_));
        WriteBytes(file, TextBytes(password + "\n"));
        // Mode 0600 matters: PasswordFileOthersCanReadIsRefused shows that mavrek-pack refuses a
        // password file others can read.
        fs::permissions(file, fs::perms(0600));
        return file;
    }

    // A bundle of the scenario's release; `extra` are --sign and --password-file.
    ToolRun Bundle(const fs::path& output, const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"bundle", "--raw", RawPath().string(), "--framed", FramedPath().string(),
                                         "--version", scenario_.version, "--template", TemplatePath().string(),
                                         "--output", output.string()};
        // The signing options go after the fixed arguments, so an empty `extra` yields an unsigned
        // bundle.
        args.insert(args.end(), extra.begin(), extra.end());
        return Pack(args);
    }

    fs::path SignedBundle(const fs::path& key) {
        const fs::path output = folder_ / "bundle";
        // Signs with the secret key file and gives no password file, so this works only for keys
        // made with --unencrypted.
        const ToolRun run = Bundle(output, {"--sign", key.string() + ".key"});
        EXPECT_EQ(run.status, 0) << run.err;
        return output;
    }

    // Exit status 0 means the bundle checked out. The refusal cases expect 1, with the reason on
    // standard error.
    static ToolRun Verify(const fs::path& bundle, const fs::path& publicKey) {
        return Pack({"verify", bundle.string(), "--key", publicKey.string()});
    }

    // A minisign key pair NAME.pub / NAME.key; with a password fed on its standard input.
    ToolRun MinisignKeygen(const fs::path& name, bool password) {
        if (password) {
            // Shell passes the listed strings as $1…$4. printf writes the password twice, once to
            // enter it and once to confirm it, and -p and -s name the public and secret key files.
            return Shell("printf '%s\\n%s\\n' \"$4\" \"$4\" | \"$1\" -G -p \"$2\" -s \"$3\"",
                         {kMinisign, name.string() + ".pub", name.string() + ".key", kPassword});
        }
        // -W makes a key with no password, so nothing is read from standard input.
        return Shell("\"$1\" -G -W -p \"$2\" -s \"$3\"", {kMinisign, name.string() + ".pub", name.string() + ".key"});
    }

    // Signs the bundle's SHA256SUMS with minisign, replacing any signature it has.
    ToolRun MinisignSign(const fs::path& bundle, const fs::path& key, bool password, const std::string& comment,
                         const std::string& flags = "") {
        // Clears the old signature first, so the only signature left in the bundle is the one
        // minisign writes here.
        fs::remove(bundle / "SHA256SUMS.minisig");
        // The cd makes -m name SHA256SUMS inside the bundle. `flags` lets a case add options such
        // as -l. Without a password, printf still writes an empty line.
        return Shell("cd \"$1\" && printf '%s\\n' \"$4\" | \"$2\" -S " + flags + " -m SHA256SUMS -s \"$3\" -t \"$5\"",
                     {bundle.string(), kMinisign, key.string() + ".key", password ? kPassword : "", comment});
    }

    static bool HaveMinisign() { return ::access(kMinisign, X_OK) == 0; }

protected:
    void SetUp() override {
#ifndef MAVREK_TEMPLATE_PROGRAM_FILE
        // Every test in this fixture needs the template program, so a build without one skips them
        // all in SetUp.
        GTEST_SKIP() << "this build has no template program";
#else
        Prepare(scenario_);
        fs::create_directory(folder_ / "template");
        // The rename takes the scenario's program out of its usual place. The next line then gives
        // the file the built template's bytes.
        fs::rename(ProgramPath(), TemplatePath());
        WriteBytes(TemplatePath(), ReadBytes(MAVREK_TEMPLATE_PROGRAM_FILE));
        fs::permissions(TemplatePath(), fs::perms(0755));
        // A 0x1800-byte (6144) filler stands in the companion library that the bundle sums along
        // with mavrek and README.txt.
        WriteBytes(folder_ / "template" / "wnaspi32.so", Filler(0x1800, 3));
#endif
    }

    Scenario scenario_;
    // Counts the password files made so far. Only PasswordFile increments it.
    int passwordFiles_ = 0;
};

// The release's own line, as the trusted comment names it.
std::string ReleaseLine(const Scenario& release) {
    // The hex digests come from the scenario's own raw and framed images, so any other release's
    // images give a different line.
    return "mavrek release UB12 edition none raw sha256 " + release::Sha256Hex(release.raw) + " framed sha256 " +
           release::Sha256Hex(*release.framed) + " signed 20";
}

// The id at the end of a public key file's first line ("untrusted comment: minisign public key 1A2B...").
// Stock minisign writes the id without leading zeros ("7BA1…" for 07BA1…); ours pads it to 16
// digits, so the id is given back padded to compare as the same number.
std::string PublicKeyId(const fs::path& publicKey) {
    const std::string text = Text(ReadBytes(publicKey));
    const std::string first = text.substr(0, text.find('\n'));
    // With no space in the first line, rfind gives npos, and npos + 1 wraps to 0, so the whole
    // line is taken as the id.
    const std::string id = first.substr(first.rfind(' ') + 1);
    return id.size() < 16 ? std::string(16 - id.size(), '0') + id : id;
}

// The id of the signing key that a bundle's README.txt names, or "" when it names none.
std::string ReadmeKeyId(const fs::path& bundle) {
    const std::string readme = Text(ReadBytes(bundle / "README.txt"));
    const std::string lead = "the minisign key whose id is ";
    // The id runs from just after this phrase up to the next '.'. Without that phrase the result
    // is "", which the minisign test expects of a bundle signed after it was made.
    const std::size_t at = readme.find(lead);
    if (at == std::string::npos) return "";
    const std::size_t start = at + lead.size();
    return readme.substr(start, readme.find('.', start) - start);
}

// The owner's check as the bundle's README.txt spells it, with KEY.pub standing for `publicKey`.
std::string ReadmeCheckCommand(const fs::path& bundle, const fs::path& publicKey) {
    const std::string readme = Text(ReadBytes(bundle / "README.txt"));
    const std::size_t at = readme.find("minisign -Vm");
    // The fallback is a shell command that fails, so the owner check reports a nonzero status
    // instead of the test breaking on a missing text.
    if (at == std::string::npos) return "false  # the README gives no check";
    // The command runs from "minisign -Vm" to the end of its line.
    std::string command = readme.substr(at, readme.find('\n', at) - at);
    const std::size_t key = command.find("KEY.pub");
    // Replaces the first KEY.pub (7 characters) with the quoted key path, so a path with spaces
    // stays one argument.
    if (key != std::string::npos) command.replace(key, 7, "'" + publicKey.string() + "'");
    return command;
}

// The parameter chooses whether the mavrek-pack key is encrypted.
class SignedByMavrekPack : public SigningTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SignedByMavrekPack, ChecksWithMinisignAndWithVerify) {
    if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed";
    const bool password = GetParam();
    const fs::path key = Keygen("publisher", password);
    std::vector<std::string> sign = {"--sign", key.string() + ".key"};
    if (password) sign.insert(sign.end(), {"--password-file", PasswordFile(kPassword).string()});
    const fs::path bundle = folder_ / "bundle";
    const ToolRun made = Bundle(bundle, sign);
    ASSERT_EQ(made.status, 0) << made.err;

    // The owner's check, as the README gives it, passes and shows the release.
    const ToolRun owner = Shell("cd \"$1\" && " + ReadmeCheckCommand(bundle, key.string() + ".pub"), {bundle.string()});
    // The README's command is run in the bundle folder, as an owner would run it there.
    EXPECT_EQ(owner.status, 0) << owner.out << owner.err;
    // minisign prints "Trusted comment:" with a capital T, while verify prints it in lower case.
    EXPECT_NE(owner.out.find("Trusted comment: " + ReleaseLine(Release())), std::string::npos) << owner.out;
    // Every summed file has to report OK, not only the program.
    for (const char* name : {"mavrek: OK", "wnaspi32.so: OK", "README.txt: OK"}) {
        EXPECT_NE(owner.out.find(name), std::string::npos) << owner.out;
    }
    EXPECT_EQ(ReadmeKeyId(bundle), PublicKeyId(key.string() + ".pub"));

    const ToolRun verified = Verify(bundle, key.string() + ".pub");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.out.find("trusted comment: " + ReleaseLine(Release())), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("\nverified\n"), std::string::npos) << verified.out;
}

INSTANTIATE_TEST_SUITE_P(Keys, SignedByMavrekPack, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Encrypted" : "Unencrypted"; });

class SignedByMinisign : public SigningTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SignedByMinisign, VerifyAcceptsItsKeyAndSignature) {
    if (!HaveMinisign()) GTEST_SKIP() << "minisign is not installed";
    const bool password = GetParam();
    const fs::path key = folder_ / "minisign";
    const ToolRun generated = MinisignKeygen(key, password);
    // Only a failed keygen with a password is taken to mean that minisign wants a terminal. A
    // failure without a password still fails the test.
    if (password && generated.status != 0) GTEST_SKIP() << "minisign asks for its password on a terminal only";
    ASSERT_EQ(generated.status, 0) << generated.err;

    const fs::path bundle = folder_ / "bundle";
    // An unsigned bundle, which minisign then signs with a comment of its own.
    ASSERT_EQ(Bundle(bundle, {}).status, 0);
    const ToolRun signedRun = MinisignSign(bundle, key, password, "a repair shop's release");
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;

    const ToolRun verified = Verify(bundle, key.string() + ".pub");
    EXPECT_EQ(verified.status, 0) << verified.err;
    // Verify reports whatever comment the signer chose; the comment is not required to be a
    // release line.
    EXPECT_NE(verified.out.find("trusted comment: a repair shop's release\n"), std::string::npos) << verified.out;

    // Its key signs a bundle here too.
    const fs::path second = folder_ / "second";
    std::vector<std::string> sign = {"--sign", key.string() + ".key"};
    if (password) sign.insert(sign.end(), {"--password-file", PasswordFile(kPassword).string()});
    ASSERT_EQ(Bundle(second, sign).status, 0);
    EXPECT_EQ(Verify(second, key.string() + ".pub").status, 0);
    // Its README names the key as minisign's own key file does.
    EXPECT_EQ(ReadmeKeyId(second), PublicKeyId(key.string() + ".pub"));
    EXPECT_EQ(ReadmeKeyId(bundle), "") << "a bundle signed after it was made names no key";
}

INSTANTIATE_TEST_SUITE_P(Keys, SignedByMinisign, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithPassword" : "WithoutPassword"; });

// Each case spoils a bundle signed with the key "publisher" (or the key the check is given).
struct VerifyRefusal {
    std::string name;
    // May replace the bundle path or the public key that the check is then given.
    std::function<void(SigningTest&, fs::path& bundle, fs::path& publicKey)> spoil;
    std::string message;
    // Cases that make a key or a signature with minisign set this, and skip when minisign is
    // missing.
    bool needsMinisign = false;
};

// gtest prints a failing parameter by its case name instead of by its bytes.
void PrintTo(const VerifyRefusal& c, std::ostream* os) { *os << c.name; }

void EditFile(const fs::path& path, const std::function<void(std::string&)>& edit) {
    std::string text = Text(ReadBytes(path));
    edit(text);
    WriteBytes(path, TextBytes(text));
}

class VerifyRefusalTest : public SigningTest, public ::testing::WithParamInterface<VerifyRefusal> {};

TEST_P(VerifyRefusalTest, NamesTheReason) {
    const VerifyRefusal& refusal = GetParam();
    if (refusal.needsMinisign && !HaveMinisign()) GTEST_SKIP() << "minisign is not installed";
    const fs::path key = Keygen("publisher");
    fs::path bundle = SignedBundle(key);
    fs::path publicKey = key.string() + ".pub";
    // Confirms the untouched bundle verifies, so the later refusal can only come from the spoil
    // step.
    ASSERT_EQ(Verify(bundle, publicKey).status, 0);

    refusal.spoil(*this, bundle, publicKey);
    const ToolRun run = Verify(bundle, publicKey);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    // A refused bundle must not print "verified" anywhere on standard output.
    EXPECT_EQ(run.out.find("verified"), std::string::npos) << run.out;
}

const std::vector<VerifyRefusal>& VerifyRefusals() {
    // Built once, on first call, and shared by every instantiated case.
    static const std::vector<VerifyRefusal> cases = {
        {"Unsigned", [](SigningTest&, fs::path& b, fs::path&) { fs::remove(b / "SHA256SUMS.minisig"); },
         "the bundle is unsigned"},
        {"UnknownKey", [](SigningTest& t, fs::path&, fs::path& key) { key = t.Keygen("stranger").string() + ".pub"; },
         ", which is not trusted"},
        {"ProgramByteChanged",
         [](SigningTest&, fs::path& b, fs::path&) {
             Bytes program = ReadBytes(b / "mavrek");
             // Flips the lowest bit of the middle byte, so the file keeps its size and only its
             // sum changes.
             program[program.size() / 2] ^= 0x01;
             WriteBytes(b / "mavrek", program);
         },
         "mavrek does not match its sum"},
        {"SumLineChanged",
         [](SigningTest&, fs::path& b, fs::path&) {
             // Switching the first character between '0' and '1' always changes it.
             EditFile(b / "SHA256SUMS", [](std::string& t) { t[0] = t[0] == '0' ? '1' : '0'; });
         },
         "does not match the signed file"},
        {"TrustedCommentChanged",
         [](SigningTest&, fs::path& b, fs::path&) {
             // Changes the release name in the first place it appears in the signature file.
             EditFile(b / "SHA256SUMS.minisig", [](std::string& t) { t.replace(t.find("UB12"), 4, "UB13"); });
         },
         "trusted comment does not match"},
        {"SignatureTruncated",
         [](SigningTest&, fs::path& b, fs::path&) {
             // Cuts the file 10 characters before the trusted comment line, so the signature line
             // above it ends early.
             EditFile(b / "SHA256SUMS.minisig", [](std::string& t) { t.resize(t.find("\ntrusted comment:") - 10); });
         },
         "not a minisign signature"},
        {"SignatureGarbage",
         [](SigningTest&, fs::path& b, fs::path&) { WriteBytes(b / "SHA256SUMS.minisig", Filler(300, 4)); },
         "not a minisign signature"},
        {"SignatureOversized",
         [](SigningTest&, fs::path& b, fs::path&) {
             // 20000 characters inserted into the first line push the file past the 16384 limit
             // that verify names.
             EditFile(b / "SHA256SUMS.minisig", [](std::string& t) { t.insert(t.find('\n'), 20000, 'x'); });
         },
         "SHA256SUMS.minisig is at most 16384"},
        {"FileNotInSums",
         [](SigningTest&, fs::path& b, fs::path&) { WriteBytes(b / "extra.sh", TextBytes("#!/bin/sh\n")); },
         "holds \"extra.sh\", which is no file of a bundle"},
        {"SummedFileMissing", [](SigningTest&, fs::path& b, fs::path&) { fs::remove(b / "README.txt"); },
         "README.txt, which is not in the bundle"},
        {"Archive",
         [](SigningTest&, fs::path& b, fs::path&) {
             // The bundle folder is replaced by a .tar.gz file holding gzip's two opening bytes
             // and nothing more.
             fs::remove_all(b);
             b += ".tar.gz";
             WriteBytes(b, Bytes{0x1f, 0x8b});
         },
         "is damaged"},
        {"LegacySignature",
         [](SigningTest& t, fs::path& b, fs::path& key) {
             const fs::path shop = b.parent_path() / "shop";
             ASSERT_EQ(t.MinisignKeygen(shop, false).status, 0);
             // -l makes minisign write the legacy form. The key is switched to the shop's own key,
             // so the refusal is about the form alone.
             ASSERT_EQ(t.MinisignSign(b, shop, false, "old", "-l").status, 0);
             key = shop.string() + ".pub";
         },
         "legacy form", true},
        // Sums and signature agree, but the program carries another release than the signed one.
        {"ReleaseIsNotTheSignedOne",
         [](SigningTest& t, fs::path& b, fs::path& key) {
             const std::string signedLine = Text(ReadBytes(b / "SHA256SUMS.minisig"));
             // 18 is the length of "\ntrusted comment: ", so `at` is where the comment text
             // begins.
             const std::size_t at = signedLine.find("\ntrusted comment: ") + 18;
             const std::string comment = signedLine.substr(at, signedLine.find('\n', at) - at);
             Scenario other = t.Release();
             other.raw = Filler(0x2000, 11);
             WriteBytes(b / "raw-other.bin", other.raw);
             // Packs a different raw image into the bundle's program under the same version name.
             const ToolRun written = RunTool(MAVREK_PACK_EXE, {"write", (b / "mavrek").string(), "--raw", (b / "raw-other.bin").string(),
                                           "--version", "UB12"});
             ASSERT_EQ(written.status, 0) << written.err;
             // The helper file is removed, because a file not in the sums is refused for another
             // reason (see FileNotInSums).
             fs::remove(b / "raw-other.bin");
             // New sums and a new signature with the copied comment make sums and signature agree.
             // Only the comment's raw digest differs from the program's image.
             ASSERT_EQ(Shell("cd \"$1\" && sha256sum mavrek wnaspi32.so README.txt > SHA256SUMS", {b.string()}).status, 0);
             const fs::path shop = b.parent_path() / "shop";
             ASSERT_EQ(t.MinisignKeygen(shop, false).status, 0);
             ASSERT_EQ(t.MinisignSign(b, shop, false, comment).status, 0);
             key = shop.string() + ".pub";
         },
         "the raw image in mavrek", true},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Refusals, VerifyRefusalTest, ::testing::ValuesIn(VerifyRefusals()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SigningTest, WrongPasswordAtSigningMakesNoBundle) {
    const fs::path key = Keygen("publisher", true);
    // Taken before PasswordFile runs in the next call, so afterwards only that password file may
    // be new.
    const auto before = folder_.Entries();
    const ToolRun run = Bundle(folder_ / "bundle", {"--sign", key.string() + ".key", "--password-file",
                                                    PasswordFile("not the password").string()});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("wrong password"), std::string::npos) << run.err;
    auto after = folder_.Entries();
    after.erase("password-" + std::to_string(passwordFiles_));
    // Apart from the password file, the failed signing left nothing behind, not even a partial
    // bundle.
    EXPECT_EQ(after, before);
}

TEST_F(SigningTest, KeygenWritesAPrivateSecretKeyAndNeverOverwrites) {
    const fs::path key = Keygen("publisher");
    // The secret key is private to its owner, and the public key can be read by anyone.
    EXPECT_EQ(Mode(key.string() + ".key"), 0600u);
    EXPECT_EQ(Mode(key.string() + ".pub"), 0644u);
    const Bytes secret = ReadBytes(key.string() + ".key");
    const Bytes published = ReadBytes(key.string() + ".pub");

    // Either file in the way stops it, and the other is not made.
    for (const char* existing : {".pub", ".key"}) {
        const fs::path name = folder_ / (std::string("half") + existing);
        const fs::path stem = folder_ / "half";
        WriteBytes(name, TextBytes("mine\n"));
        const ToolRun run = Pack({"keygen", "--output", stem.string(), "--unencrypted"});
        EXPECT_EQ(run.status, 1) << existing;
        EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
        EXPECT_EQ(Text(ReadBytes(name)), "mine\n");
        // The missing half must not have been made either.
        EXPECT_FALSE(fs::exists(stem.string() + (std::string(existing) == ".pub" ? ".key" : ".pub")));
        fs::remove(name);
    }
    // Running keygen over an existing pair fails, and both files keep their exact bytes.
    const ToolRun again = Pack({"keygen", "--output", key.string(), "--unencrypted"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(ReadBytes(key.string() + ".key") == secret);
    EXPECT_TRUE(ReadBytes(key.string() + ".pub") == published);
}

TEST_F(SigningTest, PasswordFileOthersCanReadIsRefused) {
    const fs::path password = PasswordFile(kPassword);
    fs::permissions(password, fs::perms(0644));
    const auto before = folder_.Entries();
    const ToolRun run = Pack({"keygen", "--output", (folder_ / "publisher").string(), "--password-file", password.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("others can read"), std::string::npos) << run.err;
    // The refusal comes before any key file is written.
    EXPECT_EQ(folder_.Entries(), before);
}

}  // namespace
}  // namespace tooltest
