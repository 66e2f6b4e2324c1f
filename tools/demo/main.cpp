// mavrek-demo-firmware: writes the synthetic demo firmware release (raw.bin, framed.bin) into a
// folder. The same options always give the same bytes.

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/ToolCommandLine.h"
#include "demo/DemoFirmware.h"
#include "pack/BinaryFile.h"
#include "protocol/HexText.h"

namespace {

namespace fs = std::filesystem;

// Printed after every usage error and for --help.
constexpr const char* kUsage =
    "usage: mavrek-demo-firmware OUTDIR [--revision XXXX] [--identity HEX12] [--payload-length N]\n"
    "                                   [--parameter-area N]\n"
    "writes OUTDIR/raw.bin (2 MiB) and OUTDIR/framed.bin (32-byte header and payload)\n"
    "  --revision        the revision the emulated drive reports after a flash (default UB12)\n"
    "  --identity        the six identity bytes, in hex (default 4DB252AD4BB4)\n"
    "  --payload-length  the frame's payload length (default 0x10001)\n"
    "  --parameter-area  where the drives' parameter area lies in the raw image (default 0x070000)\n";

// Returns 2, the exit code for a bad command line. Errors found later in checking or writing
// return 1.
int Usage(const std::string& message) {
    std::cerr << "mavrek-demo-firmware: " << message << "\n" << kUsage;
    return 2;
}

// Rejects a leading sign outright, since strtoull would otherwise accept "-1" and wrap it to a
// huge value. Base 0 reads "0x10001" as hex and "65537" as decimal, but "010" as octal 8. Anything
// above 0xFFFFFFFF, such as "0x100000000", is refused.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Exactly twelve hex digits, taken in pairs with the high digit first: "4DB252AD4BB4" gives 0x4D
// as the first byte.
std::optional<std::array<std::uint8_t, 6>> ParseIdentity(const std::string& text) {
    if (text.size() != 12) return std::nullopt;
    std::array<std::uint8_t, 6> identity{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = hextext::HexDigitValue(text[2 * i]);
        const int low = hextext::HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        identity[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return identity;
}

// ReplaceFileContents leaves an existing file either fully replaced or untouched. The new file
// belongs to the effective user and group.
bool WriteImage(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // A new file of the caller's, mode 0644.
    auto written = packing::ReplaceFileContents(path, bytes, packing::CallersNewFile(0644));
    if (!written) {
        std::cerr << "mavrek-demo-firmware: error: " << written.reason() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    cli::ToolCommandLine line("mavrek-demo-firmware");
    const CLI::Option* help = line.Flag("-h,--help");
    const CLI::Option* revision = line.Valued("--revision");
    const CLI::Option* identity = line.Valued("--identity");
    const CLI::Option* payloadLength = line.Valued("--payload-length");
    const CLI::Option* parameterArea = line.Valued("--parameter-area");
    const CLI::Option* outdir = line.Positional("outdir");
    // The parse failure's reason names the option that was missing its value.
    if (const auto parsed = line.Parse(args); !parsed) return Usage(parsed.reason() + " needs a value");
    if (help->count() > 0) {
        std::cout << kUsage;
        return 0;
    }
    const std::vector<std::string> unknown = line.Unknown();
    if (!unknown.empty()) {
        // A leftover longer than one character and starting with '-' is an unknown option.
        // Anything else, a lone "-" included, is a second folder, since outdir takes only one.
        if (unknown.front().size() > 1 && unknown.front()[0] == '-') return Usage("unknown option " + unknown.front());
        return Usage("more than one output folder given");
    }
    if (outdir->count() == 0) return Usage("no output folder given");
    const fs::path folder = outdir->results().front();

    demo::DemoFirmwareOptions options;
    // Last takes the final value when an option is repeated. The revision is checked later, by
    // CheckOptions.
    if (auto value = cli::ToolCommandLine::Last(revision)) options.revision = *value;
    if (auto text = cli::ToolCommandLine::Last(identity)) {
        const std::string& value = *text;
        auto parsed = ParseIdentity(value);
        if (!parsed) return Usage("--identity needs 12 hex digits, not \"" + value + "\"");
        options.identity = *parsed;
    }
    // Both numbers share one parser, and the error message names the option through get_name.
    for (const CLI::Option* option : {payloadLength, parameterArea}) {
        if (option->count() == 0) continue;
        const std::string value = *cli::ToolCommandLine::Last(option);
        auto number = ParseNumber(value);
        if (!number) return Usage(option->get_name() + " needs a number (decimal or 0x hex), not \"" + value + "\"");
        if (option == payloadLength) {
            options.payloadLength = *number;
        } else {
            options.parameterAreaOffset = *number;
        }
    }

    // Runs before the folder is created, so refused options leave nothing on disk.
    auto checked = demo::CheckOptions(options);
    if (!checked) {
        std::cerr << "mavrek-demo-firmware: error: " << checked.reason() << "\n";
        return 1;
    }
    // An existing folder is no error. The error_code form reports failures instead of throwing.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        std::cerr << "mavrek-demo-firmware: error: cannot create " << folder.string() << ": " << ec.message() << "\n";
        return 1;
    }
    // raw.bin is written first. If writing framed.bin then fails, the new raw.bin stays in place.
    if (!WriteImage(folder / "raw.bin", demo::MakeRawImage(options))) return 1;
    if (!WriteImage(folder / "framed.bin", demo::MakeFramedImage(options))) return 1;
    return 0;
}
