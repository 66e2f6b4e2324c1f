/*
 * Keeps the run's log file. Callers queue text lines and command records into a fixed ring of
 * slots, and a writer thread started by Open drains the ring every 100 ms, or sooner on Flush or
 * Close. Each line is stamped with the time since Open. A text goes into a mutex-guarded queue
 * before its slot is published, so the writer pairs text slots with queued texts in order. Events
 * that find the ring full are counted, and a line gives the count. A write failure ends the
 * writer, and ReportFailure prints its message once, on the caller's thread.
 */
#include "runlog/RunLog.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "protocol/AspiInterface.h"
#include "protocol/HexText.h"
#include "platform/SystemWords.h"

namespace runlog {

namespace {

constexpr auto kWriteInterval = std::chrono::milliseconds(100);
constexpr std::uint64_t kRingSize = 16384;  // a power of two
using hextext::AppendHexByte;

void AppendNumber(std::string& line, unsigned long long value) {
    // 24 places hold the 20 digits of the largest 64-bit value.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, static_cast<std::size_t>(end - digits));
}

std::string Describe(const char* what, const std::filesystem::path& path, const std::string& reason) {
    return std::string("mavrek: ") + what + " the run log " + path.string() + ": " + reason +
           "; the run goes on without it";
}

std::string Describe(const char* what, const std::filesystem::path& path, int error) {
    return Describe(what, path, platform::SystemWords(error));
}

}  // namespace

RunLog::RunLog(std::ostream& errors) : errors_(errors) {}

RunLog::~RunLog() { Close(); }

bool RunLog::Open(const std::filesystem::path& file) {
    // Parent folders are made first. CreateOrReplace then cuts an existing log to nothing.
    if (file.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            // The folder's own error: the open that would follow can only say the path is missing.
            RecordFile missing;
            missing.path = file;
            missing.error = error.value();
            missing.reason = error.message();
            return Open(std::move(missing));
        }
    }
    return Open(OpenRecordFile(file, RecordFileUse::CreateOrReplace));
}

bool RunLog::Open(RecordFile opened) {
    // Close joins any earlier writer before its state is reset below.
    Close();
    path_ = opened.path;
    reported_ = false;
    failed_ = false;
    if (!opened) {
        GoWithout(Describe("cannot create", path_, opened.reason));
        return false;
    }
    file_ = opened.file;
    start_ = std::chrono::steady_clock::now();
    // The ring is allocated once and kept across reopens; head, tail and the counters start again
    // at 0.
    if (!ring_) ring_ = std::make_unique<Slot[]>(kRingSize);
    head_ = 0;
    tail_ = 0;
    dropped_ = 0;
    droppedWritten_ = 0;
    texts_.clear();
    closing_ = false;
    open_ = true;
    // The thread starts only after everything it reads has been set.
    writer_ = std::thread([this] { WriterLoop(); });
    return true;
}

void RunLog::GoWithout(std::string line) {
    Close();
    failure_ = std::move(line);
    // A failure set here is printed at once by the ReportFailure below.
    failed_ = true;
    reported_ = false;
    ReportFailure();
}

bool RunLog::Failed() {
    ReportFailure();
    return failed_.load();
}

