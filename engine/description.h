#pragma once
// The text printed by --values-json: the identity header and one descriptor
// line per parameter, from which editing tools build their controls.
#include <string>

namespace qvn_engine {

// The one-line identity record, newline included.
std::string versionLine();

// The 67-line parameter description, each line ending in a newline.
std::string valuesJsonText();

// The description for editors and data sets: the sections in display order,
// then per parameter its kind ("continuous", "integer", "choice"), real
// range, defaults, curve, unit, choices, section, scope ("voice" or "job")
// and the active mask's rule: "when", a list of alternatives (any may hold)
// each mapping keys to a test (all must hold): a list of whole values, or
// {"above": x} or {"below": x} in real units; [{}] is always, [] never.
std::string parametersJsonText();

// The members every description of parameter `id` (0..58) shares, without
// braces: id, key, name, label, kind, min, max, default, default_stored,
// curve, unit, choices.
std::string parameterFieldsJson(int id);

}  // namespace qvn_engine
