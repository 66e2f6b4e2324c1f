/*
 * Reads mavrek's arguments into a CommandLine. A plain search picks out help first. Otherwise
 * CheckValueSpelling checks the raw "--flag=value" spellings, and CLI11 parses into a FlagTable
 * that only counts flags and keeps values. ParseArguments then applies the rules between flags, in
 * this order: unknown arguments, the lone answers --version and --history, repeats, flags that
 * need --release, and flags that need --headless or --check. Only then does it set the mode and
 * the values. A broken rule gives Mode::Invalid with its message, and ParseCommandLine adds the
 * raw --json to invalid and help lines.
 */
#include "app/terminal/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <initializer_list>

#include "base/Result.h"
#include "runlog/LogText.h"

namespace terminal {

namespace {

// Every refusal is built here. Only the mode and the error are set, and the other fields keep the
// CommandLine defaults, so a caller should read just the error.
CommandLine Invalid(std::string error) {
    CommandLine line;
    line.mode = Mode::Invalid;
    line.error = std::move(error);
    return line;
}

// Used when a value is missing, either at the end of the arguments or after an empty "=". Flags
// not named here, --log among them, get the file-name wording: "--log needs a file name".
std::string NeedsValue(const std::string& flag) {
    if (flag == "--release") return flag + " needs a bundle (a folder or a .tar.gz file)";
    if (flag == "--key") return flag + " needs a public key file";
    if (flag == "--key-folder") return flag + " needs a folder name";
    return flag + " needs a file name";
}

// The argument is shown as printable text: its bytes must not drive the terminal.
std::string UnknownArgument(const std::string& argument) {
    return "unknown argument '" + runlog::PrintableText(argument) + "'";
}

// Every flag is counted rather than bound to a variable: a flag given twice is ours to refuse,
// and the rules between flags are checked once all are read. Help is our own text.
struct FlagTable {
    // Calling set_help_flag with no name removes CLI11's own help flag, so CLI11 never prints its
    // help. Help is found by ParseArguments before CLI11 runs.
    FlagTable() {
        app.set_help_flag();
        // Unknown arguments are set aside, to be named in our own words.
        app.allow_extras();
        // CLI11 on Windows would read "/x" as a flag; here it is an unknown argument everywhere.
        app.allow_windows_style_options(false);
    }

