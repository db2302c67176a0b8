#include "json/nearest_key.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qvn_json {

namespace {

size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Whether one key holds the other ("vel" and "velocity"), or they share a
// word of three letters or more ("cutoff" in "cutoff_max" and "flt_cutoff").
bool related(const std::string& word, const std::string& candidate) {
    if (candidate.size() >= 3 && word.find(candidate) != std::string::npos) return true;
    if (word.size() >= 3 && candidate.find(word) != std::string::npos) return true;
    size_t from = 0;
    while (from <= word.size()) {
        size_t to = word.find('_', from);
        if (to == std::string::npos) to = word.size();
        if (to - from >= 3 && candidate.find(word.substr(from, to - from)) != std::string::npos)
            return true;
        from = to + 1;
    }
    return false;
}

}  // namespace

std::string nearestKey(const std::string& word, const std::vector<std::string>& candidates) {
    // A related key is preferred to one that is merely fewer edits away.
    std::string best;
    std::pair<int, size_t> bestScore{2, SIZE_MAX};
    for (const std::string& c : candidates) {
        const std::pair<int, size_t> score{related(word, c) ? 0 : 1, editDistance(word, c)};
        if (score < bestScore) {
            bestScore = score;
            best = c;
        }
    }
    return best;
}

std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string best = nearestKey(word, candidates);
    if (best.empty()) return "";
    if (related(word, best) || editDistance(word, best) <= std::max<size_t>(2, word.size() / 3))
        return " (did you mean '" + best + "'?)";
    return "";
}

}  // namespace qvn_json
