#pragma once
// qvn-dataset --verify OUT [--sample K]: checks a finished folder against
// its manifest, then makes its items again from recipe.json (all of them, or
// K spread evenly over the indices) and checks each label line, the hash of
// each audio file, and the samples each file decodes to.
#include <cstdint>
#include <string>

namespace qvn_dataset {

// The exit status: 0 when everything matched, 1 otherwise; one line per
// mismatch on standard error, a JSON summary on standard output.
int verify(const std::string& out, int64_t sample, int workers, bool progress);

}  // namespace qvn_dataset