bool RunLog::TakeSlot(std::uint64_t& head) {
    head = head_.load(std::memory_order_relaxed);
    // Slots are free while head - tail < kRingSize: with head 16384 and tail 0 the ring is full,
    // and the event is only counted in dropped_.
    if (head - tail_.load(std::memory_order_acquire) < kRingSize) return true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void RunLog::Write(std::string_view text) {
    if (!Writing()) {
        ReportFailure();
        return;
    }
    // The time is taken on entry, so it is the time of the call, not of queuing.
    const auto now = std::chrono::steady_clock::now();
    std::uint64_t head = 0;
    if (!TakeSlot(head)) return;
    {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
    }
    // The mask works because kRingSize is a power of two: head 16385 uses slot 1.
    Slot& slot = ring_[head & (kRingSize - 1)];
    slot.isText = true;
    slot.at = now;
    // The release store publishes the slot's fields and the queued text to the writer's acquire
    // load.
    head_.store(head + 1, std::memory_order_release);
}

void RunLog::Command(const CommandRecord& record, std::chrono::steady_clock::time_point ended) {
    if (!Writing()) return;
    std::uint64_t head = 0;
    if (!TakeSlot(head)) return;
    Slot& slot = ring_[head & (kRingSize - 1)];
    slot.isText = false;
    // A command is stamped with the end time the caller passes in, not with now.
    slot.at = ended;
    slot.record = record;
    head_.store(head + 1, std::memory_order_release);
}

void RunLog::Flush() {
    ReportFailure();
    if (!open_) return;
    {
        std::lock_guard lock(mutex_);
        // Flush only asks the writer to write soon; it does not wait for the file.
        flushWanted_ = true;
    }
    wake_.notify_one();
}

void RunLog::Close() {
    if (open_) {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        wake_.notify_one();
        // After closing_ is seen, the writer drains the ring once more and closes the file, so the
        // join returns with every queued event written, unless a write failed.
        writer_.join();
        open_ = false;
    }
    ReportFailure();
}

void RunLog::ReportFailure() {
    // The writer only notes the failure; it is told here, on the thread that uses the log, so
    // that its line never interleaves with the program's own.
    if (reported_ || !failed_.load(std::memory_order_acquire)) return;
    reported_ = true;
    errors_ << failure_ << "\n" << std::flush;
}

void RunLog::WriterLoop() {
    for (bool last = false; !last;) {
        {
            std::unique_lock lock(mutex_);
            // wait_for returns on timeout too, so the ring is drained at least every 100 ms.
            wake_.wait_for(lock, kWriteInterval, [this] { return closing_ || flushWanted_; });
            last = closing_;
            flushWanted_ = false;
        }
        // A failed write has already closed the file and set file_ to null, so the fclose below is
        // skipped.
        if (!WriteQueued()) break;
    }
    if (file_ != nullptr) {
        errno = 0;
        // !failed_ keeps the message of the first failure.
        if (std::fclose(file_) != 0 && !failed_) {
            failure_ = Describe("cannot write", path_, errno != 0 ? errno : EIO);
            failed_.store(true, std::memory_order_release);
        }
        file_ = nullptr;
    }
}

bool RunLog::WriteQueued() {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    // All queued lines are built into one string, then written with one fwrite and fflush.
    std::string out;
    for (; tail != head; ++tail) {
        const Slot& slot = ring_[tail & (kRingSize - 1)];
        AppendTime(out, slot.at);
        if (slot.isText) {
            // Its text went in before the slot was published, in the same order.
            std::lock_guard lock(mutex_);
            out += texts_.front();
            texts_.pop_front();
        } else {
            AppendCommand(out, slot.record);
        }
        out.push_back('\n');
    }
    // Storing tail frees the slots read so far for TakeSlot.
    tail_.store(tail, std::memory_order_release);

    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != droppedWritten_) {
        AppendTime(out, std::chrono::steady_clock::now());
        // Only the events dropped since the last such line are counted: 7 dropped in all, with 4
        // already written, gives "3 events".
        out += std::to_string(dropped - droppedWritten_) + " events were left out of the log: it could not keep up\n";
        droppedWritten_ = dropped;
    }
    if (out.empty()) return true;
    errno = 0;
    if (std::fwrite(out.data(), 1, out.size(), file_) != out.size() || std::fflush(file_) != 0) {
        failure_ = Describe("cannot write", path_, errno != 0 ? errno : EIO);
        std::fclose(file_);  // what it still holds cannot be written either
        file_ = nullptr;
        failed_.store(true, std::memory_order_release);
        return false;
    }
    return true;
}

void RunLog::AppendTime(std::string& out, std::chrono::steady_clock::time_point at) const {
    // "   12.345678 ": seconds right-aligned in four places, then microseconds.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
    char seconds[24];
    const auto end = std::to_chars(seconds, seconds + sizeof seconds, micros / 1000000).ptr;
    const auto width = static_cast<std::size_t>(end - seconds);
    // Example: 3000042 microseconds gives "   3.000042 ". 12345678 gives "  12.345678 ", padded to
    // four places.
    if (width < 4) out.append(4 - width, ' ');
    out.append(seconds, width);
    out.push_back('.');
    char fraction[6];
    long long rest = micros % 1000000;
    // Digits are filled from the right, so leading zeros stay: 42 becomes "000042".
    for (int digit = 5; digit >= 0; --digit, rest /= 10) fraction[digit] = static_cast<char>('0' + rest % 10);
    out.append(fraction, 6);
    out.push_back(' ');
}

void RunLog::AppendCommand(std::string& line, const CommandRecord& c) const {
    // "command 0:1 12 00 00 00 24 00 00 00 00 00 00 00 in 36 status 01 took 25 us", with the
    // sense bytes and the category of the command's end when it did not complete well.
    line += "command ";
    AppendNumber(line, c.adapter);
    line.push_back(':');
    AppendNumber(line, c.target);
    // The CDB is cut at both cdbLength and the array's size.
    for (unsigned i = 0; i < c.cdbLength && i < c.cdb.size(); ++i) {
        line.push_back(' ');
        AppendHexByte(line, c.cdb[i]);
    }
    line += c.direction == aspi::SRB_DIR_IN ? " in " : c.direction == aspi::SRB_DIR_OUT ? " out " : " none ";
    AppendNumber(line, c.length);
    line += " status ";
    AppendHexByte(line, c.status);
    // Sense bytes and the category's key are added only for a command that did not complete well.
    if (!c.completed) {
        line += " sense";
        for (const std::uint8_t byte : c.sense) {
            line.push_back(' ');
            AppendHexByte(line, byte);
        }
        line.push_back(' ');
        line += protocol::CategoryKey(c.category);
    }
    line += " took ";
    AppendNumber(line, static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::microseconds>(c.took).count()));
    line += " us";
}

}  // namespace runlog
