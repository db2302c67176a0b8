// The C API: thin wrappers that turn the job layer's statuses and messages
// into the header's codes and caller-owned message buffers. Nothing here
// prints; no C++ exception crosses into the caller (every entry point that can
// throw runs inside `guarded`).
#include "qvn/qvn.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "dataset/dataset_item.h"
#include "dataset/recipe.h"
#include "engine/active_mask.h"
#include "engine/engine_state.h"
#include "engine/param_mapping.h"
#include "engine/param_norm.h"
#include "engine/params.h"
#include "job/description.h"
#include "job/job_active.h"
#include "job/job_file.h"
#include "job/job_schedule.h"
#include "job/render_job.h"
#include "job/status.h"
#include "job/wav_writer.h"

// One parsed job file as the C API hands it out; outs has one entry per job in file.jobs, in the
// same order, so a job index picks its "out" directly.
struct qvn_doc {
    qvn_job::JobFile file;
    std::string path;               // the job file's path when loaded from one
    std::vector<std::string> outs;  // each job's "out", or ""
};

// The engine state a caller reuses across renders; qvn_renderer_new zero-fills it, and qvn_render,
// qvn_render_stream, qvn_render_file and the data-set calls all render through it.
struct qvn_renderer {
    qvn_engine::EngineState engine;
};

