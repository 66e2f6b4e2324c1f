/*
 * Implements the mavrek-pack command line. RunPackTool dispatches on the first argument to one
 * handler per command. Each handler parses through ParseCommand (ParseRelease for write and
 * bundle), checks how the options combine, calls the packing function and turns its Result into
 * text and an exit status. ParseCommand first re-spells the arguments with SpelledApart so that
 * "=" values and flags behave as the usage describes, lets CLI11 parse them, and records each
 * option once in ReleaseArguments.values under its name. Usage errors print the whole usage text
 * and return kExitUsage; refusals print the reason and return kExitRefused.
 */
#include "pack/PackCommands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <optional>

#include "pack/Bundle.h"
#include "pack/BundleVerify.h"
#include "pack/KeyFiles.h"
#include "pack/PackProgram.h"
#include "pack/PackageSummary.h"
#include "release/TextFormat.h"

namespace packing {

namespace {

// Printed whole on help and after every usage error message.
constexpr const char* kUsage =
    "Usage: mavrek-pack write PROGRAM --raw RAW.bin [--framed FRAMED.bin] --version XXXX [--edition C] [--force]\n"
    "  or:  mavrek-pack bundle --raw RAW.bin [...] --version XXXX [...] --output FOLDER|ARCHIVE.tar.gz\n"
    "  or:  mavrek-pack show PROGRAM\n"
    "  or:  mavrek-pack keygen --output NAME [--unencrypted | --password-file FILE]\n"
    "  or:  mavrek-pack verify BUNDLE --key NAME.pub\n"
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
    "  keygen  make a signing key pair: NAME.pub to publish, NAME.key (mode 0600) to keep; neither\n"
    "          is ever overwritten. The secret key is encrypted with a password asked twice on the\n"
    "          terminal, or read from the first line of --password-file FILE (a file only its owner\n"
    "          can read); --unencrypted stores it without one. The files are minisign's.\n"
    "  verify  check a bundle folder or .tar.gz archive: the signature of SHA256SUMS by the key\n"
    "          NAME.pub, every file against SHA256SUMS (no file more, none less), then the release\n"
    "          in its mavrek and its digests against the signed ones; prints the trusted comment\n"
    "          and \"verified\". An archive is read in memory and refused whole for any entry\n"
    "          but the bundle's regular files (in one top folder or at the top): no links,\n"
    "          devices, paths outside it, names twice or files beyond their size.\n"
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
    "  --sign NAME.key      also sign SHA256SUMS into SHA256SUMS.minisig, its trusted comment\n"
    "                       naming the version, edition, image digests and date; the stock\n"
    "                       `minisign -Vm SHA256SUMS -p NAME.pub` checks it\n"
    "  --password-file FILE the key's password, from the first line of FILE (else the terminal)\n"
    "\n"
    "Signing (keygen, verify, --sign) needs libsodium and is not available in the Windows build.\n"
    "\n"
    "Exit status: 0 done (verified), 1 refused (nothing was written; the bundle is not\n"
    "trusted), 2 bad command line or not available in this build.\n";

// The message Usage prints before the usage text.
struct UsageError {
    std::string message;
};

// Filled by ParseCommand: program is the one positional argument, values maps each given option
// name to its value.
struct ReleaseArguments {
    std::optional<std::string> program;
    std::map<std::string, std::string> values;  // each option given, flags with ""
    bool force = false;
};

// What one command takes besides its options: a file, and what to say of one file more.
struct FileArgument {
    bool taken = false;
    // Called on the first surplus positional argument to word the usage error.
    std::string (*surplus)(const std::string& argument) = nullptr;
};

std::string UnexpectedArgument(const std::string& argument) {
    return "unexpected argument " + argument;
}

// Used by write, whose one positional argument is the program file.
std::string SecondProgram(const std::string& argument) {
    return "more than one program file given (" + argument + ")";
}

constexpr FileArgument kNoFile{false, UnexpectedArgument};

// CLI11 takes "--raw=" as "--raw" and the next argument, and "--force=1" as "--force". Here a
// value after "=" is that value, even an empty one ("--version=" is no target version), a flag
// takes no value, and an option that takes one takes the next argument whatever it reads like.
std::optional<UsageError> SpelledApart(const CLI::App& app, const std::vector<std::string>& args,
                                       std::vector<std::string>& apart) {
    // Starts at 1 because args[0] is the command name; apart receives only what follows it.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--" and everything after it are copied unchanged, so later arguments are never taken as
        // options.
        if (arg == "--") {  // CLI11 reads no option after it
            apart.insert(apart.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        // Only "--" arguments are split at "="; a single-dash argument such as "-x=y" stays whole.
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string::npos;
        const std::string option = arg.substr(0, equals);
        // get_option_no_throw gives nullptr for an unknown name; such arguments pass through and
        // end up in CLI11's extras.
        const CLI::Option* known = option.starts_with("--") ? app.get_option_no_throw(option) : nullptr;
        if (known == nullptr) {
            apart.push_back(arg);
        } else if (known->get_items_expected_max() == 0) {
            if (equals != std::string::npos) return UsageError{"unknown option " + arg};
            apart.push_back(arg);
        } else if (equals != std::string::npos) {
            // "--version=" becomes "--version" followed by an empty argument, so an empty value
            // survives.
            apart.insert(apart.end(), {option, arg.substr(equals + 1)});
        } else if (i + 1 >= args.size()) {
            return UsageError{arg + " needs a value"};
        } else {
            // The next argument is taken even when it looks like an option: "--raw --framed" makes
            // "--framed" the raw image's path.
            apart.insert(apart.end(), {arg, args[++i]});
        }
    }
    return std::nullopt;
}

// Reads one command's arguments (`args` begins with the command) with CLI11: `valueOptions`
// take a value, `flags` none, and `file` says whether one argument names a file. Each option
// may be given once.
std::optional<UsageError> ParseCommand(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                                       const std::vector<std::string>& flags, FileArgument file,
                                       ReleaseArguments& parsed) {
    // The second name appears in CLI11's own error messages.
    CLI::App app{"", "mavrek-pack " + args.front()};
    // Called without a name, this removes CLI11's help flag, so "--help" after a command is an
    // unknown option; help is only read as the first argument by RunPackTool.
    app.set_help_flag();
    // Unknown options and surplus files are set aside, to be named in our own words.
    app.allow_extras();
    // CLI11 on Windows would read "/x" as an option, and a path starting with a slash is a file.
    app.allow_windows_style_options(false);
    for (const std::string& option : valueOptions) {
        // TakeAll keeps every occurrence, so a repeated option is not resolved by CLI11's own
        // policy and is instead reported below as "given twice".
        app.add_option(option)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    for (const std::string& flag : flags) app.add_flag(flag)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // The positional takes one value; a second positional is left in remaining() and reported
    // through file.surplus.
    CLI::Option* program = file.taken ? app.add_option("file")->expected(1) : nullptr;

    std::vector<std::string> apart;
    // Arguments are parsed only after re-spelling, so CLI11 never sees "--x=value" forms.
    if (auto problem = SpelledApart(app, args, apart)) return problem;
    try {
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(apart.rbegin(), apart.rend()));
    } catch (const CLI::ParseError& error) {
        // CLI11's own parse errors are passed on with their message unchanged.
        return UsageError{error.what()};
    }
    // Only the first leftover is reported. A leftover starting with "-" and longer than one
    // character is an option; a lone "-" counts as a file argument.
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        const std::string& extra = extras.front();
        if (extra.size() > 1 && extra[0] == '-') return UsageError{"unknown option " + extra};
        return UsageError{file.surplus(extra)};
    }
    std::vector<const CLI::Option*> given;
    // parse_order lists an option once per occurrence, so finding it again in given means it was
    // repeated.
    for (const CLI::Option* option : app.parse_order()) {
        if (option == program) continue;
        if (std::find(given.begin(), given.end(), option) != given.end()) {
            return UsageError{option->get_name() + " given twice"};
        }
        given.push_back(option);
        // The first result is stored, or "" when there is none; repeats were refused above, so
        // each name is inserted once.
        parsed.values.emplace(option->get_name(), option->results().empty() ? "" : option->results().front());
    }
    // The positional is kept out of values and stored on its own.
    if (program != nullptr && program->count() > 0) parsed.program = program->results().front();
    // --force is only registered by ParseRelease; for other commands this stays false.
    parsed.force = parsed.values.count("--force") > 0;
    return std::nullopt;
}

// The options of `write` and `bundle`; `valueOptions` are the command's own options that take a
// value, `takesProgram` whether it names a program file without an option.
std::optional<UsageError> ParseRelease(const std::vector<std::string>& args, std::vector<std::string> valueOptions,
                                       bool takesProgram, ReleaseArguments& parsed) {
    // The four release options are added to the command's own value options; --force is the only
    // flag.
    valueOptions.insert(valueOptions.end(), {"--raw", "--framed", "--version", "--edition"});
    const FileArgument file = takesProgram ? FileArgument{true, SecondProgram} : kNoFile;
    if (auto problem = ParseCommand(args, valueOptions, {"--force"}, file, parsed)) return problem;
    // Only write names a program here; bundle's program comes from --template or the default
    // later.
    if (takesProgram && !parsed.program) return UsageError{"no program file given"};
    if (!parsed.values.count("--raw")) return UsageError{"--raw is required"};
    // Presence is what is checked: "--version=" gives an empty value, meaning no target version.
    if (!parsed.values.count("--version")) return UsageError{"--version is required (\"\" for no target version)"};
    return std::nullopt;
}

// at() cannot throw for --raw and --version because ParseRelease refused their absence; the
// optional ones are checked with count first.
WriteRequest ReleaseRequest(const ReleaseArguments& parsed) {
    WriteRequest request;
    // Left empty for bundle, which sets it from --template afterwards.
    if (parsed.program) request.program = *parsed.program;
    request.raw = parsed.values.at("--raw");
    if (parsed.values.count("--framed")) request.framed = parsed.values.at("--framed");
    request.version = parsed.values.at("--version");
    if (parsed.values.count("--edition")) request.edition = parsed.values.at("--edition");
    request.force = parsed.force;
    return request;
}

// Example: version "AB12", no edition, --force gives: target version "AB12", edition letter none,
// force flag 1. Values go through Printable before being quoted.
std::string ReleaseDescription(const WriteRequest& request) {
    return "target version " +
           (request.version.empty() ? std::string("none") : "\"" + Printable(request.version) + "\"") +
           ", edition letter " + (request.edition ? "\"" + Printable(*request.edition) + "\"" : std::string("none")) +
           ", force flag " + (request.force ? "1" : "0");
}

void PrintWarnings(const std::vector<std::string>& warnings, std::ostream& err) {
    for (const std::string& warning : warnings) err << "mavrek-pack: warning: " << warning << "\n";
}

// Always returns kExitUsage, so handlers can return its result directly.
int Usage(std::ostream& err, const std::string& message) {
    err << "mavrek-pack: " << message << "\n" << kUsage;
    return kExitUsage;
}

#ifdef _WIN32
// Signing commands are still fully parsed on Windows, so a bad command line is reported as such
// before the build's lack of signing.
constexpr bool kSigningAvailable = false;
#else
constexpr bool kSigningAvailable = true;
#endif

// Exit status 2, the same as a usage error.
int NotInThisBuild(std::ostream& err, const std::string& what) {
    err << "mavrek-pack: " << what << " is not available in this build (signing needs libsodium; use the Linux "
        << "mavrek-pack)\n";
    return kExitUsage;
}

// Turns an option's value into a path, or nullopt when the option was not given.
std::optional<std::filesystem::path> OptionalPath(const std::map<std::string, std::string>& values,
                                                  const std::string& option) {
    if (!values.count(option)) return std::nullopt;
    return std::filesystem::path(values.at(option));
}

int Keygen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ReleaseArguments parsed;
    if (auto problem = ParseCommand(args, {"--output", "--password-file"}, {"--unencrypted"}, kNoFile, parsed)) {
        return Usage(err, problem->message);
    }
    // An output NAME is required for keygen, since both key files are named after it.
    if (!parsed.values.count("--output")) return Usage(err, "--output NAME is required");
    KeygenRequest request;
    request.output = parsed.values.at("--output");
    request.unencrypted = parsed.values.count("--unencrypted") > 0;
    request.passwordFile = OptionalPath(parsed.values, "--password-file");
    // The two options contradict each other: a password file only makes sense for an encrypted
    // key.
    if (request.unencrypted && request.passwordFile) return Usage(err, "--unencrypted takes no --password-file");
    if (!kSigningAvailable) return NotInThisBuild(err, "keygen");

