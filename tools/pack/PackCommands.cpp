#include "pack/PackCommands.h"

#include <map>
#include <optional>

#include "pack/Bundle.h"
#include "pack/PackProgram.h"
#include "pack/PackageSummary.h"
#include "pack/TextFormat.h"

namespace packing {

namespace {

constexpr const char* kUsage =
    "Usage: mavrek-pack write PROGRAM --raw RAW.bin [--framed FRAMED.bin] --version XXXX [--edition C] [--force]\n"
    "  or:  mavrek-pack bundle --raw RAW.bin [...] --version XXXX [...] --output FOLDER|ARCHIVE.tar.gz\n"
    "  or:  mavrek-pack show PROGRAM\n"
    "Writes a firmware release into a built Mavrek program, makes a ready bundle of a release for\n"
    "the owners of drives, or shows what a program carries. Every command checks everything\n"
    "before it writes; a refusal leaves every file as it was.\n"
    "\n"
    "Commands:\n"
    "  write   put a firmware release into the package of a built program file, in place\n"
    "  bundle  make a new folder or .tar.gz archive: a copy of the template program with the\n"
    "          release written into it, the drive access library wnaspi32.so beside it, a\n"
    "          README.txt for the owner of the drive and a SHA256SUMS file\n"
    "  show    print what a program file's package holds\n"
    "\n"
    "The PROGRAM (and the --template of bundle) must be a Mavrek program: a 64-bit ELF or PE\n"
    "executable, not cut short, holding the package marker once, the whole package in its\n"
    "writable data, and a version record as a build or this tool writes it; a template without a\n"
    "release holds nothing else. bundle also starts the written copy once with --version (when\n"
    "this machine can run it) and refuses it unless it names the release.\n"
    "\n"
    "Release options (write and bundle):\n"
    "  --raw RAW.bin        the raw image (at most 2 MiB)\n"
    "  --framed FRAMED.bin  the framed image with its 32-byte header and its signature (at most\n"
    "                       1 MiB; without it the framed slot is left zero)\n"
    "  An image that is empty or one byte value throughout (the framed image's payload) is\n"
    "  refused: it cannot be firmware.\n"
    "  --version XXXX       the target version, 4 printable characters (\"\" for none)\n"
    "  --edition C          the edition letter, one printable character (default: none)\n"
    "  --force              update drives whose identity differs from the image's\n"
    "\n"
    "Bundle options:\n"
    "  --output PATH        the folder, or the archive (.tar.gz, .tgz), to create; it must not\n"
    "                       exist\n"
    "  --template PROGRAM   the program to copy, with wnaspi32.so beside it (default: the mavrek\n"
    "                       in the folder of this tool's executable); it is only read\n"
    "\n"
    "Exit status: 0 done, 1 refused (nothing was written), 2 bad command line.\n";

struct UsageError {
    std::string message;
};

struct ReleaseArguments {
    std::optional<std::string> program;
    std::map<std::string, std::string> values;
    bool force = false;
};

// The options of `write` and `bundle`; `valueOptions` are the command's own options that take a
// value, `takesProgram` whether it names a program file without an option.
std::optional<UsageError> ParseRelease(const std::vector<std::string>& args, std::vector<std::string> valueOptions,
                                       bool takesProgram, ReleaseArguments& parsed) {
    valueOptions.insert(valueOptions.end(), {"--raw", "--framed", "--version", "--edition"});
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            if (parsed.force) return UsageError{"--force given twice"};
            parsed.force = true;
            continue;
        }
        bool isValueOption = false;
        for (const std::string& option : valueOptions) isValueOption = isValueOption || arg == option;
        if (isValueOption) {
            if (i + 1 >= args.size()) return UsageError{arg + " needs a value"};
            if (!parsed.values.emplace(arg, args[i + 1]).second) return UsageError{arg + " given twice"};
            ++i;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return UsageError{"unknown option " + arg};
        if (!takesProgram) return UsageError{"unexpected argument " + arg};
        if (parsed.program) return UsageError{"more than one program file given (" + arg + ")"};
        parsed.program = arg;
    }
    if (takesProgram && !parsed.program) return UsageError{"no program file given"};
    if (!parsed.values.count("--raw")) return UsageError{"--raw is required"};
    if (!parsed.values.count("--version")) return UsageError{"--version is required (\"\" for no target version)"};
    return std::nullopt;
}

WriteRequest ReleaseRequest(const ReleaseArguments& parsed) {
    WriteRequest request;
    if (parsed.program) request.program = *parsed.program;
    request.raw = parsed.values.at("--raw");
    if (parsed.values.count("--framed")) request.framed = parsed.values.at("--framed");
    request.version = parsed.values.at("--version");
    if (parsed.values.count("--edition")) request.edition = parsed.values.at("--edition");
    request.force = parsed.force;
    return request;
}

std::string ReleaseDescription(const WriteRequest& request) {
    return "target version " +
           (request.version.empty() ? std::string("none") : "\"" + Printable(request.version) + "\"") +
           ", edition letter " + (request.edition ? "\"" + Printable(*request.edition) + "\"" : std::string("none")) +
           ", force flag " + (request.force ? "1" : "0");
}

void PrintWarnings(const std::vector<std::string>& warnings, std::ostream& err) {
    for (const std::string& warning : warnings) err << "mavrek-pack: warning: " << warning << "\n";
}

int Usage(std::ostream& err, const std::string& message) {
    err << "mavrek-pack: " << message << "\n" << kUsage;
    return kExitUsage;
}

int Write(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ReleaseArguments parsed;
    if (auto problem = ParseRelease(args, {}, true, parsed)) return Usage(err, problem->message);
    const WriteRequest request = ReleaseRequest(parsed);

    auto result = PackProgram(request);
    if (!result) {
        err << "mavrek-pack: error: " << result.reason() << "\n"
            << "mavrek-pack: refused, nothing was written (" << request.program.string() << " was not changed)\n";
        return kExitRefused;
    }
    const WriteReport& report = result.value();
    for (const std::string& note : report.notes) err << "mavrek-pack: " << note << "\n";
    PrintWarnings(report.warnings, err);
    out << "packed " << request.raw.string();
    if (request.framed) out << " and " << request.framed->string();
    out << " into " << report.program.string() << " (package marker at " << Hex(report.markerOffset, 8)
        << "), " << ReleaseDescription(request) << "\n";
    return kExitOk;
}

int Bundle(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ReleaseArguments parsed;
    if (auto problem = ParseRelease(args, {"--output", "--template"}, false, parsed)) return Usage(err, problem->message);
    if (!parsed.values.count("--output")) return Usage(err, "--output is required");

    BundleRequest request;
    request.release = ReleaseRequest(parsed);
    request.release.program =
        parsed.values.count("--template") ? std::filesystem::path(parsed.values.at("--template")) : DefaultTemplateProgram();
    request.output = parsed.values.at("--output");

    auto result = MakeBundle(request);
    if (!result) {
        err << "mavrek-pack: error: " << result.reason() << "\n"
            << "mavrek-pack: refused, nothing was written (no bundle was made)\n";
        return kExitRefused;
    }
    const BundleReport& report = result.value();
    PrintWarnings(report.warnings, err);
    out << "made " << (report.archive ? "archive " : "folder ") << report.output.string() << ": "
        << kBundleProgramName << " from " << report.templateProgram.string() << " with "
        << ReleaseDescription(request.release) << ", " << report.library.filename().string() << " from "
        << report.library.parent_path().string() << ", " << kBundleReadmeName << ", " << kBundleChecksumsName << "\n";
    return kExitOk;
}

int Show(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2 || (args[1].size() > 1 && args[1][0] == '-')) {
        return Usage(err, "show takes exactly one program file");
    }
    auto summary = SummarizeProgram(args[1]);
    if (!summary) {
        err << "mavrek-pack: error: " << summary.reason() << "\n";
        return kExitRefused;
    }
    out << FormatSummary(summary.value());
    return kExitOk;
}

}  // namespace

int RunPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) return Usage(err, "no command given");
    const std::string& command = args.front();
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "--version") {
        out << "mavrek-pack " << MAVREK_VERSION << "\n";
        return kExitOk;
    }
    if (command == "write") return Write(args, out, err);
    if (command == "bundle") return Bundle(args, out, err);
    if (command == "show") return Show(args, out, err);
    return Usage(err, "unknown command " + command);
}

}  // namespace packing
