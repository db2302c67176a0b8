#pragma once
// One JSON object written as one line, member by member, for machine-readable
// results (stats lines, check reports). Non-finite numbers, which JSON cannot
// carry, are written as null.
#include <cstdint>
#include <string>

namespace qvn_apps {

class JsonLine {
  public:
    JsonLine& add(const char* key, const std::string& value);
    JsonLine& add(const char* key, const char* value);
    JsonLine& add(const char* key, double value);
    JsonLine& add(const char* key, int64_t value);
    JsonLine& add(const char* key, int value) { return add(key, int64_t(value)); }
    JsonLine& add(const char* key, bool value);
    // `json` is written as it is: an object or array built elsewhere.
    JsonLine& addRaw(const char* key, const std::string& json);
    // The object as text, without a newline.
    std::string str() const { return text_ + "}"; }

  private:
    void key(const char* name);
    std::string text_ = "{";
};

// `text` as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);
// A double as JSON: shortest round-trip form, null when not finite.
std::string jsonNumber(double value);

}  // namespace qvn_apps
