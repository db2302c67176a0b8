#pragma once
// The known key nearest to a mistyped one, for "did you mean" hints: job
// file checks, recipe errors and unknown command-line options all use it.
#include <string>
#include <vector>

namespace qvn_json {

// The candidate closest to `word`: one that holds it, is held by it or
// shares a word of three letters or more with it first, then the fewest
// edits (Levenshtein); ties go to the earlier candidate. Empty when there
// are no candidates.
std::string nearestKey(const std::string& word, const std::vector<std::string>& candidates);

// " (did you mean 'KEY'?)" when the nearest candidate is close enough to be
// the one meant (related as above, or at most max(2, length / 3) edits
// away); empty otherwise.
std::string didYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace qvn_json
