#include "json/nearest_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn_json {
namespace {

// A related key wins over one fewer edits away; a hint only when close.
TEST(NearestKey, PrefersRelatedKeysAndHintsOnlyWhenClose) {
    const std::vector<std::string> keys = {"flt_cutoff", "flt_res", "lfo_rate", "glide"};
    const struct {
        const char* word;
        const char* nearest;
        const char* hint;
    } cases[] = {
        {"flt_rez", "flt_res", " (did you mean 'flt_res'?)"},
        {"cutoff", "flt_cutoff", " (did you mean 'flt_cutoff'?)"},
        {"gilde", "glide", " (did you mean 'glide'?)"},
        {"rate", "lfo_rate", " (did you mean 'lfo_rate'?)"},
        {"zzzzzzzzzz", "flt_cutoff", ""},  // ten edits from each: the first wins
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestKey(c.word, keys), c.nearest) << c.word;
        EXPECT_EQ(didYouMean(c.word, keys), c.hint) << c.word;
    }
    EXPECT_EQ(nearestKey("x", {}), "");
    EXPECT_EQ(didYouMean("x", {}), "");
}

}  // namespace
}  // namespace qvn_json
