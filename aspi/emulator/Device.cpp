/*
 * Wraps a DriveModel with the scenario's fault and reply rules, keyed on how many commands of each
 * kind the device has seen. Execute counts first, then takes the first matching fault rule or lets
 * the model answer. It lays reply rules over a good answer. A separate total of all commands
 * decides when dropAfter takes the device off the bus. TakeNeverCompleting counts a command only
 * when a rule says it never ends, so each command is counted once, by one path or the other.
 */
#include "emulator/Device.h"

#include <algorithm>

namespace emulator {

namespace {
// A rule with sense bytes becomes CHECK CONDITION with them; otherwise the transport fault picks
// the outcome, so a rule must carry one of the two.
CommandResult FaultResult(const FaultRule& rule) {
    if (rule.sense) return CommandResult::Check(*rule.sense);
    CommandResult result;
    switch (*rule.transport) {
        case TransportFault::Aborted: result.outcome = Outcome::Aborted; break;
        case TransportFault::Error: result.outcome = Outcome::HostError; break;
        case TransportFault::Timeout: result.outcome = Outcome::Timeout; break;
        case TransportFault::NoDevice: result.outcome = Outcome::NoDevice; break;
        // Never is normally taken by TakeNeverCompleting before Execute; if it reaches here
        // anyway, the host sees it aborted.
        case TransportFault::Never: result.outcome = Outcome::Aborted; break;  // taken before Execute
    }
    return result;
}
}  // namespace

// Counts are 1-based (the first Inquiry is count 1). The first rule in scenario order that matches
// wins, so a later rule for the same command and count never applies.
const FaultRule* Device::FaultFor(CommandKind kind, std::uint32_t count) const {
    const auto& faults = Spec().faults;
    const auto fault = std::find_if(faults.begin(), faults.end(), [&](const FaultRule& rule) {
        return rule.selector.command == kind && rule.selector.Selects(count);
    });
    return fault != faults.end() ? &*fault : nullptr;
}

bool Device::TakeNeverCompleting(std::span<const std::uint8_t> cdb) {
    const CommandKind kind = ClassifyCdb(cdb);
    std::uint32_t& count = counts_[static_cast<std::size_t>(kind)];
    // Looks ahead with the number this command would get: after two Inquiry commands the third
    // looks up count 3, but it is counted only when the rule is Never.
    const FaultRule* fault = FaultFor(kind, count + 1);
    if (fault == nullptr || fault->transport != TransportFault::Never) return false;
    ++count;
    ++commands_;
    // Never-completing commands count toward dropAfter as executed ones do.
    if (Spec().dropAfter && commands_ >= *Spec().dropAfter) dropped_ = true;
    return true;
}

CommandResult Device::Execute(const CommandRequest& request) {
    const CommandKind kind = ClassifyCdb(request.cdb);
    const std::uint32_t count = ++counts_[static_cast<std::size_t>(kind)];
    ++commands_;

    const FaultRule* fault = FaultFor(kind, count);
    CommandResult result;
    if (fault == nullptr) {
        result = model_.Execute(kind, request);
    } else if (fault->afterEffect) {
        const CommandResult effect = model_.Execute(kind, request);
        result = FaultResult(*fault);
        result.stateChanged = effect.stateChanged;
        result.flashCommitted = effect.flashCommitted;
    } else {
        result = FaultResult(*fault);
    }
    // Reply rules touch only good answers; sense and transport faults keep their result unchanged.
    if (result.outcome == Outcome::Good) ApplyReplyRules(kind, count, request.length, result);

    // dropAfter 3 lets the third command of any kinds still be answered, and then the device is
    // gone.
    if (Spec().dropAfter && commands_ >= *Spec().dropAfter) dropped_ = true;
    return result;
}

void Device::ApplyReplyRules(CommandKind kind, std::uint32_t count, std::uint32_t hostLength,
                             CommandResult& result) const {
    // Every matching rule is applied in order, so a later rule overwrites bytes an earlier one
    // laid.
    for (const ReplyRule& rule : Spec().replies) {
        if (rule.selector.command != kind || !rule.selector.Selects(count)) continue;
        auto& data = result.dataIn;
        // The laid-over bytes may reach past the normal reply, never past the host's buffer.
        const std::size_t end = std::min<std::size_t>(std::size_t{rule.offset} + rule.data.size(), hostLength);
        // Example: normal reply 36 bytes, rule offset 40 with 4 bytes, host length 64: end is 44,
        // bytes 36-39 become zero and 40-43 the rule's. With host length 42 only two bytes land;
        // an offset at or past it writes nothing.
        if (end > data.size()) data.resize(end, 0);
        for (std::size_t i = rule.offset; i < end; ++i) data[i] = rule.data[i - rule.offset];
        // The length cut only shortens, never extends, and it comes after the overlay, so it can
        // remove bytes the rule just laid.
        if (rule.length && *rule.length < data.size()) data.resize(*rule.length);
    }
}

}  // namespace emulator
