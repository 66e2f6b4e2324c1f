/*
 * Persists an emulated drive's state between runs as two files: a JSON record holding the revision
 * and parameter blocks, and a raw flash image. Load reads whichever files exist and lays them over
 * the caller's DriveState, validating each field strictly. Save serializes the record and writes
 * each file through WriteFileAtomically. On POSIX that uses mkstemp, fsync and rename; on Windows
 * it delegates to platform::ReplaceFileContents. Failures surface as StateError naming the file.
 */
#include "emulator/StateStore.h"

#ifdef _WIN32
#include "platform/win32/FileReplace.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include "platform/SystemWords.h"
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "emulator/HexBytes.h"
#include "protocol/HexText.h"

namespace emulator {

namespace {

using nlohmann::json;

#ifndef _WIN32
// Reads errno, so it must be called before anything else can overwrite it; for that reason the
// rename failure below builds its message before unlink runs.
std::string SystemError(const std::filesystem::path& path, const char* step) {
    return path.string() + ": " + step + ": " + platform::SystemWords(errno);
}
#endif

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw StateError(path.string() + ": cannot be read");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw StateError(path.string() + ": cannot be read");
    return bytes;
}

#ifndef _WIN32
// write() may accept fewer bytes than asked, so this loops until all are written. A call
// interrupted by a signal (EINTR) is retried.
void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw StateError(SystemError(path, "write"));
        }
        done += static_cast<std::size_t>(written);
    }
}
#endif

// Only "revision" and "parameterBlocks" are allowed, and both are optional. A missing key leaves
// that part of `state` untouched.
void LoadRecord(const std::filesystem::path& path, DriveState& state) {
    const auto bytes = ReadWholeFile(path);
    json record;
    try {
        record = json::parse(bytes.begin(), bytes.end());
    } catch (const json::parse_error& error) {
        throw StateError(path.string() + ": not valid JSON: " + error.what());
    }
    if (!record.is_object()) throw StateError(path.string() + ": must be an object");
    for (const auto& [key, value] : record.items()) {
        if (key != "revision" && key != "parameterBlocks") throw StateError(path.string() + ": " + key + ": unknown key");
    }
    if (record.contains("revision")) {
        const json& revision = record["revision"];
        // Four characters here means four bytes of the string.
        if (!revision.is_string() || revision.get<std::string>().size() != 4) {
            throw StateError(path.string() + ": revision: must be a string of 4 characters");
        }
        state.revision = revision.get<std::string>();
    }
    if (record.contains("parameterBlocks")) {
        const json& blocks = record["parameterBlocks"];
        if (!blocks.is_object()) throw StateError(path.string() + ": parameterBlocks: must be an object");
        for (const auto& [key, value] : blocks.items()) {
            const std::string where = path.string() + ": parameterBlocks." + key;
            unsigned long number = 0;
            try {
                std::size_t used = 0;
                // Block keys are decimal numbers. "12a" is rejected because `used` is 2 rather
                // than 3, and "70000" because it exceeds 0xFFFF. stoul's own invalid_argument and
                // out_of_range both derive from logic_error.
                number = std::stoul(key, &used);
                if (used != key.size() || number > 0xFFFF) throw std::out_of_range(key);
            } catch (const std::logic_error&) {
                throw StateError(where + ": not a block number");
            }
            if (!value.is_string()) throw StateError(where + ": must be a hex string");
            std::vector<std::uint8_t> bytes;
            try {
                bytes = ParseHexBytes(value.get<std::string>(), where);
            } catch (const ScenarioError& error) {
                throw StateError(error.what());
            }
            if (bytes.size() != kParameterBlockSize) throw StateError(where + ": must hold 128 bytes");
            ParameterBlock block;
            std::copy(bytes.begin(), bytes.end(), block.begin());
            // A loaded block replaces any block of the same number, while other blocks already in
            // `state` stay.
            state.parameterBlocks[static_cast<std::uint16_t>(number)] = block;
        }
    }
}

}  // namespace

#ifdef _WIN32
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::string failure = platform::ReplaceFileContents(path, bytes, "." + path.filename().string() + ".tmp-");
    if (!failure.empty()) throw StateError(failure);
}
#else
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const std::filesystem::path folder = path.parent_path();
    // The temporary file goes in the target's folder because rename replaces atomically only
    // within one file system. mkstemp rewrites the XXXXXX in place, so the name must be a mutable
    // string.
    std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw StateError(SystemError(temporary, "cannot create"));
    try {
        WriteAll(fd, bytes, temporary);
        if (::fsync(fd) != 0) throw StateError(SystemError(temporary, "fsync"));
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        // On a write or fsync failure the temporary file is closed and removed before the error
        // propagates, so no stray file is left.
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(temporary.c_str());
        throw StateError(SystemError(temporary, "close"));
    }
    // rename replaces an existing file in one step, so a reader sees either the old contents or
    // the new.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = SystemError(path, "rename");
        ::unlink(temporary.c_str());
        throw StateError(reason);
    }
    // The rename itself reaches the disk with the folder's entry.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is skipped silently, since the file is already in place by
    // then.
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}
#endif

bool StateStore::Load(const std::string& id, DriveState& state) const {
    const auto record = folder_ / (id + ".json");
    const auto flash = folder_ / (id + ".flash");
    std::error_code error;
    // Errors from exists() are swallowed through `error`, so a path that cannot be checked counts
    // as absent.
    const bool hasRecord = std::filesystem::exists(record, error);
    const bool hasFlash = std::filesystem::exists(flash, error);
    if (hasRecord) LoadRecord(record, state);
    if (hasFlash) {
        auto bytes = ReadWholeFile(flash);
        // The flash file must be exactly kFlashMemorySize bytes; a short or long image is refused
        // rather than padded.
        if (bytes.size() != kFlashMemorySize) {
            throw StateError(flash.string() + ": holds " + std::to_string(bytes.size()) + " bytes, not " +
                             std::to_string(kFlashMemorySize));
        }
        state.flash = std::move(bytes);
    }
    // True when either file exists, even if only one of them does.
    return hasRecord || hasFlash;
}

void StateStore::Save(const std::string& id, const DriveState& state, bool withFlash) const {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error) throw StateError(folder_.string() + ": cannot create the folder: " + error.message());

    json blocks = json::object();
    // Block numbers become decimal string keys, the form LoadRecord parses back.
    for (const auto& [number, block] : state.parameterBlocks) blocks[std::to_string(number)] = hextext::HexBytes(block, '\0');
    const json record = {{"revision", state.revision}, {"parameterBlocks", blocks}};
    const std::string text = record.dump(2) + "\n";

    // The flash is written before the record, so a failed flash write leaves the old record in
    // place. Empty flash is never written, even when `withFlash` is set.
    if (withFlash && !state.flash.empty()) WriteFileAtomically(folder_ / (id + ".flash"), state.flash);
    WriteFileAtomically(folder_ / (id + ".json"),
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace emulator
