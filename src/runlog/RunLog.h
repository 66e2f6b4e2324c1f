// The log of one run: a text file, one line per event, each line starting with the seconds
// since the run began.
//
// The thread that talks to the drives only queues events: a command is a small record kept as
// bytes in a ring that needs no lock, and a writer thread of the log's own turns the queue into
// text and writes it. So a command costs the program two clock readings and a copy, and a slow
// or stalled disk never holds up a flash (a ring that is full counts the events it cannot
// take, and the log says how many). The writer writes at least every 100 ms, at once when asked to (a message,
// a wait), and everything at the close, so a crash loses at most the last moment.
//
// A log that cannot be written costs the log, never the run: the first failure is told on the
// error stream in one line (by the thread that uses the log), and from then on nothing is
// written.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/ResultCategory.h"
#include "runlog/RecordFiles.h"

namespace runlog {

// One command as the transport left it, kept as bytes until the writer formats it.
struct CommandRecord {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t cdbLength = 0;
    std::uint8_t direction = 0;  // SRB_DIR_IN, SRB_DIR_OUT or 0
    std::uint8_t status = 0;
    bool completed = false;
    std::uint32_t length = 0;
    std::array<std::uint8_t, 16> cdb{};
    std::array<std::uint8_t, 18> sense{};  // written to the log when not completed
    protocol::ResultCategory category = protocol::ResultCategory::Good;  // named beside the sense
    std::chrono::steady_clock::duration took{};
};

class RunLog {
public:
    explicit RunLog(std::ostream& errors);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Creates the file (and its folder) and starts the writer; false, after the one line on
    // the error stream, when it cannot. A file that exists is written afresh only when it is a
    // regular file of the user's own; a link is never followed (RecordFiles.h).
    bool Open(const std::filesystem::path& file);
    // Starts the writer on a file already opened, or tells why there is none (the one line).
    bool Open(RecordFile opened);
    // This run has no log, for the reason given: one line on the error stream, as a failure.
    void GoWithout(std::string line);
    bool Writing() const { return open_ && !failed_.load(std::memory_order_relaxed); }
    // The log could not be created or written: it is incomplete or missing.
    bool Failed();
    const std::filesystem::path& Path() const { return path_; }

    // One line; callers pass one line without its break.
    void Write(std::string_view text);
    // One command, stamped with the moment it ended.
    void Command(const CommandRecord& record, std::chrono::steady_clock::time_point ended);
    // Asks the writer to write what is queued now; does not wait for the disk.
    void Flush();
    // Writes everything queued and closes the file; later writes do nothing.
    void Close();

    // Events the ring could not take so far.
    std::uint64_t DroppedCommands() const { return dropped_.load(std::memory_order_relaxed); }

private:
    // One event in the ring: a command, or a line whose text waits in texts_ (in ring order).
    struct Slot {
        bool isText = false;
        std::chrono::steady_clock::time_point at;
        CommandRecord record;
    };

    bool TakeSlot(std::uint64_t& head);
    void WriterLoop();
    // Writes the events up to the ring's head; false once the file failed.
    bool WriteQueued();
    void AppendTime(std::string& out, std::chrono::steady_clock::time_point at) const;
    void AppendCommand(std::string& out, const CommandRecord& command) const;
    void ReportFailure();

    std::ostream& errors_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;  // the writer's, once started
    bool open_ = false;
    bool reported_ = false;
    std::atomic<bool> failed_{false};
    std::string failure_;  // set by the writer before failed_
    std::chrono::steady_clock::time_point start_;

    // The ring of events: the using thread moves head_, the writer tail_.
    std::unique_ptr<Slot[]> ring_;
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::uint64_t droppedWritten_ = 0;

    std::mutex mutex_;  // the lines' texts, and the writer's wake-up
    std::condition_variable wake_;
    std::deque<std::string> texts_;
    bool flushWanted_ = false;
    bool closing_ = false;
    std::thread writer_;
};

}  // namespace runlog
