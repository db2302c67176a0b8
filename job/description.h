#pragma once
// The engine's self-description as JSON text, for --version, --values-json,
// the library and data-set manifests: built here, above the engine, from its
// plain tables (parameters, sections, active rules, identity) with the one
// JSON writer, so the engine itself writes no text.
#include <string>

#include "engine/params.h"
#include "json/json_text.h"

namespace qvn_job {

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

// The members every description of parameter `id` (0..58) shares, as an
// open object to which a caller adds its own: id, key, name, label, kind,
// min, max, default, default_stored, curve, unit, choices.
qvn_json::JsonLine parameterFields(int id);

// A display unit as people write it: "Hz", "ms", "dB", "%", "semitones";
// "" for none.
const char* unitWord(qvn_engine::ValueUnit unit);

}  // namespace qvn_job
