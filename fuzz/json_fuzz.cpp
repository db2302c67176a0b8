// The JSON reader on arbitrary bytes: it must return, never read outside the
// text, and leave a tree no deeper than its nesting limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "json/json.h"

using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

// Depth of the deepest array or object; a scalar is 0.
int depth(const Json& v) {
    int d = 0;
    for (const Json& item : v.items) d = std::max(d, depth(item));
    for (const auto& member : v.members) d = std::max(d, depth(member.second));
    return v.tag == JsonTag::Array || v.tag == JsonTag::Object ? d + 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Sized exactly, so a read past the end is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json root;
    qvn_json::Parser parser(text);
    const bool ok = parser.parse(root);
    if (parser.pos > text.size()) std::abort();
    if (!ok) return 0;
    if (depth(root) > qvn_json::kMaxDepth) std::abort();
    // The lookups the driver makes on the root.
    (void)root.num("rate", 48000.0);
    (void)root.get("jobs");
    return 0;
}