// The header's status table and the job layer's enum are one list.
// The table's values run from 0 without gaps, so a value is its row.
#define QVN_STATUS_IS_ROW(name, value) \
    static_assert(value < QVN_STATUS_COUNT, #name " is out of order");
// Each table row is checked to be below QVN_STATUS_COUNT; together with the size check below,
// kStatusNames can be indexed by a status value.
QVN_STATUS_TABLE(QVN_STATUS_IS_ROW)
#undef QVN_STATUS_IS_ROW
static_assert(QVN_STATUS_COUNT == qvn_job::kStatusCount, "status table and enum differ in size");
// Because each named status carries the header's number, setError can return
// static_cast<int>(status) as the C code with no lookup.
static_assert(int(qvn_job::Status::Ok) == QVN_OK &&
                  int(qvn_job::Status::InvalidJson) == QVN_E_INVALID_JSON &&
                  int(qvn_job::Status::JobIndex) == QVN_E_JOB_INDEX &&
                  int(qvn_job::Status::NoOut) == QVN_E_NO_OUT &&
                  int(qvn_job::Status::TooLong) == QVN_E_TOO_LONG &&
                  int(qvn_job::Status::BufferTooSmall) == QVN_E_BUFFER &&
                  int(qvn_job::Status::OutOfMemory) == QVN_E_NO_MEMORY &&
                  int(qvn_job::Status::WriteFailed) == QVN_E_WRITE &&
                  int(qvn_job::Status::Stopped) == QVN_E_STOPPED &&
                  int(qvn_job::Status::ReadFailed) == QVN_E_READ &&
                  int(qvn_job::Status::BadArgument) == QVN_E_ARGUMENT &&
                  int(qvn_job::Status::Refused) == QVN_E_REFUSED &&
                  int(qvn_job::Status::Internal) == QVN_E_INTERNAL,
              "the job layer's statuses must carry the header's values");
static_assert(QVN_PARAM_COUNT == qvn_engine::kParamCount, "QVN_PARAM_COUNT is the engine's");

namespace {

using qvn_job::Status;

// Copies the message pieces into the caller's buffer, cut to fit; allocates
// nothing, so it can report running out of memory.
int setError(char* err, size_t errLen, Status status, const char* message, const char* more = "") {
    // A null or zero-length buffer gets nothing, but the status is still returned. With errLen 4
    // and message "no doc", the loop stops when n reaches 3 and leaves "no " plus the NUL.
    if (err != nullptr && errLen > 0) {
        size_t n = 0;
        // Both pieces are copied in turn into the same space, so `more` is cut first when room
        // runs out; neither may be null.
        for (const char* piece : {message, more})
            for (; *piece != '\0' && n + 1 < errLen; ++piece) err[n++] = *piece;
        err[n] = '\0';
    }
    return static_cast<int>(status);
}

// The same copy for a built message; used where the message was made with std::string and memory
// was available.
int setError(char* err, size_t errLen, Status status, const std::string& message) {
    if (err != nullptr && errLen > 0) {
        // errLen is known to be above zero here, so errLen - 1 cannot wrap, and one byte is always
        // left for the NUL.
        const size_t n = std::min(message.size(), errLen - 1);
        std::memcpy(err, message.data(), n);
        err[n] = '\0';
    }
    return static_cast<int>(status);
}

// A successful call leaves an empty message in err, so a caller never sees text from an earlier
// failure.
int ok(char* err, size_t errLen) { return setError(err, errLen, Status::Ok, ""); }

// Runs `body` (which returns a status) so that no exception leaves it: running
// out of memory is QVN_E_NO_MEMORY with the message `oom` + `detail`, anything
// else QVN_E_INTERNAL.
template <class Body>
int guarded(char* err, size_t errLen, const char* oom, const char* detail, Body&& body) noexcept {
    try {
        // The body's return value is the final status; the body may already have written err
        // itself.
        return body();
    } catch (const std::bad_alloc&) {
        // The char* overload of setError is used here because it allocates nothing after memory
        // has run out.
        return setError(err, errLen, Status::OutOfMemory, oom, detail);
    } catch (const std::exception& e) {
        return setError(err, errLen, Status::Internal, "internal error: ", e.what());
    } catch (...) {
        return setError(err, errLen, Status::Internal, "internal error");
    }
}

// The job of `index`, or a status with its message.
int findJob(const qvn_doc* doc, int32_t index, const qvn_json::Json*& job, char* err,
            size_t errLen) {
    // Returns zero only on success, so callers can write `if (int s = findJob(...)) return s;`;
    // job is left untouched on failure.
    if (doc == nullptr) return setError(err, errLen, Status::BadArgument, "no document");
    // The negative check comes first so the cast to size_t cannot turn -1 into a huge
    // valid-looking index.
    if (index < 0 || static_cast<size_t>(index) >= doc->file.jobs.size())
        return setError(err, errLen, Status::JobIndex,
                        "job index " + std::to_string(index) + " out of range (the document has " +
                            std::to_string(doc->file.jobs.size()) + " jobs)");
    job = doc->file.jobs[static_cast<size_t>(index)];
    return QVN_OK;
}

// A job's settings over those its document hands down.
qvn_job::JobSettings settingsOf(const qvn_doc& doc, const qvn_json::Json& job) {
    // The top level's rate, bpm and rawValues are the defaults that readJobSettings lets the job's
    // own fields replace.
    const qvn_job::Inherited& top = doc.file.inherited;
    qvn_job::JobSettings settings;
    qvn_job::readJobSettings(job, top.rate, top.bpm, top.rawValues, settings);
    return settings;
}

// Each job's "out" as qvn_job_info hands it out: kept with the document so
// the pointer lives as long as the document does.
void collectOuts(qvn_doc& doc) {
    // Reserving first and pushing one entry per job keeps outs the same length as jobs, even for
    // jobs with no usable "out".
    doc.outs.reserve(doc.file.jobs.size());
    for (const qvn_json::Json* job : doc.file.jobs) {
        const qvn_json::Json* out = job->get("out");
        // A missing or non-string "out" becomes "", so qvn_doc_job_info hands out an empty string
        // rather than null.
        doc.outs.push_back(out != nullptr && out->tag == qvn_json::JsonTag::String ? out->text
                                                                                   : std::string());
    }
}

// Hands each block to the caller's buffers.
class BufferSink final : public qvn_job::FrameSink {
  public:
    // Writes are not bounded here; qvn_render checks capacity against the job's totalFrames before
    // it makes this sink and passes that count as the render's limit.
    BufferSink(float* left, float* right) : left_(left), right_(right) {}
    bool write(const float* left, const float* right, int32_t frames) override {
        std::memcpy(left_ + written, left, sizeof(float) * static_cast<size_t>(frames));
        std::memcpy(right_ + written, right, sizeof(float) * static_cast<size_t>(frames));
        // Blocks land one after another: blocks of 512 and then 300 frames fill indices 0 to 811
        // and leave written at 812.
        written += frames;
        return true;
    }
    // Read by qvn_render after the render, so the caller learns how many frames arrived even when
    // rendering stops early.
    int32_t written = 0;

  private:
    float* left_;
    float* right_;
};

// A nonzero return from the caller's function makes write return false; qvn_render_stream reports
// a Stopped result as "stopped by the sink".
class CallbackSink final : public qvn_job::FrameSink {
  public:
    CallbackSink(qvn_sink sink, void* user) : sink_(sink), user_(user) {}
    bool write(const float* left, const float* right, int32_t frames) override {
        return sink_(user_, left, right, frames) == 0;
    }

  private:
    qvn_sink sink_;
    void* user_;
};

// Ids run from 0 to kParamCount - 1.
bool validId(int32_t id) { return id >= 0 && id < qvn_engine::kParamCount; }

// One value through one of the parameter maps; NaN for an unknown id.
float mapOne(float (*map)(int, float), int32_t id, float v) {
    // An out-of-range id never reaches the map function; the caller gets NaN instead of an error
    // code.
    return validId(id) ? map(id, v) : std::numeric_limits<float>::quiet_NaN();
}

// The text `make` returns, made at the first call and kept for the life of
// the process; "" when memory runs out then (a later call tries again).
// Each caller passes its own lambda, so each has its own text.
template <class Make>
const char* staticText(Make make) noexcept {
    try {
        // The local static is made once even with concurrent first callers; if make throws, it
        // stays unmade and the next call runs make again.
        static const std::string text = make();
        return text.c_str();
    } catch (...) {
        return "";
    }
}

// Parses `text` into a new doc, its outs collected.
int parseDoc(const std::string& text, std::unique_ptr<qvn_doc>& doc, char* err, size_t errLen) {
    // A fresh doc each time; on failure the unique_ptr still owns it and the caller's scope frees
    // it.
    doc = std::make_unique<qvn_doc>();
    const Status status = qvn_job::parseJobFile(text, doc->file);
    if (status == Status::InvalidJson) return setError(err, errLen, status, "invalid JSON");
    // Any status other than Ok or InvalidJson is treated as running out of memory: the throw
    // reaches guarded, which reports QVN_E_NO_MEMORY.
    if (status != Status::Ok) throw std::bad_alloc();
    collectOuts(*doc);
    return ok(err, errLen);
}

// Each status's constant name, in value order.
const char* const kStatusNames[] = {
#define QVN_STATUS_NAME_ROW(name, value) #name,
    QVN_STATUS_TABLE(QVN_STATUS_NAME_ROW)
#undef QVN_STATUS_NAME_ROW
};

}  // namespace

extern "C" {

const char* qvn_status_name(int status) {
    // Values outside the table give nullptr, not a name.
    return status >= 0 && status < QVN_STATUS_COUNT ? kStatusNames[status] : nullptr;
}

uint32_t qvn_version(void) { return QVN_VERSION_NUMBER; }

uint32_t qvn_abi_version(void) { return QVN_ABI_VERSION; }

// The version line made once, minus its last character, the same line the command line writes as
// is.
const char* qvn_version_json(void) {
    return staticText([] {
        std::string s = qvn_job::versionLine();
        s.pop_back();
        return s;
    });
}

const char* qvn_values_json(void) {
    return staticText([] { return qvn_job::valuesJsonText(); });
}

// -1 for a null key and for any exception from the lookup, so no exception crosses into C.
int32_t qvn_param_id(const char* key) {
    if (key == nullptr) return -1;
    try {
        return qvn_job::paramIdFromKey(key);
    } catch (...) {
        return -1;
    }
}

float qvn_param_to_real(int32_t id, float stored) {
    return mapOne(qvn_engine::paramToReal, id, stored);
}

float qvn_param_to_stored(int32_t id, float real) {
    return mapOne(qvn_engine::realToParam, id, real);
}

// *doc is cleared before any other check, so a caller sees null on every failure after the doc
// pointer itself has been checked.
int qvn_doc_parse_text(const char* text, size_t len, qvn_doc** doc, char* err, size_t errLen) {
    if (doc == nullptr) return setError(err, errLen, Status::BadArgument, "no doc pointer");
    *doc = nullptr;
    // Null text is accepted only with len 0, and then an empty string is parsed.
    if (text == nullptr && len > 0) return setError(err, errLen, Status::BadArgument, "no text");
    return guarded(err, errLen, "out of memory reading the document", "", [&] {
        std::unique_ptr<qvn_doc> parsed;
        const int s = parseDoc(std::string(text == nullptr ? "" : text, len), parsed, err, errLen);
        // Ownership passes to the caller only on success; it is freed with qvn_doc_free.
        if (s == QVN_OK) *doc = parsed.release();
        return s;
    });
}

// A shortcut that drops the status: a null result means failure, and the reason is in err.
qvn_doc* qvn_doc_parse(const char* text, size_t len, char* err, size_t errLen) {
    qvn_doc* doc = nullptr;
    qvn_doc_parse_text(text, len, &doc, err, errLen);
    return doc;
}

// code comes either from the null-path check or from guarded; status is optional and gets the same
// code.
qvn_doc* qvn_doc_load(const char* path, int* status, char* err, size_t errLen) {
    qvn_doc* result = nullptr;
    const int code = path == nullptr
                         ? setError(err, errLen, Status::BadArgument, "no path")
                         : guarded(err, errLen, "out of memory reading ", path, [&] {
                               auto doc = std::make_unique<qvn_doc>();
                               std::string message;
                               const Status s = qvn_job::loadJobFile(path, doc->file, message);
                               if (s == Status::Ok) {
                                   // The path is kept so qvn_render_file can pass it to
                                   // renderJobToFile as the job file.
                                   doc->path = path;
                                   collectOuts(*doc);
                                   result = doc.release();
                               }
                               // Returns loadJobFile's status for every outcome and copies its
                               // message into err, success included.
                               return setError(err, errLen, s, message);
                           });
    if (status != nullptr) *status = code;
    return result;
}

// Deleting null does nothing, so freeing a failed parse's result is allowed.
void qvn_doc_free(qvn_doc* doc) { delete doc; }

// A null doc counts as having no jobs rather than being an error.
int32_t qvn_doc_job_count(const qvn_doc* doc) {
    return doc == nullptr ? 0 : static_cast<int32_t>(doc->file.jobs.size());
}

int qvn_doc_job_info(const qvn_doc* doc, int32_t index, qvn_job_info* info, char* err,
                     size_t errLen) {
    const qvn_json::Json* job = nullptr;
    // The document and index are checked before info, so a bad index is reported even when info is
    // null.
    if (int s = findJob(doc, index, job, err, errLen)) return s;
    if (info == nullptr) return setError(err, errLen, Status::BadArgument, "no info record");
    return guarded(err, errLen, "out of memory", "", [&] {
        const qvn_job::JobSettings settings = settingsOf(*doc, *job);
        info->frames = settings.totalFrames;
        info->rate = settings.rate;
        info->engine_rate = qvn_engine::effectiveRate(settings.rate);
        // The pointer is into doc->outs and stays valid until qvn_doc_free.
        info->out = doc->outs[static_cast<size_t>(index)].c_str();
        return ok(err, errLen);
    });
}

qvn_renderer* qvn_renderer_new(void) {
    // nothrow new lets running out of memory show up as a null renderer instead of an exception.
    auto* r = new (std::nothrow) qvn_renderer;
    if (r != nullptr) std::memset(static_cast<void*>(&r->engine), 0, sizeof r->engine);
    return r;
}

void qvn_renderer_free(qvn_renderer* r) { delete r; }

int qvn_render(qvn_renderer* r, const qvn_doc* doc, int32_t index, float* left, float* right,
               int32_t capacity, int32_t* written, char* err, size_t errLen) {
    // Cleared first, so every early return leaves *written at 0 unless the size check below sets
    // it.
    if (written != nullptr) *written = 0;
    const qvn_json::Json* job = nullptr;
    if (int s = findJob(doc, index, job, err, errLen)) return s;
    if (r == nullptr) return setError(err, errLen, Status::BadArgument, "no renderer");
    return guarded(err, errLen, "out of memory rendering a job in memory", "", [&] {
        qvn_job::PreparedJob prepared;
        std::string message;
        Status s =
            qvn_job::prepareJob(*job, doc->file.inherited, nullptr, false, prepared, message);
        if (s != Status::Ok) return setError(err, errLen, s, message);
        const int32_t frames = prepared.settings.totalFrames;
        // When the buffers are too small, *written reports the frames needed. A 48000-frame job
        // with capacity 1000 gives QVN_E_BUFFER, *written 48000 and "buffer too small: the job
        // renders 48000 frames, the buffers hold 1000"; a negative capacity is shown as 0.
        if (capacity < frames) {
            if (written != nullptr) *written = frames;
            return setError(err, errLen, Status::BufferTooSmall,
                            "buffer too small: the job renders " + std::to_string(frames) +
                                " frames, the buffers hold " +
                                std::to_string(std::max(capacity, 0)));
        }
        // This check comes after the size check, so a call with null buffers and capacity 0 still
        // reports the needed length for any job of at least one frame.
        if (left == nullptr || right == nullptr)
            return setError(err, errLen, Status::BadArgument, "no buffers");
        BufferSink sink(left, right);
        s = qvn_job::renderPrepared(prepared, r->engine, sink, frames);
        // Set whatever the status, so a stopped render still tells how many frames reached the
        // buffers.
        if (written != nullptr) *written = sink.written;
        return s == Status::Ok ? ok(err, errLen) : setError(err, errLen, s, "render stopped");
    });
}

int qvn_render_stream(qvn_renderer* r, const qvn_doc* doc, int32_t index, qvn_sink sink, void* user,
                      char* err, size_t errLen) {
    const qvn_json::Json* job = nullptr;
    if (int s = findJob(doc, index, job, err, errLen)) return s;
    if (r == nullptr || sink == nullptr)
        return setError(err, errLen, Status::BadArgument, "no renderer or sink");
    return guarded(err, errLen, "out of memory rendering a job in memory", "", [&] {
        std::string message;
        CallbackSink callback(sink, user);
        // The limit is the largest int32_t, so the length is bounded only by the job itself.
        const Status s = qvn_job::renderJobInto(*job, doc->file.inherited, r->engine, callback,
                                                std::numeric_limits<int32_t>::max(), message);
        // Stopped here comes from the sink's refusal, so the message names the sink; other
        // statuses keep renderJobInto's message.
        if (s == Status::Stopped) message = "stopped by the sink";
        return setError(err, errLen, s, message);
    });
}

int qvn_render_file(qvn_renderer* r, const qvn_doc* doc, int32_t index, const char* out, char* err,
                    size_t errLen) {
    const qvn_json::Json* job = nullptr;
    if (int s = findJob(doc, index, job, err, errLen)) return s;
    if (r == nullptr) return setError(err, errLen, Status::BadArgument, "no renderer");
    return guarded(err, errLen, "out of memory rendering a job", "", [&] {
        std::string message;
        // Documents parsed from text have no path and pass null as the job file.
        const char* jobFile = doc->path.empty() ? nullptr : doc->path.c_str();
        const Status s =
            qvn_job::renderJobToFile(*job, doc->file.inherited, r->engine, out, jobFile, message);
        return setError(err, errLen, s, message);
    });
}

}  // extern "C"

namespace {

// A copy of `text` (NUL included) from malloc, as qvn_free frees it.
char* mallocCopy(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    // Thrown so guarded reports a failed malloc as QVN_E_NO_MEMORY, like any other allocation.
    if (out == nullptr) throw std::bad_alloc();
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The item's float stereo WAV samples, planar (all left, then all right), in
// a buffer from malloc as qvn_free frees it.
float* planarSamples(const qvn_job::DatasetItem& item) {
    const size_t n = static_cast<size_t>(item.frames);
    // At least two floats are allocated, so a zero-frame item still yields a non-null buffer for
    // qvn_free.
    float* planar = static_cast<float*>(std::malloc(sizeof(float) * 2 * (n > 0 ? n : 1)));
    if (planar == nullptr) throw std::bad_alloc();
    // The WAV file's frames after its header: little-endian floats, left first.
    const uint8_t* at = item.wav.data() + qvn_job::kWavHeaderBytes;
    // Even i are left samples and odd i are right. With n = 3, i from 0 to 5 goes to 0, 3, 1, 4,
    // 2, 5, turning L0 R0 L1 R1 L2 R2 into L0 L1 L2 R0 R1 R2.
    for (size_t i = 0; i < 2 * n; ++i, at += 4) {
        // The bytes are assembled as little-endian whatever the host's byte order, and memcpy then
        // reads the 32 bits as a float.
        const uint32_t bits =
            uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
        std::memcpy(&planar[(i % 2) * n + i / 2], &bits, sizeof bits);
    }
    return planar;
}

// Item `index` of the recipe text into `item`: with `plain` as plain float
// stereo whatever the recipe's output settings, else with them.
int makeItem(qvn_renderer* r, const char* recipe, size_t len, int64_t index, bool plain,
             qvn_job::DatasetItem& item, char* err, size_t errLen) {
    qvn_job::Recipe parsed;
    std::string message;
    // Preset names are looked up in the library; job-file paths from the
    // current folder.
    const qvn_job::PresetPlaces places{qvn_job::presetLibraryFolder(qvn_presets_dir()), ""};
    if (!qvn_job::parseRecipe(std::string(recipe == nullptr ? "" : recipe, len), places, parsed,
                              message))
        return setError(err, errLen, Status::InvalidJson, "recipe: " + message);
    // Checked after parsing, since the item count is known only from the parsed recipe.
    if (index < 0 || index >= parsed.size)
        return setError(err, errLen, Status::JobIndex,
                        "item index " + std::to_string(index) + " out of range (the recipe has " +
                            std::to_string(parsed.size) + " items)");
    // A default OutputSettings replaces the recipe's own output settings, so the samples are plain
    // float stereo that planarSamples can read.
    const Status s = plain ? qvn_job::makeDatasetItem(parsed, index, qvn_job::OutputSettings(),
                                                      r->engine, item, message)
                           : qvn_job::makeDatasetItem(parsed, index, r->engine, item, message);
    return s == Status::Ok ? QVN_OK : setError(err, errLen, s, message);
}

}  // namespace

extern "C" {

int qvn_dataset_item(qvn_renderer* r, const char* recipe, size_t len, int64_t index,
                     char** label_json, char* err, size_t errLen) {
    // Cleared before the argument checks, so the caller never frees a leftover pointer after a
    // failure.
    if (label_json != nullptr) *label_json = nullptr;
    if (r == nullptr || label_json == nullptr || (recipe == nullptr && len > 0))
        return setError(err, errLen, Status::BadArgument, "no renderer, recipe or label pointer");
    return guarded(err, errLen, "out of memory making a data-set item", "", [&] {
        qvn_job::DatasetItem item;
        if (int s = makeItem(r, recipe, len, index, false, item, err, errLen)) return s;
        *label_json = mallocCopy(item.label);
        return ok(err, errLen);
    });
}

int qvn_dataset_item_audio(qvn_renderer* r, const char* recipe, size_t len, int64_t index,
                           char** label_json, float** samples, int32_t* frames, char* err,
                           size_t errLen) {
    if (label_json != nullptr) *label_json = nullptr;
    if (samples != nullptr) *samples = nullptr;
    if (frames != nullptr) *frames = 0;
    if (r == nullptr || label_json == nullptr || samples == nullptr || frames == nullptr ||
        (recipe == nullptr && len > 0))
        return setError(err, errLen, Status::BadArgument,
                        "no renderer, recipe, label, samples or frames pointer");
    return guarded(err, errLen, "out of memory making a data-set item", "", [&] {
        qvn_job::DatasetItem item;
        if (int s = makeItem(r, recipe, len, index, true, item, err, errLen)) return s;
        // The samples are allocated before the label; if the label copy throws, the samples are
        // freed and the exception is rethrown to guarded, which reports QVN_E_NO_MEMORY.
        float* planar = planarSamples(item);
        try {
            *label_json = mallocCopy(item.label);
        } catch (...) {
            std::free(planar);
            throw;
        }
        *samples = planar;
        *frames = item.frames;
        return ok(err, errLen);
    });
}

// Frees buffers this API made with malloc, such as the label and samples from the data-set calls.
void qvn_free(void* p) { std::free(p); }

float qvn_param_to_norm(int32_t id, float stored) {
    return mapOne(qvn_engine::storedToNorm, id, stored);
}

float qvn_param_from_norm(int32_t id, float norm) {
    return mapOne(qvn_engine::normToStored, id, norm);
}

int qvn_param_map(int32_t op, int32_t id, const float* in, float* out, size_t count) {
    using Map = float (*)(int, float);
    // Indexed by op, so the order must follow the op numbers, from 0 up to QVN_MAP_FROM_NORM.
    static constexpr Map kMaps[] = {qvn_engine::paramToReal, qvn_engine::realToParam,
                                    qvn_engine::storedToNorm, qvn_engine::normToStored};
    const size_t row = static_cast<size_t>(qvn_engine::kParamCount);
    // With QVN_ALL_PARAMS, count must be a whole number of parameter rows and element i uses id i
    // % kParamCount, so element kParamCount + 2 maps with id 2. A count of 0 accepts null arrays.
    // Failures return a code with no message.
    if (op < 0 || op > QVN_MAP_FROM_NORM || !(validId(id) || id == QVN_ALL_PARAMS) ||
        (id == QVN_ALL_PARAMS && count % row != 0) ||
        (count > 0 && (in == nullptr || out == nullptr)))
        return QVN_E_ARGUMENT;
    const Map map = kMaps[op];
    for (size_t i = 0; i < count; ++i)
        out[i] = map(id == QVN_ALL_PARAMS ? static_cast<int>(i % row) : id, in[i]);
    return QVN_OK;
}

const char* qvn_parameters_json(void) {
    return staticText([] { return qvn_job::parametersJsonText(); });
}

// active must hold QVN_PARAM_COUNT bytes; each gets 1 when the job's schedule makes that parameter
// active, else 0.
int qvn_doc_active(const qvn_doc* doc, int32_t index, uint8_t* active, char* err, size_t errLen) {
    const qvn_json::Json* job = nullptr;
    if (int s = findJob(doc, index, job, err, errLen)) return s;
    if (active == nullptr) return setError(err, errLen, Status::BadArgument, "no mask buffer");
    return guarded(err, errLen, "out of memory reading a job", "", [&] {
        const qvn_job::JobSettings settings = settingsOf(*doc, *job);
        qvn_job::JobSchedule schedule;
        // The schedule is built from the same merged settings that qvn_doc_job_info reports, and
        // the mask is then read from it.
        qvn_job::buildSchedule(*job, settings, schedule);
        const qvn_engine::ParamMask mask = qvn_job::jobActiveParams(schedule);
        for (int id = 0; id < qvn_engine::kParamCount; ++id) active[id] = mask.has(id) ? 1 : 0;
        return ok(err, errLen);
    });
}

}  // extern "C"
