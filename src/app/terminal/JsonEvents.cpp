/*
 * Turns each update event into one JSON object written as a single flushed line. A Line starts
 * from JsonLineOf's schema, event and time fields, the handler adds its own fields in order, and
 * Write sends the line. Text that comes from a drive passes through Printable before it reaches a
 * field. One flag covers the whole object: after the first failed write every later line is
 * dropped, and the callback set with OnOutputLost is called once with the reason.
 */
#include "app/terminal/JsonEvents.h"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "app/terminal/JsonLine.h"
#include "protocol/ResultCategory.h"
#include "runlog/LogText.h"
#include "platform/SystemWords.h"

namespace terminal {

namespace {

// Drive bytes reach several fields: they are made printable as the log does, so that every
// line is valid UTF-8 and one line.
std::string Printable(const std::string& bytes) { return runlog::PrintableText(bytes); }

}  // namespace

// Builds one event object. Set returns the line itself so fields chain, and ordered_json keeps
// them in the order they were set, after schema, event and time.
class JsonEvents::Line {
public:
    explicit Line(const char* event) : object_(JsonLineOf(event)) {}
    template <typename Value>
    Line& Set(const char* key, Value&& value) {
        object_[key] = std::forward<Value>(value);
        return *this;
    }
    // Compact dump (indent -1) with non-ASCII kept. The replace handler puts U+FFFD in place of
    // bytes that are not UTF-8 instead of throwing, so no line is lost to its text.
    std::string Text() const { return object_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

private:
    nlohmann::ordered_json object_;
};

JsonEvents::JsonEvents(std::ostream& out) : out_(out) {}

void JsonEvents::Write(const Line& line) {
    // Once a write has failed nothing more is written, so a reader never sees lines after a gap.
    if (lost_) return;
    out_ << line.Text() << "\n" << std::flush;
    if (out_.good()) return;
    lost_ = true;
    // errno is read right after the failed flush. Zero means the stream failed without a system
    // error, which gets a fixed wording instead.
    const int error = errno;
    if (outputLost_) outputLost_(error != 0 ? platform::SystemWords(error) : std::string("the stream failed"));
}

void JsonEvents::OnDriveFound(const update::DriveFound& found) {
    Write(Line("drive-found")
              .Set("drive", found.index)
              .Set("adapter", found.adapter)
              .Set("target", found.target)
              .Set("inquiry", Printable(found.inquiry)));
}

void JsonEvents::OnPreparation(update::Preparation preparation) {
    Write(Line("preparation").Set("result", update::PreparationKey(preparation)));
}

void JsonEvents::OnUpdateStarted() { Write(Line("update-started")); }

void JsonEvents::OnDriveUpdateBegins(const update::DriveUpdateBegins& begins) {
    Write(Line("drive-begins")
              .Set("drive", begins.drive)
              .Set("adapter", begins.adapter)
              .Set("target", begins.target)
              .Set("identification", Printable(begins.identification))
              .Set("revision", Printable(begins.revisionBefore)));
}

void JsonEvents::OnPhase(const update::PhaseBegins& phase) {
    Write(Line("phase").Set("drive", phase.drive).Set("phase", update::PhaseKey(phase.phase)));
}

void JsonEvents::OnChunkWritten(const update::ChunkWritten& chunk) {
    Write(Line("chunk").Set("drive", chunk.drive).Set("chunk", chunk.chunk).Set("count", chunk.count));
}

void JsonEvents::OnRestartTick(const update::RestartTick& tick) {
    Write(Line("restart-tick").Set("drive", tick.drive).Set("tick", tick.tick).Set("ticks", tick.ticks));
}

void JsonEvents::OnDriveFlashed(const update::DriveFlashed& flashed) {
    Write(Line("drive-flashed")
              .Set("drive", flashed.drive)
              .Set("identification", Printable(flashed.identification))
              .Set("revision", Printable(flashed.revision)));
}

void JsonEvents::OnDriveOutcome(const update::DriveOutcome& outcome) {
    using update::DriveResult;
    Line line("drive-outcome");
    line.Set("drive", outcome.drive).Set("result", update::ResultKey(outcome.result));
    // The fields after drive and result depend on the result. Updated adds the revision,
    // RevisionUnchanged adds the revision and the one expected, Declined adds the question,
    // Refused adds the refusal and message, and Failed adds the step and message. Interrupted adds
    // nothing.
    switch (outcome.result) {
        case DriveResult::Updated:
            line.Set("revision", Printable(outcome.revision));
            break;
        case DriveResult::RevisionUnchanged:
            line.Set("revision", Printable(outcome.revision)).Set("expected", Printable(outcome.expected));
            break;
        case DriveResult::Declined:
            line.Set("question", update::QuestionKey(outcome.question));
            break;
        case DriveResult::Refused:
            line.Set("refusal", update::RefusalKey(outcome.refusal)).Set("message", Printable(runlog::OneLine(outcome.message)));
            break;
        case DriveResult::Failed:
            line.Set("step", update::StepKey(outcome.step));
            // cdb and sense appear only when a command was recorded. Sense is written as its first
            // three bytes (key, asc, ascq) as numbers.
            if (!outcome.cdb.empty()) {
                line.Set("cdb", runlog::HexBytes(outcome.cdb))
                    .Set("sense", nlohmann::ordered_json{{"key", outcome.sense[0]},
                                                         {"asc", outcome.sense[1]},
                                                         {"ascq", outcome.sense[2]}});
            }
            // category is left out when the failure has none.
            if (outcome.category) line.Set("category", protocol::CategoryKey(*outcome.category));
            line.Set("message", Printable(runlog::OneLine(outcome.message)));
            break;
        case DriveResult::Interrupted:
            break;
    }
    Write(line);
}

void JsonEvents::OnRunEnded(const update::RunEnded& ended) {
    Write(Line("run-ended").Set("outcome", update::RunOutcomeKey(ended.outcome)));
}

void JsonEvents::OnPowerChecked(const update::PowerChecked& power) {
    Line line("power");
    // When the power state could not be read the line holds only "checked": false, because the
    // other fields would carry no meaning.
    line.Set("checked", power.read);
    if (power.read) {
        line.Set("on-battery", power.onBattery);
        // battery-percent is left out when no percentage is known.
        if (power.batteryPercent) line.Set("battery-percent", *power.batteryPercent);
        line.Set("refuses", power.refuses);
    }
    Write(line);
}

void JsonEvents::OnDrivePlan(const update::DrivePlan& plan) {
    using update::PlanDecision;
    Line line("drive-plan");
    line.Set("drive", plan.drive)
        .Set("adapter", plan.adapter)
        .Set("target", plan.target)
        .Set("identification", Printable(plan.identification))
        .Set("revision", Printable(plan.revision))
        .Set("decision", update::PlanDecisionKey(plan.decision))
        .Set("reached", plan.reached);
    // Update adds from, to and whether a flag allowed it. SameRelease and NewerRelease add from
    // and to only. Refused and InUse add their reason as one printable line, and NoFit adds its
    // key.
    switch (plan.decision) {
        case PlanDecision::Update:
            line.Set("from", Printable(plan.from)).Set("to", Printable(plan.to)).Set("allowed-by-flag", plan.allowedByFlag);
            break;
        case PlanDecision::SameRelease:
        case PlanDecision::NewerRelease:
            line.Set("from", Printable(plan.from)).Set("to", Printable(plan.to));
            break;
        case PlanDecision::Refused:
            line.Set("refusal", update::PlanRefusalKey(plan.refusal)).Set("message", Printable(runlog::OneLine(plan.reason)));
            break;
        case PlanDecision::NoFit:
            line.Set("no-fit", update::NoFitKey(plan.noFit));
            break;
        case PlanDecision::InUse:
            line.Set("reason", Printable(runlog::OneLine(plan.reason)));
            break;
    }
    // identity-write-back comes on every plan line, whatever the decision.
    line.Set("identity-write-back", plan.identityWriteBack);
    // An edition letter of 0 means none and leaves the field out; otherwise the single byte
    // becomes a one-character string.
    if (plan.editionLetter != 0) line.Set("edition-letter", Printable(std::string(1, plan.editionLetter)));
    Write(line);
}

void JsonEvents::OnCheckEnded(const update::CheckEnded& ended) {
    Write(Line("check-ended").Set("would-update", ended.wouldUpdate));
}

void JsonEvents::Release(const runlog::ReleaseSource& source) {
    Line line("release");
    // source is always "bundle" here, and the two digests are written as given.
    line.Set("source", "bundle").Set("bundle", Printable(source.bundle)).Set("signature", source.signature);
    if (!source.keyId.empty()) line.Set("key-id", source.keyId);
    // key-file and trusted-comment appear only when signature is exactly "checked"; any other
    // value leaves them out.
    if (source.signature == "checked") {
        line.Set("key-file", Printable(source.keyFile)).Set("trusted-comment", Printable(source.trustedComment));
    }
    line.Set("raw-sha256", source.rawDigest).Set("framed-sha256", source.framedDigest);
    Write(line);
}

void JsonEvents::ReleaseRefused(const std::string& bundle, const std::string& fault, const std::string& reason) {
    // Field order is fault, reason, bundle. Reason and bundle are made printable, while fault is
    // written as given.
    Write(Line("release-refused").Set("fault", fault).Set("reason", Printable(reason)).Set("bundle", Printable(bundle)));
}

void JsonEvents::Error(const std::string& error, const std::string& message) {
    Write(Line("error").Set("error", error).Set("message", Printable(message)));
}

void JsonEvents::DriveLeftOut(int adapter, int target) {
    Write(Line("drive-left-out").Set("adapter", adapter).Set("target", target));
}

void JsonEvents::Finished(int exitCode, const std::string& summary, const std::string& logPath) {
    Line line("finished");
    line.Set("exitCode", exitCode).Set("summary", summary);
    // An empty log path leaves the log field out rather than writing an empty string.
    if (!logPath.empty()) line.Set("log", logPath);
    Write(line);
}

}  // namespace terminal