    auto result = GenerateKeyFiles(request);
    if (!result) {
        err << "mavrek-pack: error: " << result.reason() << "\n"
            << "mavrek-pack: refused, no key was written\n";
        return kExitRefused;
    }
    const KeygenReport& report = result.value();
    out << "made key " << report.keyId << ": public key " << report.publicKey.string() << ", "
        << (report.encrypted ? "encrypted" : "unencrypted") << " secret key " << report.secretKey.string()
        << " (keep it private)\n";
    return kExitOk;
}

int Verify(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ReleaseArguments parsed;
    // The one positional argument is the bundle; a second is an unexpected argument.
    if (auto problem = ParseCommand(args, {"--key"}, {}, FileArgument{true, UnexpectedArgument}, parsed)) {
        return Usage(err, problem->message);
    }
    if (!parsed.program) return Usage(err, "no bundle given");
    if (!parsed.values.count("--key")) return Usage(err, "--key NAME.pub is required");
    if (!kSigningAvailable) return NotInThisBuild(err, "verify");

    // The stored --key value converts to a path for VerifyBundle.
    auto result = VerifyBundle(*parsed.program, parsed.values.at("--key"));
    if (!result) {
        err << "mavrek-pack: error: " << result.reason() << "\n"
            << "mavrek-pack: refused: " << *parsed.program << " is not verified\n";
        return kExitRefused;
    }
    // The trusted comment comes from the signature file, so it passes through Printable before
    // being shown.
    out << "trusted comment: " << Printable(result.value().trustedComment) << "\n"
        << "signed by key " << result.value().keyId << "\n"
        << "verified\n";
    return kExitOk;
}

int Write(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ReleaseArguments parsed;
    // No command-specific options: write takes only the release options and its program file.
    if (auto problem = ParseRelease(args, {}, true, parsed)) return Usage(err, problem->message);
    const WriteRequest request = ReleaseRequest(parsed);

    auto result = PackProgram(request);
    if (!result) {
        err << "mavrek-pack: error: " << result.reason() << "\n"
            << "mavrek-pack: refused, nothing was written (" << request.program.string() << " was not changed)\n";
        return kExitRefused;
    }
    const WriteReport& report = result.value();
    // Notes about removed leftovers and the warnings go to err; the success line goes to out.
    for (const std::string& note : report.notes) err << "mavrek-pack: " << note << "\n";
    PrintWarnings(report.warnings, err);
    out << "packed " << request.raw.string();
    if (request.framed) out << " and " << request.framed->string();
    // The marker offset is shown as 8 hex digits.
    out << " into " << report.program.string() << " (package marker at " << Hex(report.markerOffset, 8)
        << "), " << ReleaseDescription(request) << "\n";
    return kExitOk;
}

int Bundle(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ReleaseArguments parsed;
    if (auto problem = ParseRelease(args, {"--output", "--template", "--sign", "--password-file"}, false, parsed)) {
        return Usage(err, problem->message);
    }
    if (!parsed.values.count("--output")) return Usage(err, "--output is required");
    // A password file only serves to open the --sign key.
    if (parsed.values.count("--password-file") && !parsed.values.count("--sign")) {
        return Usage(err, "--password-file goes with --sign");
    }

    BundleRequest request;
    request.release = ReleaseRequest(parsed);
    // Without --template the default program is used; per the usage text, it is the mavrek next to
    // this tool's executable.
    request.release.program =
        parsed.values.count("--template") ? std::filesystem::path(parsed.values.at("--template")) : DefaultTemplateProgram();
    request.output = parsed.values.at("--output");
    if (parsed.values.count("--sign")) {
        // The availability check comes only once signing is requested; unsigned bundles are made
        // on every build.
        if (!kSigningAvailable) return NotInThisBuild(err, "--sign");
        // The key is loaded and opened before MakeBundle, so a wrong password or bad key refuses
        // before any output exists.
        auto key = LoadSecretKey(parsed.values.at("--sign"), OptionalPath(parsed.values, "--password-file"));
        if (!key) {
            err << "mavrek-pack: error: " << key.reason() << "\n"
                << "mavrek-pack: refused, nothing was written (no bundle was made)\n";
            return kExitRefused;
        }
        request.signingKey = std::move(key.value());
    }

    auto result = MakeBundle(request);
    if (!result) {
        err << "mavrek-pack: error: " << result.reason() << "\n"
            << "mavrek-pack: refused, nothing was written (no bundle was made)\n";
        return kExitRefused;
    }
    const BundleReport& report = result.value();
    PrintWarnings(report.warnings, err);
    // Example: made folder OUT: the bundle program from the template, with the release
    // description, the library from its folder, the README and checksums names, and the signature
    // name only when signed.
    out << "made " << (report.archive ? "archive " : "folder ") << report.output.string() << ": "
        << kBundleProgramName << " from " << report.templateProgram.string() << " with "
        << ReleaseDescription(request.release) << ", " << report.library.filename().string() << " from "
        << report.library.parent_path().string() << ", " << kBundleReadmeName << ", " << kBundleChecksumsName
        << (report.trustedComment ? std::string(", ") + kBundleSignatureName : std::string()) << "\n";
    // A trusted comment is present only when --sign was given.
    if (report.trustedComment) out << "trusted comment: " << *report.trustedComment << "\n";
    return kExitOk;
}

int Show(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    ReleaseArguments parsed;
    // Any parse problem, or a missing program, gets one fixed message; the parser's own message is
    // dropped.
    if (ParseCommand(args, {}, {}, FileArgument{true, UnexpectedArgument}, parsed) || !parsed.program) {
        return Usage(err, "show takes exactly one program file");
    }
    auto summary = SummarizeProgram(*parsed.program);
    if (!summary) {
        err << "mavrek-pack: error: " << summary.reason() << "\n";
        return kExitRefused;
    }
    out << FormatSummary(summary.value());
    return kExitOk;
}

}  // namespace

int RunPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // An empty argument list has no command to dispatch.
    if (args.empty()) return Usage(err, "no command given");
    const std::string& command = args.front();
    // Help and --version are recognised only as the first argument.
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
    if (command == "keygen") return Keygen(args, out, err);
    if (command == "verify") return Verify(args, out, err);
    // Any other first argument is an unknown command and gets the usage text.
    return Usage(err, "unknown command " + command);
}

}  // namespace packing
