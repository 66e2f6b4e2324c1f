#include "app/terminal/CommandLine.h"

#include <algorithm>

#include "runlog/LogText.h"

namespace terminal {

namespace {

CommandLine Invalid(std::string error) {
    CommandLine line;
    line.mode = Mode::Invalid;
    line.error = std::move(error);
    return line;
}

bool TakesValue(std::string_view flag) {
    return flag == "--log" || flag == "--release" || flag == "--key" || flag == "--key-folder";
}

// The flag an argument gives: "--log=FILE" gives --log.
std::string_view FlagOf(std::string_view argument) {
    const std::size_t equals = argument.find('=');
    if (argument.starts_with("--") && equals != std::string_view::npos && TakesValue(argument.substr(0, equals))) {
        return argument.substr(0, equals);
    }
    return argument;
}

std::string ValueName(std::string_view flag) {
    if (flag == "--release") return "a bundle (a folder or a .tar.gz file)";
    if (flag == "--key") return "a public key file";
    if (flag == "--key-folder") return "a folder name";
    return "a file name";
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    if (arguments.empty()) return line;
    if (std::ranges::find(arguments, "--help") != arguments.end() || std::ranges::find(arguments, "-h") != arguments.end()) {
        line.mode = Mode::Help;
        return line;
    }

    bool headless = false;
    std::vector<std::string_view> headlessOnly;
    std::vector<std::string_view> releaseOnly;
    // A flag given twice has no meaning we could pick for the user (which log? why twice?);
    // only --key may name several keys.
    std::vector<std::string_view> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        const std::string_view flag = FlagOf(argument);
        if (flag != "--key" && std::ranges::find(given, flag) != given.end()) {
            return Invalid(std::string(flag) + " is given more than once");
        }
        given.push_back(flag);
        // The value of a flag that takes one: the next argument, or what follows "=".
        std::string_view value;
        if (TakesValue(flag)) {
            if (argument == flag) {
                if (i + 1 >= arguments.size()) return Invalid(std::string(flag) + " needs " + ValueName(flag));
                value = arguments[++i];
            } else {
                value = argument.substr(flag.size() + 1);
            }
            if (value.empty()) return Invalid(std::string(flag) + " needs " + ValueName(flag));
        }
        if (argument == "--version" || argument == "--history") {
            if (arguments.size() != 1) return Invalid(std::string(argument) + " takes no other arguments");
            line.mode = argument == "--version" ? Mode::Version : Mode::History;
            return line;
        }
        if (argument == "--headless") {
            headless = true;
        } else if (argument == "--yes") {
            line.yes = true;
            headlessOnly.push_back(argument);
        } else if (argument == "--allow-reinstall") {
            line.allowReinstall = true;
            headlessOnly.push_back(argument);
        } else if (argument == "--allow-older") {
            line.allowOlder = true;
            headlessOnly.push_back(argument);
        } else if (argument == "--ignore-power") {
            line.ignorePower = true;
            headlessOnly.push_back(argument);
        } else if (argument == "--json") {
            line.json = true;
            headlessOnly.push_back(argument);
        } else if (flag == "--log") {
            line.logFile = std::string(value);
            headlessOnly.push_back("--log");
        } else if (flag == "--release") {
            line.releaseBundle = std::string(value);
        } else if (flag == "--key") {
            line.keyFiles.emplace_back(value);
            releaseOnly.push_back("--key");
        } else if (flag == "--key-folder") {
            line.keyFolder = std::string(value);
            releaseOnly.push_back("--key-folder");
        } else if (argument == "--allow-unsigned") {
            line.allowUnsigned = true;
            releaseOnly.push_back(argument);
        } else {
            // The argument is shown as printable text: its bytes must not drive the terminal.
            return Invalid("unknown argument '" + runlog::PrintableText(argument) + "'");
        }
    }
    if (!releaseOnly.empty() && !line.releaseBundle) return Invalid(std::string(releaseOnly.front()) + " works only with --release");
    if (!headless && !headlessOnly.empty()) return Invalid(std::string(headlessOnly.front()) + " works only with --headless");
    // --release alone opens the window with the bundle's release.
    line.mode = headless ? Mode::Headless : Mode::Window;
    return line;
}

CommandLine ParseCommandLine(int argc, const char* const* argv) {
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return ParseCommandLine(arguments);
}

void PrintUsage(std::ostream& out) {
    out << "usage: mavrek [--release BUNDLE [--key FILE]... [--key-folder DIR] [--allow-unsigned]]\n"
           "              [--headless [--yes] [--allow-reinstall] [--allow-older] [--ignore-power]\n"
           "                          [--json] [--log FILE]]\n"
           "       mavrek --history | --version | --help\n";
}

void PrintHelp(std::ostream& out) {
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
           "  --json             write the update's events as JSON Lines on standard output (one\n"
           "                     object per line, each with \"schema\" and \"event\"); the lines for\n"
           "                     people stay on standard error\n"
           "  --log FILE         write the run's log to FILE instead of the state folder\n"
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
           "                     now shows as running, one whose run was killed as interrupted\n"
           "  --version          print the program's version and the firmware release it carries\n"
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
           "Every run, window or headless, writes a log to $XDG_STATE_HOME/mavrek/ (or\n"
           "~/.local/state/mavrek/), keeping the last 50; history.jsonl there holds one line per\n"
           "drive updated or attempted.\n";
}

}  // namespace terminal
