// mavrek-demo-firmware: writes the synthetic demo firmware release (raw.bin, framed.bin) into a
// folder. The same options always give the same bytes.

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "demo/DemoFirmware.h"
#include "pack/BinaryFile.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: mavrek-demo-firmware OUTDIR [--revision XXXX] [--identity HEX12] [--payload-length N]\n"
    "                                   [--parameter-area N]\n"
    "writes OUTDIR/raw.bin (2 MiB) and OUTDIR/framed.bin (32-byte header and payload)\n"
    "  --revision        the revision the emulated drive reports after a flash (default UB12)\n"
    "  --identity        the six identity bytes, in hex (default 4DB252AD4BB4)\n"
    "  --payload-length  the frame's payload length (default 0x10001)\n"
    "  --parameter-area  where the drives' parameter area lies in the raw image (default 0x070000)\n";

int Usage(const std::string& message) {
    std::cerr << "mavrek-demo-firmware: " << message << "\n" << kUsage;
    return 2;
}

std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::array<std::uint8_t, 6>> ParseIdentity(const std::string& text) {
    if (text.size() != 12) return std::nullopt;
    std::array<std::uint8_t, 6> identity{};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::string pair = text.substr(2 * i, 2);
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
        identity[i] = static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16));
    }
    return identity;
}

bool WriteImage(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // A new file of the caller's, mode 0644.
    auto written = packing::ReplaceFileContents(path, bytes, packing::CallersNewFile(0644));
    if (!written) {
        std::cerr << "mavrek-demo-firmware: error: " << written.reason() << "\n";
        return false;
    }
    return true;
}

// The option an argument names: "--revision=UB12" names --revision.
std::string OptionOf(const std::string& arg) {
    return arg.substr(0, arg.find('='));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CLI::App app{"", "mavrek-demo-firmware"};
    // Our own help text, and our own words for an unknown option or a second folder.
    app.set_help_flag();
    app.allow_extras();
    // CLI11 on Windows would read "/x" as an option: the build passes folders so written.
    app.allow_windows_style_options(false);
    const CLI::Option* help = app.add_flag("-h,--help");
    // Given twice, the later value counts.
    auto valued = [&app](const std::string& name) {
        return app.add_option(name)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    const CLI::Option* revision = valued("--revision");
    const CLI::Option* identity = valued("--identity");
    const CLI::Option* payloadLength = valued("--payload-length");
    const CLI::Option* parameterArea = valued("--parameter-area");
    const CLI::Option* outdir = app.add_option("outdir")->expected(1);
    try {
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ParseError&) {
        // Only an option at the end can miss its value.
        return Usage(OptionOf(args.back()) + " needs a value");
    }
    if (help->count() > 0) {
        std::cout << kUsage;
        return 0;
    }
    const std::vector<std::string> extras = app.remaining();
    if (!extras.empty()) {
        if (extras.front().size() > 1 && extras.front()[0] == '-') return Usage("unknown option " + extras.front());
        return Usage("more than one output folder given");
    }
    if (outdir->count() == 0) return Usage("no output folder given");
    const fs::path folder = outdir->results().front();

    demo::DemoFirmwareOptions options;
    if (revision->count() > 0) options.revision = revision->results().back();
    if (identity->count() > 0) {
        const std::string& value = identity->results().back();
        auto parsed = ParseIdentity(value);
        if (!parsed) return Usage("--identity needs 12 hex digits, not \"" + value + "\"");
        options.identity = *parsed;
    }
    for (const CLI::Option* option : {payloadLength, parameterArea}) {
        if (option->count() == 0) continue;
        const std::string& value = option->results().back();
        auto number = ParseNumber(value);
        if (!number) return Usage(option->get_name() + " needs a number (decimal or 0x hex), not \"" + value + "\"");
        if (option == payloadLength) {
            options.payloadLength = *number;
        } else {
            options.parameterAreaOffset = *number;
        }
    }

    auto checked = demo::CheckOptions(options);
    if (!checked) {
        std::cerr << "mavrek-demo-firmware: error: " << checked.reason() << "\n";
        return 1;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::cerr << "mavrek-demo-firmware: error: cannot create " << folder.string() << ": " << ec.message() << "\n";
        return 1;
    }
    if (!WriteImage(folder / "raw.bin", demo::MakeRawImage(options))) return 1;
    if (!WriteImage(folder / "framed.bin", demo::MakeFramedImage(options))) return 1;
    return 0;
}
