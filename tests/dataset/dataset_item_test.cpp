// The accept loop: silent draws are redrawn, the attempt count says how many
// draws were rendered, and an item with no passing draw is kept marked failed.
#include "dataset/dataset_item.h"

#include <gtest/gtest.h>

#include <memory>

#include "output/sha256.h"

namespace qvn_job {
namespace {

TEST(DatasetItem, RedrawsSilentSoundsAndMarksFailures) {
    // Most levels in this range are too quiet for the floor.
    Recipe r;
    std::string message;
    ASSERT_TRUE(
        parseRecipe(R"({"seed": 3, "size": 24, "note": {"pitch": 60, "seconds": 0.2, "tail": 0.05},
        "sample": {"level": {"stored": [0, 0.3]}},
        "accept": {"min_rms_dbfs": -32, "max_attempts": 4}})",
                    r, message))
        << message;
    auto engine = std::make_unique<qvn_engine::EngineState>();
    int redrawn = 0, failed = 0;
    for (int i = 0; i < 24; ++i) {
        DatasetItem item;
        ASSERT_EQ(makeDatasetItem(r, i, *engine, item, message), Status::Ok);
        SCOPED_TRACE(item.label.substr(0, 80));
        EXPECT_GE(item.attempts, 1);
        EXPECT_LE(item.attempts, 4);
        // The label holds the draw of its last attempt.
        EXPECT_EQ(item.draw.stored, drawItem(r, i, item.attempts - 1).stored);
        EXPECT_EQ(item.failed, !(item.rmsDbfs >= -32.0));
        if (item.failed) {
            EXPECT_EQ(item.attempts, 4);
        }
        EXPECT_NE(item.label.find("\"attempts\": " + std::to_string(item.attempts) +
                                  (item.failed ? ", \"failed\": true," : ", \"split\"")),
                  std::string::npos);
        EXPECT_EQ(item.sha256, sha256Hex(item.wav.data(), item.wav.size()));
        EXPECT_EQ(item.wav.size(), 44u + 12000u * 8u);
        redrawn += item.attempts > 1;
        failed += item.failed;
    }
    EXPECT_GE(redrawn, 10);
    EXPECT_GE(failed, 1);
    EXPECT_LT(failed, 24);
}

}  // namespace
}  // namespace qvn_job
