/*
 * Parses the "I/N" text of --shard into a Shard, checking both numbers and their range before the
 * Shard is changed.
 */
#include "apps/common/shard.h"

#include <cerrno>
#include <cstdlib>

namespace qvn_apps {

namespace {

// A whole decimal number with nothing around it.
bool parseCount(const std::string& text, int64_t& value) {
    // At most 18 digits keeps the value below 10^18, inside int64_t, so strtoll cannot overflow;
    // signs, spaces and an empty side are refused.
    if (text.empty() || text.size() > 18) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

bool parseShard(const std::string& text, Shard& shard, std::string& error) {
    const size_t slash = text.find('/');
    int64_t index = 0;
    int64_t count = 0;
    if (slash == std::string::npos || !parseCount(text.substr(0, slash), index) ||
        !parseCount(text.substr(slash + 1), count)) {
        error = "--shard takes I/N (two whole numbers), not '" + text + "'";
        return false;
    }
    // parseCount never yields a negative index, so only N >= 1 and I < N remain to check: "3/3"
    // fails here and "2/3" passes.
    if (count < 1 || index >= count) {
        error = "--shard " + text + ": need N >= 1 and 0 <= I < N";
        return false;
    }
    shard.index = index;
    shard.count = count;
    return true;
}

}  // namespace qvn_apps
