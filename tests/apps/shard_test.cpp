// Shard arguments, and that the shards of a run cover it exactly once.
#include "apps/common/shard.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn_apps {
namespace {

// "index/count" is read with index in 0..count-1. Each refused text must appear in the error,
// including an index equal to count, a zero count, a sign, a missing part, trailing text or a
// space.
TEST(Shard, ParsesAndRefuses) {
    Shard s;
    std::string error;
    ASSERT_TRUE(parseShard("2/3", s, error));
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.count, 3);
    for (const char* bad : {"3/3", "1/0", "-1/3", "1/", "/3", "a/b", "1/3x", "1 /3", "13"}) {
        EXPECT_FALSE(parseShard(bad, s, error)) << bad;
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
}

// For 1 to 5 shards, summing has() over every shard must give each of 23 items exactly one hit.
TEST(Shard, ShardsCoverEveryItemOnce) {
    for (int64_t n = 1; n <= 5; ++n) {
        std::vector<int> hits(23, 0);
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t item = 0; item < 23; ++item) hits[item] += Shard{i, n}.has(item);
        }
        for (int h : hits) EXPECT_EQ(h, 1) << n << " shards";
    }
}

}  // namespace
}  // namespace qvn_apps
