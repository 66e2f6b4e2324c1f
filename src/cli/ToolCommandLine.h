// A tool's command line read by CLI11, with the tool's own help text and its own words for
// each mistake: options are counted rather than bound (a repeated one's later value counts),
// and what CLI11 does not know is set aside for the tool to name.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"

namespace cli {

class ToolCommandLine {
public:
    explicit ToolCommandLine(const std::string& program) : app_("", program) {
        app_.set_help_flag();
        app_.allow_extras();
        // CLI11 on Windows would read "/x" as an option; there a path may start with a slash.
        app_.allow_windows_style_options(false);
    }

    const CLI::Option* Flag(const std::string& names) { return app_.add_flag(names); }
    const CLI::Option* Valued(const std::string& name) {
        return app_.add_option(name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
    const CLI::Option* Positional(const std::string& name) { return app_.add_option(name)->expected(1); }

    // Reads `args` (without the program's name); refused when an option is left without its
    // value, with that option's name as the reason.
    base::Result<base::Done> Parse(const std::vector<std::string>& args) {
        try {
            // CLI11 takes the arguments last first.
            app_.parse(std::vector<std::string>(args.rbegin(), args.rend()));
        } catch (const CLI::ParseError&) {
            // A value is taken whatever it reads like, so only an option at the end can miss one.
            return base::Result<base::Done>::Refuse(args.back().substr(0, args.back().find('=')));
        }
        return base::Passed();
    }

    // The arguments CLI11 did not know, in their order.
    std::vector<std::string> Unknown() const { return app_.remaining(); }

    static std::optional<std::string> Last(const CLI::Option* option) {
        if (option->count() == 0) return std::nullopt;
        return option->results().back();
    }

private:
    CLI::App app_;
};

}  // namespace cli
