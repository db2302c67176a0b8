#include "cli/driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/json.h"
#include "cli/values_json.h"
#include "job/render_job.h"

namespace qvn_cli {

using qvn_json::Json;
using qvn_json::JsonTag;

namespace {

int fail(const char* prefix, const char* arg) {
    std::fprintf(stderr, "%s%s\n", prefix, arg);
    return 1;
}

void writeStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A full disk (or /dev/full) often shows only when the buffered data is
// flushed at close, so the close result counts as part of the write.
int writeValuesFile(const char* path, const std::string& text) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return fail("cannot write ", path);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : fail("cannot write ", path);
}

// The whole file into `text`. A path that opens but cannot be read (a
// directory, an I/O error) fails here like one that does not open.
bool readFile(const char* path, std::string& text) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// A boolean as itself, a number as true unless 0, anything else false.
bool rawValuesSetting(const Json& root) {
    const Json* v = root.get("raw_values");
    if (v == nullptr) return false;
    if (v->tag == JsonTag::Bool) return v->boolean;
    if (v->tag == JsonTag::Number) return v->number != 0.0;
    return false;
}

}  // namespace

int renderFile(const char* path, JobRenderer renderJob) {
    std::string text;
    Json root;
    // The text and its tree take several times the file's size; a file too
    // big for the memory there is fails with a message rather than a crash.
    try {
        if (!readFile(path, text)) return fail("cannot read ", path);
        // Parse depth is bounded, so no file can exhaust the stack; text
        // after the first complete value is ignored.
        qvn_json::Parser parser(text);
        if (!parser.parse(root) || root.tag != JsonTag::Object)
            return fail("invalid JSON in ", path);
    } catch (const std::bad_alloc&) {
        return fail("out of memory reading ", path);
    }

    const double rate = root.num("rate", 48000);
    const double bpm = root.num("bpm", 120);
    const bool rawValues = rawValuesSetting(root);

    size_t rendered = 0;
    const Json* jobs = root.get("jobs");
    if (jobs != nullptr && jobs->tag == JsonTag::Array) {
        // A batch stops at its first failing job; earlier files remain.
        for (const Json& job : jobs->items) {
            if (!renderJob(job, rate, bpm, rawValues)) return 1;
            ++rendered;
        }
    } else {
        if (!renderJob(root, rate, bpm, rawValues)) return 1;
        rendered = 1;
    }
    std::printf("{\"ok\": true, \"rendered\": %zu}\n", rendered);
    return 0;
}

int run(int argc, const char* const* argv) {
    if (argc < 2) return fail(kUsage, "");
    const char* command = argv[1];
    if (std::strcmp(command, "--version") == 0) {
        writeStdout(versionLine());
        return 0;
    }
    if (std::strcmp(command, "--values-json") == 0) {
        if (argc >= 3) return writeValuesFile(argv[2], valuesJsonText());
        writeStdout(valuesJsonText());
        return 0;
    }
    if (std::strcmp(command, "render") == 0 && argc >= 3)
        return renderFile(argv[2], qvn_job::renderOneJob);
    return fail("unknown command: ", command);
}

}  // namespace qvn_cli
