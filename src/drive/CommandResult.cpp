#include "drive/CommandResult.h"

#include "protocol/ResultCategory.h"

namespace drive {

CommandResult ClassifyCommand(std::uint8_t requestStatus, std::uint8_t adapterStatus, std::uint8_t targetStatus,
                              std::span<const std::uint8_t> sense) {
    const protocol::ResultCategory category = protocol::CategoryOf(requestStatus, adapterStatus, targetStatus, sense);
    if (category == protocol::ResultCategory::Good) return CommandResult::Good;
    return protocol::IsCheckCondition(category) ? CommandResult::CheckCondition : CommandResult::TransportFailure;
}

}  // namespace drive
