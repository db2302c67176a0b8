#include "job/job_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>

namespace qvn_job {

using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

// A boolean as itself, a number as true unless 0, anything else false.
bool rawValuesSetting(const Json& root) {
    const Json* v = root.get("raw_values");
    if (v == nullptr) return false;
    if (v->tag == JsonTag::Bool) return v->boolean;
    if (v->tag == JsonTag::Number) return v->number != 0.0;
    return false;
}

// The whole file into `text`. A path that opens but cannot be read (a
// directory, an I/O error) fails like one that does not open. The read
// buffer lives on the heap, so a small stack limit is no danger.
Status readFile(const char* path, std::string& text) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return errno == ENOMEM ? Status::OutOfMemory : Status::ReadFailed;
    constexpr size_t kBlock = 65536;
    std::unique_ptr<char[]> buf;
    try {
        buf.reset(new char[kBlock]);
        size_t n;
        while ((n = std::fread(buf.get(), 1, kBlock, f)) > 0) text.append(buf.get(), n);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        throw;
    }
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok ? Status::Ok : Status::ReadFailed;
}

}  // namespace

Status parseJobFile(const std::string& text, JobFile& file) {
    // The tree takes several times the text's size; a document too big for
    // the memory there is fails with a status rather than a crash.
    try {
        file.jobs.clear();
        // Parse depth is bounded, so no document can exhaust the stack.
        qvn_json::Parser parser(text);
        if (!parser.parse(file.root) || file.root.tag != JsonTag::Object) {
            file.root = Json{};
            return Status::InvalidJson;
        }
        file.inherited.rate = file.root.num("rate", 48000);
        file.inherited.bpm = file.root.num("bpm", 120);
        file.inherited.rawValues = rawValuesSetting(file.root);
        const Json* jobs = file.root.get("jobs");
        if (jobs != nullptr && jobs->tag == JsonTag::Array) {
            file.jobs.reserve(jobs->items.size());
            for (const Json& job : jobs->items) file.jobs.push_back(&job);
        } else {
            file.jobs.push_back(&file.root);
        }
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        file.jobs.clear();
        file.root = Json{};
        return Status::OutOfMemory;
    }
}

Status loadJobFile(const char* path, JobFile& file, std::string& message) {
    Status status;
    try {
        std::string text;
        status = readFile(path, text);
        if (status == Status::Ok) status = parseJobFile(text, file);
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    switch (status) {
        case Status::Ok: message.clear(); break;
        case Status::ReadFailed: message = std::string("cannot read ") + path; break;
        case Status::InvalidJson: message = std::string("invalid JSON in ") + path; break;
        default: message = std::string("out of memory reading ") + path; break;
    }
    return status;
}

}  // namespace qvn_job
