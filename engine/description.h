#pragma once
// The text printed by --values-json: the identity header and one descriptor
// line per parameter, from which editing tools build their controls.
#include <string>

namespace qvn_engine {

// The one-line identity record, newline included.
std::string versionLine();

// The 67-line parameter description, each line ending in a newline.
std::string valuesJsonText();

}  // namespace qvn_engine
