#include "drive/CommandResult.h"

namespace drive {

CommandResult ResultOf(protocol::ResultCategory category) {
    if (category == protocol::ResultCategory::Good) return CommandResult::Good;
    return protocol::IsCheckCondition(category) ? CommandResult::CheckCondition : CommandResult::TransportFailure;
}

}  // namespace drive
