// The family table's fixed rows.
#include <gtest/gtest.h>

#include "package/FamilyTable.h"

namespace {

// Integer division drops a partial last chunk, so a fixed row passes only when imageStart equals
// imageSize modulo chunkSize.
TEST(FamilyTableTest, EveryFixedRowEndsItsChunksExactlyAtTheImageSize) {
    for (const auto& row : package::kFamilyTable) {
        if (row.rule != package::GeometryRule::Fixed) continue;
        EXPECT_EQ(row.imageStart + row.imageSize / row.chunkSize * row.chunkSize, row.imageSize) << row.letters;
    }
}

}  // namespace
