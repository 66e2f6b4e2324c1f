#include "app/terminal/InfoCommands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "app/terminal/CommandLine.h"
#include "package/FirmwarePackage.h"
#include "platform/InstanceLock.h"
#include "runlog/History.h"
#include "runlog/ProgramFacts.h"
#include "runlog/StateFolder.h"
#include "platform/SystemWords.h"

namespace terminal {

int PrintVersion(std::ostream& out, std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    const package::FirmwarePackage package(packageBytes);
    out << "mavrek " << runlog::kProgramVersion << "\n"
        << "firmware release: " << runlog::ReleaseDescription(package.Record()) << "\n";
    return 0;
}

int PrintHistory(std::ostream& out, std::ostream& errors, const std::filesystem::path& stateFolder,
                 const std::optional<std::string>& runningRun) {
    if (stateFolder.empty()) {
        errors << "mavrek: " << runlog::kNoStateFolderReason << ", so there is no history to show\n";
        return kExitFailed;
    }
    const std::filesystem::path file = stateFolder / runlog::kHistoryFileName;
    std::error_code error;
    const auto type = std::filesystem::status(file, error).type();
    if (type == std::filesystem::file_type::not_found) {
        out << "No update recorded yet (" << file.string() << " does not exist).\n";
        return 0;
    }
    // Anything but a regular file (a folder, a FIFO that would hold the read) is not a history.
    if (error || type != std::filesystem::file_type::regular) {
        errors << "mavrek: cannot read " << file.string() << ": "
               << (error                                         ? error.message()
                   : type == std::filesystem::file_type::directory ? std::string("it is a folder, not a regular file")
                                                                   : std::string("it is not a regular file"))
               << "\n";
        return kExitFailed;
    }
    errno = 0;
    std::ifstream lines(file);
    if (!lines) {
        errors << "mavrek: cannot read " << file.string() << ": " << platform::SystemWords(errno != 0 ? errno : EIO) << "\n";
        return kExitFailed;
    }
    runlog::HistoryRead read = runlog::ReadHistory(lines);
    if (lines.bad()) {
        errors << "mavrek: cannot read " << file.string() << ": " << platform::SystemWords(errno != 0 ? errno : EIO) << "\n";
        return kExitFailed;
    }
    const auto entries = runlog::FoldAttempts(std::move(read.entries), runningRun);
    if (entries.empty()) {
        out << "No update recorded yet in " << file.string() << ".\n";
    } else {
        runlog::PrintHistoryTable(entries, out);
    }
    for (const std::size_t number : read.unreadableLines) {
        errors << "mavrek: " << file.string() << " line " << number << " is not a history entry; left out\n";
    }
    for (const auto& other : read.otherSchemaLines) {
        errors << "mavrek: " << file.string() << " line " << other.line << " has schema " << other.schema
               << ", which this mavrek does not read; left out\n";
    }
    return 0;
}

std::optional<int> AnswerWithoutDrives(const CommandLine& commandLine,
                                       std::span<const std::uint8_t, package::kPackageSize> packageBytes) {
    switch (commandLine.mode) {
        case Mode::Invalid:
            std::cerr << "mavrek: " << commandLine.error << "\n";
            PrintUsage(std::cerr);
            return kExitUsage;
        case Mode::Help:
            PrintHelp(std::cout);
            return 0;
        case Mode::Version:
            return PrintVersion(std::cout, packageBytes);
        case Mode::History:
            // Only the run that holds the lock is still going on; the lock is asked, never taken.
            return PrintHistory(std::cout, std::cerr, runlog::DefaultStateFolder(),
                                platform::FindInstanceLockHolder(platform::InstanceLockPlacesOfEnvironment()).run);
        case Mode::Window:
        case Mode::Headless:
        case Mode::Check:
            break;
    }
    return std::nullopt;
}

}  // namespace terminal
