// qvn_presets_dir: where the preset library is, found from the place of the
// file this code was loaded from (libqvn.so, or a program linking libqvn.a),
// so it is right under any prefix the tree was installed into. A library or
// program still in its build folder reports the source tree's presets/.
#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "qvn/qvn.h"

namespace {

namespace fs = std::filesystem;

// QVN_LIB_TO_PRESETS and QVN_BIN_TO_PRESETS lead from the installed library
// and program folders to DATADIR/qvn/presets; QVN_BUILD_DIR and
// QVN_SOURCE_PRESETS name the build folder and the source tree's presets/
// (all set by cmake/install.cmake).
std::string findPresets() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&qvn_presets_dir), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    std::error_code error;
    const fs::path self = fs::canonical(info.dli_fname, error);
    if (error) return std::string();
    const fs::path dir = self.parent_path();
    // "presets" beside the library is the Python package's copy (pip install).
    for (const char* relative : {QVN_LIB_TO_PRESETS, QVN_BIN_TO_PRESETS, "presets"}) {
        const fs::path candidate = (dir / relative).lexically_normal();
        if (fs::is_directory(candidate, error)) return candidate.string();
    }
    const fs::path build = fs::canonical(QVN_BUILD_DIR, error);
    if (error) return std::string();
    const bool inBuild =
        std::mismatch(build.begin(), build.end(), dir.begin(), dir.end()).first == build.end();
    if (inBuild && fs::is_directory(QVN_SOURCE_PRESETS, error)) return QVN_SOURCE_PRESETS;
    return std::string();
}

}  // namespace

extern "C" const char* qvn_presets_dir(void) {
    try {
        static const std::string dir = findPresets();
        return dir.empty() ? nullptr : dir.c_str();
    } catch (...) {
        return nullptr;
    }
}