    // TakeAll keeps every occurrence instead of letting CLI11 merge or reject repeats. That way
    // count() and parse_order() show a flag given twice, and ParseArguments refuses it in its own
    // words.
    CLI::Option* Flag(const std::string& name) {
        return app.add_flag(name)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    // expected(1) makes each occurrence take exactly one value. With TakeAll, results() then holds
    // one value per occurrence, which is how several --key files are kept.
    CLI::Option* Valued(const std::string& name) {
        return app.add_option(name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }

    // The first of `options` on the command line, or none.
    const CLI::Option* FirstGiven(std::initializer_list<const CLI::Option*> options) const {
        // parse_order lists an option once for each time it was read, so the first match is
        // whichever of the given options was read first.
        for (const CLI::Option* given : app.parse_order()) {
            if (std::ranges::find(options, given) != options.end()) return given;
        }
        return nullptr;
    }

    // The App is declared before the option pointers because members are built in declaration
    // order, and their initialisers call Flag and Valued on it.
    CLI::App app{"", "mavrek"};
    CLI::Option* headless = Flag("--headless");
    CLI::Option* check = Flag("--check");
    CLI::Option* yes = Flag("--yes");
    CLI::Option* allowReinstall = Flag("--allow-reinstall");
    CLI::Option* allowOlder = Flag("--allow-older");
    CLI::Option* ignorePower = Flag("--ignore-power");
    CLI::Option* json = Flag("--json");
    CLI::Option* log = Valued("--log");
    CLI::Option* release = Valued("--release");
    CLI::Option* key = Valued("--key");
    CLI::Option* keyFolder = Valued("--key-folder");
    CLI::Option* allowUnsigned = Flag("--allow-unsigned");
    CLI::Option* history = Flag("--history");
    CLI::Option* version = Flag("--version");
};

// CLI11 reads "--log= x" as "--log x", and "--json=true" as "--json". Here the value after "="
// must not be empty, only a flag that takes a value may have one, and a flag that takes one
// takes the next argument whatever it reads like.
base::Result<base::Done> CheckValueSpelling(const CLI::App& app, const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") break;  // CLI11 reads no flag after it
        if (!argument.starts_with("--")) continue;
        const std::size_t equals = argument.find('=');
        // With no "=", equals is npos and substr takes the whole argument, so "--log" and
        // "--log=x" both look up "--log".
        const std::string flag = argument.substr(0, equals);
        const CLI::Option* option = app.get_option_no_throw(flag);
        if (option == nullptr) continue;  // unknown: CLI11 sets it aside
        // Options made by Valued expect one item and flags made by Flag expect none, so this
        // separates the two kinds.
        const bool takesValue = option->get_items_expected_max() > 0;
        if (equals == std::string::npos) {
            if (!takesValue) continue;
            // For example, "--log" as the last argument refuses with "--log needs a file name".
            // Otherwise the next argument is that flag's value and is skipped here, so in "--log
            // --json" the "--json" is never looked at as a flag.
            if (i + 1 == arguments.size()) return base::Result<base::Done>::Refuse(NeedsValue(flag));
            ++i;
        } else if (!takesValue) {
            // A flag that takes no value is refused when written with "="; "--json=true" is named
            // whole as an unknown argument.
            return base::Result<base::Done>::Refuse(UnknownArgument(argument));
        } else if (equals + 1 == argument.size()) {
            // "--log=" ends at its "=" and is refused as needing a value. "--log= x" arrives as
            // two arguments, so its first half is caught here too.
            return base::Result<base::Done>::Refuse(NeedsValue(flag));
        }
    }
    return base::Passed();
}

// Returns the first value of an option, or none when the option is absent. It is only called after
// repeats were refused, so that first value is the only one.
std::optional<std::string> Value(const CLI::Option* option) {
    if (option->count() == 0) return std::nullopt;
    return option->results().front();
}

// Skips argv[0], the program's own name. The views point into argv, so they must not outlive it.
std::vector<std::string_view> ArgumentsOf(int argc, const char* const* argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

// The line as read, but for help and a line that does not parse, whose --json ParseCommandLine
// finds among the raw arguments.
CommandLine ParseArguments(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    // Without arguments the default CommandLine is returned untouched, and none of the checks
    // below run.
    if (arguments.empty()) return line;
    // Help wins over everything else, even an unknown argument.
    if (std::ranges::find(arguments, "--help") != arguments.end() || std::ranges::find(arguments, "-h") != arguments.end()) {
        line.mode = Mode::Help;
        return line;
    }

    FlagTable flags;
    // The spelling check and CLI11 work on std::string, so the views are copied once here and both
    // use the copy.
    const std::vector<std::string> texts(arguments.begin(), arguments.end());
    if (const auto spelt = CheckValueSpelling(flags.app, texts); !spelt) return Invalid(spelt.reason());
    try {
        // CLI11 takes the arguments last first.
        flags.app.parse(std::vector<std::string>(texts.rbegin(), texts.rend()));
    } catch (const CLI::ParseError& error) {
        // A CLI11 parse error becomes a refusal carrying CLI11's own message.
        return Invalid(error.what());
    }
    // allow_extras leaves unknown arguments here instead of throwing; only the first one is named
    // in the refusal.
    const std::vector<std::string> unknown = flags.app.remaining();
    if (!unknown.empty()) return Invalid(UnknownArgument(unknown.front()));
    // The answers without drives take --json once, and nothing else.
    for (const CLI::Option* alone : {flags.version, flags.history}) {
        // withJson holds only for exactly two arguments with --json given once, as in "--version
        // --json". "--version --history" is two arguments without --json, so it is refused here.
        // That is why both flags never reach the next check together.
        const bool withJson = arguments.size() == 2 && flags.json->count() == 1;
        if (alone->count() > 0 && arguments.size() != 1 && !withJson) {
            return Invalid(alone->get_name() + " takes no other arguments but --json");
        }
    }
    if (flags.version->count() > 0 || flags.history->count() > 0) {
        // --version is tested first, but the check above already made the two flags exclusive.
        line.mode = flags.version->count() > 0 ? Mode::Version : Mode::History;
        line.json = flags.json->count() > 0;
        return line;
    }
    // A flag given twice has no meaning we could pick for the user (which log? why twice?);
    // only --key may name several keys.
    std::vector<const CLI::Option*> given;
    // given collects each option as it is read. A second sighting of anything but --key refuses,
    // so "--headless --log a --log b" is refused naming --log.
    for (const CLI::Option* option : flags.app.parse_order()) {
        if (option != flags.key && std::ranges::find(given, option) != given.end()) {
            return Invalid(option->get_name() + " is given more than once");
        }
        given.push_back(option);
    }
    if (flags.release->count() == 0) {
        // Without --release, the first of these three on the line is the one named.
        if (const CLI::Option* option = flags.FirstGiven({flags.key, flags.keyFolder, flags.allowUnsigned})) {
            return Invalid(option->get_name() + " works only with --release");
        }
    }
    const bool check = flags.check->count() > 0;
    // A check asks no question: nothing is flashed, so there is no administrator prompt to answer.
    if (check && flags.yes->count() > 0) {
        return Invalid("--yes does not go with --check: a check asks no question, since it flashes nothing");
    }
    // --check counts as headless for these flags. "--check --json" passes, while "--json" alone is
    // refused naming --json, and "--release b --log f" is refused naming --log.
    if (flags.headless->count() == 0 && !check) {
        if (const CLI::Option* option = flags.FirstGiven(
                {flags.yes, flags.allowReinstall, flags.allowOlder, flags.ignorePower, flags.json, flags.log})) {
            return Invalid(option->get_name() + " works only with --headless or --check");
        }
    }

    // --release alone opens the window with the bundle's release; --check runs headless, with
    // or without --headless.
    line.mode = check ? Mode::Check : flags.headless->count() > 0 ? Mode::Headless : Mode::Window;
    // Every flag has already passed the rules above, so each is now copied from its count or its
    // value without further checks.
    line.yes = flags.yes->count() > 0;
    line.allowReinstall = flags.allowReinstall->count() > 0;
    line.allowOlder = flags.allowOlder->count() > 0;
    line.ignorePower = flags.ignorePower->count() > 0;
    line.json = flags.json->count() > 0;
    line.logFile = Value(flags.log);
    line.releaseBundle = Value(flags.release);
    // All --key values are kept, one for each occurrence, and the list is empty when none was
    // given.
    line.keyFiles = flags.key->results();
    line.keyFolder = Value(flags.keyFolder);
    line.allowUnsigned = flags.allowUnsigned->count() > 0;
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments) {
    CommandLine line = ParseArguments(arguments);
    // Invalid and help lines carry no parsed --json, so it is taken from the raw arguments.
    // "mavrek --bogus --json" therefore reports its refusal as JSON.
    if (line.mode == Mode::Invalid || line.mode == Mode::Help) line.json = AsksForJson(arguments);
    return line;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) { return ParseCommandLine(ArgumentsOf(argc, argv)); }

bool AsksForJson(const std::vector<std::string_view>& arguments) {
    // Only an argument that is exactly "--json" counts, wherever it stands, even as another flag's
    // value as in "--log --json". "--json=1" does not count.
    return std::ranges::find(arguments, "--json") != arguments.end();
}

bool AsksForJson(int argc, const char* const* argv) { return AsksForJson(ArgumentsOf(argc, argv)); }

void PrintUsage(std::ostream& out) {
    // This synopsis is what PrintHelp prints first.
    out << "usage: mavrek [--release BUNDLE [--key FILE]... [--key-folder DIR] [--allow-unsigned]]\n"
           "              [--headless [--yes] [--allow-reinstall] [--allow-older] [--ignore-power]\n"
           "                          [--json] [--log FILE]]\n"
           "       mavrek --check [--allow-reinstall] [--allow-older] [--ignore-power] [--json]\n"
           "              [--log FILE] [--release BUNDLE [--key FILE]... [--key-folder DIR]\n"
           "              [--allow-unsigned]]\n"
           "       mavrek --history [--json] | --version [--json] | --help\n";
}

void PrintHelp(std::ostream& out) {
    // The usage comes first, then the long text. Of the rules it states, ParseArguments enforces
    // only the command-line ones: repeats are refused except for --key, and the key options need
    // --release.
    PrintUsage(out);
    out << "\n"
           "Without arguments mavrek opens its window. It flashes the firmware it carries into every\n"
           "drive the firmware fits; with --release alone, the window flashes the bundle's release.\n"
           "\n"
           "  --headless         update from the terminal, without a display: each message is one\n"
           "                     line on standard error, questions are answered by the flags below\n"
           "                     (every other question No), and Update is pressed when it can be;\n"
           "                     each drive's progress (phase, chunks written, the restart\n"
           "                     countdown) is one line redrawn on a terminal, or a line per phase\n"
           "  --yes              answer Yes to the administrator rights prompt\n"
           "  --allow-reinstall  answer Yes when the drive already has this firmware\n"
           "  --allow-older      answer Yes when the drive has newer firmware than this one\n"
           "  --ignore-power     update even on a battery below 25% (refused otherwise; on mains\n"
           "                     power or without a battery an update always goes)\n"
           "  --json             write JSON Lines on standard output (one object per line, each\n"
           "                     with \"schema\" and \"event\"): the update's or the check's events,\n"
           "                     or with --history and --version their answer; a refusal before\n"
           "                     the run is one \"error\" event. Standard output then holds nothing\n"
           "                     else: the lines for people stay on standard error, and so does\n"
           "                     this help when --json is given\n"
           "  --log FILE         write the run's log to FILE instead of the state folder\n"
           "  --check            say what an update would do, drive by drive, and write nothing:\n"
           "                     no parameter block, no edition letter, no image, no command that\n"
           "                     changes a drive. Each drive the update would write is taken and\n"
           "                     given back at once, to see whether another program holds it.\n"
           "                     No administrator question is asked, since nothing is flashed;\n"
           "                     --allow-reinstall and --allow-older change the decisions as they\n"
           "                     change the answers, and --json writes a drive-plan event per drive\n"
           "  --release BUNDLE   flash the release inside a signed bundle (a folder or a .tar.gz\n"
           "                     made by mavrek-pack bundle) instead of the one mavrek carries, in\n"
           "                     the window or with --headless; the bundle's program is read as\n"
           "                     data, never run, and its library is never loaded. Before any drive\n"
           "                     is touched, SHA256SUMS.minisig must be a good signature by a trusted\n"
           "                     key, every file must match SHA256SUMS, and the program must hold\n"
           "                     the signed release; otherwise the run ends with the reason\n"
           "                     (exit code 2). The keys trusted are the *.pub files of\n"
           "                     /etc/mavrek/trusted-keys that only root (or the program's owner)\n"
           "                     can change, others are left out with a line saying why\n"
           "  --key FILE         trust this minisign public key too (may be given more than once);\n"
           "                     a key that others could change is refused\n"
           "  --key-folder DIR   read the trusted keys from DIR instead of /etc/mavrek/trusted-keys\n"
           "                     (the same rules for who may change them)\n"
           "  --allow-unsigned   flash a bundle that is unsigned or signed by a key that is not\n"
           "                     trusted (its sums and release are still checked), with a warning;\n"
           "                     the log and the history record it\n"
           "  --history          print the update history as a table; the drive being updated\n"
           "                     now shows as running, one whose run was killed as interrupted;\n"
           "                     with --json, a \"history-entry\" event per row instead\n"
           "  --version          print the program's version and the firmware release it carries;\n"
           "                     with --json, as one \"version\" event\n"
           "  --help             print this help\n"
           "\n"
           "A drive another program holds (or whose disc is mounted) is written nothing, not even\n"
           "at start-up, and is refused as in use; the others are updated. A drive counts as\n"
           "updated only when it reports every character of the new version after its restart.\n"
           "While drives are written, every signal that can be held off is (not a list of them).\n"
           "A flag given twice is refused (exit code 64), but --key; --key, --key-folder and\n"
           "--allow-unsigned work only with --release.\n"
           "\n"
           "Exit codes of --headless:\n"
           "  0   every matched drive was updated and the success message was shown\n"
           "  1   an update was started and failed or was refused\n"
           "  2   nothing was updated: no ASPI layer, no drive, nothing matched, a question answered\n"
           "      No, the battery too low, another mavrek is running, or no private folder for\n"
           "      the single-instance lock (the line says why; nothing is touched without it),\n"
           "      or the --release bundle was refused (the line names the reason)\n"
           "  3   every matched drive was flashed, but one came back still reporting its old\n"
           "      revision: restart the computer and check the drive\n"
           "  64  bad command line\n"
           "  74  standard output (--json) or standard error was closed or failed before Update:\n"
           "      the update was not started (after Update a lost output costs that output only)\n"
           "\n"
           "Exit codes of --check:\n"
           "  0   at least one drive would be updated\n"
           "  2   no drive would be updated: none found or matched, each one already current, newer,\n"
           "      refused or in use, the battery too low, another mavrek running, or the --release\n"
           "      bundle refused\n"
           "  64  bad command line\n"
           "  74  standard output (--json) or standard error was closed or failed\n"
           "\n"
           "Every run, window or headless, writes a log to $XDG_STATE_HOME/mavrek/ (or\n"
           "~/.local/state/mavrek/), keeping the last 50; history.jsonl there holds one line per\n"
           "drive updated or attempted.\n";
}

}  // namespace terminal
