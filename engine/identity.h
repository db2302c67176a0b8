#pragma once
// Identity of the engine, printed by --version and --values-json and handed
// out by the library. The state size is a fixed figure of the engine record's
// layout, not a sizeof.
namespace qvn_engine {

constexpr const char* kEngineUid = "quilvane.engine";
constexpr const char* kEngineName = "QUILVANE";
constexpr int kDescriptionVersion = 1;
constexpr int kStateBytes = 33696;

}  // namespace qvn_engine
