// `mavrek-pack`'s command line, run in this process: each mistake is named, with the usage and
// exit status 2, before any file is read; the arguments the commands take get past it.
#include <gtest/gtest.h>

#include <sstream>

#include "pack/PackCommands.h"

namespace tooltest {
namespace {

struct CommandLineCase {
    std::vector<std::string> args;
    int status;
    std::string err;  // found in standard error
};

// No file named here exists: a command line that gets past the parser is refused for its files
// or values (status 1), one that does not for its mistake (status 2).
const CommandLineCase kCases[] = {
    {{}, 2, "mavrek-pack: no command given\nUsage: mavrek-pack write"},
    {{"frobnicate"}, 2, "mavrek-pack: unknown command frobnicate\n"},
    {{"--raw", "r"}, 2, "mavrek-pack: unknown command --raw\n"},
    // write: one program, --raw and --version, each option once.
    {{"write", "--raw", "r", "--version", "UB12"}, 2, "mavrek-pack: no program file given\n"},
    {{"write", "p", "--version", "UB12"}, 2, "mavrek-pack: --raw is required\n"},
    {{"write", "p", "--raw", "r"}, 2, "mavrek-pack: --version is required (\"\" for no target version)\n"},
    {{"write", "p", "--version", "UB12", "--raw"}, 2, "mavrek-pack: --raw needs a value\n"},
    {{"write", "p", "q", "--raw", "r", "--version", "UB12"}, 2, "mavrek-pack: more than one program file given (q)\n"},
    {{"write", "p", "--raw", "r", "--version", "UB12", "--force", "--force"}, 2, "mavrek-pack: --force given twice\n"},
    {{"write", "p", "--raw", "r", "--raw=s", "--version", "UB12"}, 2, "mavrek-pack: --raw given twice\n"},
    {{"write", "p", "--raw", "r", "--version", "UB12", "--edition", "A", "--edition=B"}, 2,
     "mavrek-pack: --edition given twice\n"},
    {{"write", "p", "--raw", "r", "--version", "UB12", "--forse"}, 2, "mavrek-pack: unknown option --forse\n"},
    {{"write", "p", "--raw", "r", "--version", "UB12", "--force=1"}, 2, "mavrek-pack: unknown option --force=1\n"},
    {{"write", "p", "--raw", "r", "--version", "UB12", "-f"}, 2, "mavrek-pack: unknown option -f\n"},
    {{"write", "p", "--raw", "r", "--version", "UB12", "--output", "o"}, 2, "mavrek-pack: unknown option --output\n"},
    {{"write", "p", "--raw", "r", "--version", "UB12", "--"}, 2, "mavrek-pack: unknown option --\n"},
    // A value is taken as given: after "=" (an empty one is no target version), or the next
    // argument whatever it reads like. These get as far as the files, which do not exist.
    {{"write", "p", "--raw=r", "--version=UB12"}, 1, "error: raw image file r does not exist"},
    {{"write", "p", "--raw", "r", "--version="}, 1, "error: raw image file r does not exist"},
    {{"write", "--raw", "r", "--version", "", "p"}, 1, "error: raw image file r does not exist\nmavrek-pack: refused, nothing was written (p was not changed)"},
    {{"write", "p", "--raw", "--force", "--version", "--raw"}, 1, "error: the version \"--raw\" has 5 characters"},
    // bundle: no program of its own, --output, --password-file only with --sign.
    {{"bundle", "--raw", "r", "--version", "UB12"}, 2, "mavrek-pack: --output is required\n"},
    {{"bundle", "p", "--raw", "r", "--version", "UB12", "--output", "o"}, 2, "mavrek-pack: unexpected argument p\n"},
    {{"bundle", "--raw", "r", "--version", "UB12", "--output", "o", "--password-file", "f"}, 2,
     "mavrek-pack: --password-file goes with --sign\n"},
    {{"bundle", "--raw", "r", "--version", "UB12", "--output", "o", "--sign", "k", "--sign", "k"}, 2,
     "mavrek-pack: --sign given twice\n"},
    // keygen and verify.
    {{"keygen"}, 2, "mavrek-pack: --output NAME is required\n"},
    {{"keygen", "--output", "k", "x"}, 2, "mavrek-pack: unexpected argument x\n"},
    {{"keygen", "--output", "k", "--unencrypted", "--password-file", "f"}, 2,
     "mavrek-pack: --unencrypted takes no --password-file\n"},
    {{"keygen", "--output", "k", "--unencrypted", "--unencrypted"}, 2, "mavrek-pack: --unencrypted given twice\n"},
    {{"keygen", "--output", "k", "--unencrypted=yes"}, 2, "mavrek-pack: unknown option --unencrypted=yes\n"},
    {{"verify"}, 2, "mavrek-pack: no bundle given\n"},
    {{"verify", "b"}, 2, "mavrek-pack: --key NAME.pub is required\n"},
    {{"verify", "b", "c", "--key", "k"}, 2, "mavrek-pack: unexpected argument c\n"},
    {{"verify", "b", "--key"}, 2, "mavrek-pack: --key needs a value\n"},
    // show: exactly one program file and nothing else.
    {{"show"}, 2, "mavrek-pack: show takes exactly one program file\n"},
    {{"show", "a", "b"}, 2, "mavrek-pack: show takes exactly one program file\n"},
    {{"show", "--raw", "a"}, 2, "mavrek-pack: show takes exactly one program file\n"},
    {{"show", "a", "--"}, 2, "mavrek-pack: show takes exactly one program file\n"},
};

TEST(PackCommandLine, NamesEachMistakeAndLetsTheCommandsThrough) {
    for (const CommandLineCase& c : kCases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += "'" + arg + "' ";
        std::ostringstream out, err;
        const int status = packing::RunPackTool(c.args, out, err);
        EXPECT_EQ(status, c.status) << shown << "\n" << err.str();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << shown << "\n" << err.str();
        EXPECT_EQ(out.str(), "") << shown;
        // The usage follows a mistake of the command line, and only one.
        EXPECT_EQ(err.str().find("Usage: mavrek-pack") != std::string::npos, c.status == packing::kExitUsage) << shown;
    }
}

TEST(PackCommandLine, HelpAndVersionGoToStandardOutput) {
    for (const std::string help : {"--help", "-h", "help"}) {
        std::ostringstream out, err;
        EXPECT_EQ(packing::RunPackTool({help}, out, err), packing::kExitOk) << help;
        EXPECT_TRUE(out.str().starts_with("Usage: mavrek-pack write PROGRAM")) << help;
        EXPECT_NE(out.str().find("Exit status: 0 done"), std::string::npos) << help;
        EXPECT_EQ(err.str(), "") << help;
    }
    std::ostringstream out, err;
    EXPECT_EQ(packing::RunPackTool({"--version"}, out, err), packing::kExitOk);
    EXPECT_TRUE(out.str().starts_with("mavrek-pack ")) << out.str();
    EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace tooltest
