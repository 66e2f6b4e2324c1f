#include "pack/PackCommands.h"

#include <map>
#include <optional>

#include "pack/PackProgram.h"
#include "pack/PackageSummary.h"
#include "pack/TextFormat.h"

namespace packing {

namespace {

constexpr const char* kUsage =
    "usage: mavrek-pack write PROGRAM --raw RAW.bin [--framed FRAMED.bin] --version XXXX [--edition C] [--force]\n"
    "       mavrek-pack show PROGRAM\n"
    "\n"
    "write  puts a firmware release into the package of a built program file:\n"
    "         --raw      the raw image (at most 2 MiB)\n"
    "         --framed   the framed image with its 32-byte header (at most 1 MiB; without it the\n"
    "                    framed slot is left zero)\n"
    "         --version  the target version, 4 printable characters (\"\" for none)\n"
    "         --edition  the edition letter, one printable character (default: none)\n"
    "         --force    update drives whose identity differs from the image's\n"
    "show   prints what a program file's package holds\n";

struct UsageError {
    std::string message;
};

struct WriteArguments {
    std::optional<std::string> program;
    std::map<std::string, std::string> values;
    bool force = false;
};

std::optional<UsageError> ParseWrite(const std::vector<std::string>& args, WriteArguments& parsed) {
    static const char* const kValueOptions[] = {"--raw", "--framed", "--version", "--edition"};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            if (parsed.force) return UsageError{"--force given twice"};
            parsed.force = true;
            continue;
        }
        bool isValueOption = false;
        for (const char* option : kValueOptions) isValueOption = isValueOption || arg == option;
        if (isValueOption) {
            if (i + 1 >= args.size()) return UsageError{arg + " needs a value"};
            if (!parsed.values.emplace(arg, args[i + 1]).second) return UsageError{arg + " given twice"};
            ++i;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') return UsageError{"unknown option " + arg};
        if (parsed.program) return UsageError{"more than one program file given (" + arg + ")"};
        parsed.program = arg;
    }
    if (!parsed.program) return UsageError{"no program file given"};
    if (!parsed.values.count("--raw")) return UsageError{"--raw is required"};
    if (!parsed.values.count("--version")) return UsageError{"--version is required (\"\" for no target version)"};
    return std::nullopt;
}

int Usage(std::ostream& err, const std::string& message) {
    err << "mavrek-pack: " << message << "\n" << kUsage;
    return kExitUsage;
}

int Write(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    WriteArguments parsed;
    if (auto problem = ParseWrite(args, parsed)) return Usage(err, problem->message);

    WriteRequest request;
    request.program = *parsed.program;
    request.raw = parsed.values.at("--raw");
    if (parsed.values.count("--framed")) request.framed = parsed.values.at("--framed");
    request.version = parsed.values.at("--version");
    if (parsed.values.count("--edition")) request.edition = parsed.values.at("--edition");
    request.force = parsed.force;

    auto result = PackProgram(request);
    if (!result) {
        err << "mavrek-pack: error: " << result.reason() << "\n"
            << "mavrek-pack: " << request.program.string() << " was not changed\n";
        return kExitRefused;
    }
    const WriteReport& report = result.value();
    for (const std::string& note : report.notes) err << "mavrek-pack: " << note << "\n";
    for (const std::string& warning : report.warnings) err << "mavrek-pack: warning: " << warning << "\n";
    out << "packed " << request.raw.string();
    if (request.framed) out << " and " << request.framed->string();
    out << " into " << report.program.string() << " (package marker at " << Hex(report.markerOffset, 8)
        << "), target version "
        << (request.version.empty() ? std::string("none") : "\"" + Printable(request.version) + "\"")
        << ", edition letter "
        << (request.edition ? "\"" + Printable(*request.edition) + "\"" : std::string("none"))
        << ", force flag " << (request.force ? 1 : 0) << "\n";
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
    if (command == "write") return Write(args, out, err);
    if (command == "show") return Show(args, out, err);
    return Usage(err, "unknown command " + command);
}

}  // namespace packing
