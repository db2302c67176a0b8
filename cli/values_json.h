#pragma once
// The text printed by --values-json: the identity header and one descriptor
// line per parameter, from which editing tools build their controls.
#include <string>

namespace qvn_cli {

// Identity of the engine, printed by --version and --values-json. The state
// size is a fixed figure of the engine record's layout, not a sizeof.
constexpr const char* kEngineUid = "quilvane.engine";
constexpr const char* kEngineName = "QUILVANE";
constexpr int kDescriptionVersion = 1;
constexpr int kStateBytes = 33696;

// The one-line identity record, newline included.
std::string versionLine();

// The 67-line parameter description, each line ending in a newline.
std::string valuesJsonText();

}  // namespace qvn_cli
