#include "drive/Replies.h"

namespace drive {

std::string InquiryReply::ListText() const {
    std::string text;
    for (std::size_t i = commandset::inquiry::kVendor; i < kSize; ++i) {
        const auto c = bytes_[i];
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

std::string InquiryReply::Revision() const {
    const auto revision = Bytes().subspan<commandset::inquiry::kRevision, commandset::inquiry::kRevisionSize>();
    return std::string(revision.begin(), revision.end());
}

}  // namespace drive
