#include "apps/batch/inputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "apps/common/file_system.h"
#include "apps/common/messages.h"
#include "json/syntax_error.h"

namespace qvn_batch {

namespace fs = std::filesystem;

std::string canonicalKey(const std::string& path) {
    std::error_code error;
    fs::path p = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) p = fs::absolute(path, error).lexically_normal();
    return p.string();
}

namespace {

// The job files (*.json, regular files) directly in `folder`, sorted by name,
// appended to `names`; false, after saying why, when the folder cannot be read.
bool jobFilesIn(const std::string& folder, std::vector<std::string>& names) {
    std::error_code error;
    std::vector<std::string> inside;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& p = it->path();
        if (p.extension() != ".json") continue;
        // Only files: reading a FIFO would wait for a writer that may
        // never come, and a device may never end. A dangling link stays,
        // for loading to report.
        std::error_code ignored;
        const fs::file_status st = fs::status(p, ignored);
        if (fs::is_directory(st)) continue;
        if (fs::exists(st) && !fs::is_regular_file(st)) {
            std::fprintf(stderr, "qvn-batch: skipping %s: not a regular file\n",
                         p.string().c_str());
            continue;
        }
        inside.push_back(p.filename().string());
    }
    if (error) {
        qvn_apps::printError("cannot read " + folder + ": " + error.message());
        return false;
    }
    std::sort(inside.begin(), inside.end());
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    for (const std::string& name : inside) names.push_back(prefix + name);
    return true;
}

// The job file `name` read and parsed; null, after saying why, when it cannot be.
std::unique_ptr<InputFile> loadJobFile(const std::string& name) {
    auto file = std::make_unique<InputFile>();
    file->path = name;
    file->key = canonicalKey(name);
    std::string text, message;
    bool read = false;
    try {
        read = qvn_apps::readWholeFile(name, text, message);
    } catch (const std::bad_alloc&) {
        message = "out of memory reading " + name;
    }
    if (!read) {
        qvn_apps::printError(message);
        return nullptr;
    }
    const qvn_job::Status status = qvn_job::parseJobFile(text, file->doc);
    if (status != qvn_job::Status::Ok) {
        qvn_apps::printError(status == qvn_job::Status::InvalidJson
                                 ? "invalid JSON in " + name + qvn_json::syntaxErrorPlace(text)
                                 : "out of memory reading " + name);
        return nullptr;
    }
    return file;
}

}  // namespace

bool Inputs::load(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    bool ok = true;
    for (const std::string& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error))
            ok &= jobFilesIn(path, names);
        else
            names.push_back(path);
    }
    int64_t total = 0;
    for (const std::string& name : names) {
        std::unique_ptr<InputFile> file = loadJobFile(name);
        if (file == nullptr) {
            ok = false;
            continue;
        }
        total += static_cast<int64_t>(file->doc.jobs.size());
        firstJob_.push_back(total);
        files_.push_back(std::move(file));
    }
    return ok;
}

void Inputs::locate(int64_t index, size_t& file, size_t& job) const {
    file = static_cast<size_t>(std::upper_bound(firstJob_.begin(), firstJob_.end(), index) -
                               firstJob_.begin());
    const int64_t before = file == 0 ? 0 : firstJob_[file - 1];
    job = static_cast<size_t>(index - before);
}

}  // namespace qvn_batch
