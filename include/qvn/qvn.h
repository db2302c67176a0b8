/* qvn: the embeddable renderer of the qvn-render synthesizer engine.
 *
 * Plain C. A job file is parsed once into a qvn_doc (read-only afterwards,
 * shareable by threads); each thread renders with its own qvn_renderer. The
 * samples are bit-identical to those qvn-render writes for the same job.
 *
 * Functions returning int return QVN_OK (0) on success and one of the
 * QVN_E_* statuses below on failure. `err`, when not NULL, receives a one-line
 * message, NUL-terminated and cut to `err_len` bytes; on success it is set to
 * the empty string. */
#ifndef QVN_QVN_H
#define QVN_QVN_H

#include <stddef.h>
#include <stdint.h>

#if defined(QVN_BUILDING_LIBRARY) && defined(__GNUC__)
#define QVN_API __attribute__((visibility("default")))
#else
#define QVN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define QVN_ABI_VERSION 1

/* Statuses. */
#define QVN_OK 0
/* not valid JSON, nested too deep, or a top level that is not an object */
#define QVN_E_INVALID_JSON 1
#define QVN_E_JOB_INDEX 2 /* no job with that index */
#define QVN_E_NO_OUT 3    /* file rendering without a usable "out" */
#define QVN_E_TOO_LONG 4  /* more frames than a WAV file can describe */
#define QVN_E_BUFFER 5    /* the caller's buffer is too small */
#define QVN_E_NO_MEMORY 6 /* out of memory */
#define QVN_E_WRITE 7     /* the output file could not be created or written */
#define QVN_E_STOPPED 8   /* the sink asked to stop */
#define QVN_E_READ 9      /* a job file could not be opened or read */
#define QVN_E_ARGUMENT 10 /* a NULL or unusable argument */
#define QVN_E_REFUSED 11  /* an output path that is refused (it names an input, or holds a NUL) */

typedef struct qvn_doc qvn_doc;           /* a parsed job file: one job, or a batch */
typedef struct qvn_renderer qvn_renderer; /* one engine's memory; one thread at a time */

typedef struct qvn_job_info {
    int32_t frames;     /* frames the job renders */
    double rate;        /* the job's rate, as the WAV header carries it (before rounding) */
    double engine_rate; /* the rate the engine runs at */
    const char* out;    /* the job's "out", or "" when it has none; lives as long as the doc */
} qvn_job_info;

/* Called with each finished block; return 0 to go on, nonzero to stop (the
 * render then fails with QVN_E_STOPPED). */
typedef int (*qvn_sink)(void* user, const float* left, const float* right, int32_t frames);

QVN_API uint32_t qvn_abi_version(void);
/* The --version line, without its newline. */
QVN_API const char* qvn_version_json(void);
/* The --values-json text, byte for byte. */
QVN_API const char* qvn_values_json(void);
/* A key or decimal id as job files name it: 0..58, or -1. */
QVN_API int32_t qvn_param_id(const char* key);
/* Stored value (0..1 for continuous parameters) to real units and back;
 * NaN for an id outside 0..58. */
QVN_API float qvn_param_to_real(int32_t id, float stored);
QVN_API float qvn_param_to_stored(int32_t id, float real);

/* Parses job-file text; NULL on failure (QVN_E_INVALID_JSON or
 * QVN_E_NO_MEMORY as the message says). */
QVN_API qvn_doc* qvn_doc_parse(const char* text, size_t len, char* err, size_t err_len);
/* Reads and parses the job file at `path`; NULL on failure, with qvn-render's
 * message ("cannot read PATH", "invalid JSON in PATH", "out of memory reading PATH").
 * `status`, when not NULL, receives the status. The doc remembers the path, so
 * qvn_render_file refuses an output that is the job file itself. */
QVN_API qvn_doc* qvn_doc_load(const char* path, int* status, char* err, size_t err_len);
QVN_API void qvn_doc_free(qvn_doc* doc);
/* 1 for a single job; the "jobs" length for a batch. */
QVN_API int32_t qvn_doc_job_count(const qvn_doc* doc);
QVN_API int qvn_doc_job_info(const qvn_doc* doc, int32_t index, qvn_job_info* info, char* err,
                             size_t err_len);

/* NULL when out of memory. */
QVN_API qvn_renderer* qvn_renderer_new(void);
QVN_API void qvn_renderer_free(qvn_renderer* r);

/* Renders job `index` into caller-owned buffers of `capacity` frames each.
 * "out" is optional. `written` (when not NULL) receives the frames written;
 * when the buffers are too small nothing is written, the status is
 * QVN_E_BUFFER and `written` receives the frames needed. */
QVN_API int qvn_render(qvn_renderer* r, const qvn_doc* doc, int32_t index, float* left,
                       float* right, int32_t capacity, int32_t* written, char* err, size_t err_len);
/* Renders job `index` block by block into `sink`. "out" is optional. */
QVN_API int qvn_render_stream(qvn_renderer* r, const qvn_doc* doc, int32_t index, qvn_sink sink,
                              void* user, char* err, size_t err_len);
/* Writes the job's WAV file exactly as qvn-render does; `out` NULL means the
 * job's own "out". */
QVN_API int qvn_render_file(qvn_renderer* r, const qvn_doc* doc, int32_t index, const char* out,
                            char* err, size_t err_len);

/* Data sets. A recipe (JSON text) defines a data set of sampled sounds; see
 * qvn-dataset. Makes item `index` (0 <= index < the recipe's size) exactly as
 * qvn-dataset does: draws its values, renders them, and redraws until the
 * recipe's accept rules pass or its attempts run out. `*label_json` receives
 * the item's label line (JSON, no newline: id, index, attempts, split,
 * pitch, velocity, rate, frames, values, stored, sampled, peak_dbfs,
 * rms_dbfs, sha256 of the WAV file qvn-dataset writes, and the job that
 * renders the item), allocated with malloc: free it with qvn_free. On
 * failure it is set to NULL; a recipe that cannot be read fails with
 * QVN_E_INVALID_JSON and a message naming the JSON path at fault. */
QVN_API int qvn_dataset_item(qvn_renderer* r, const char* recipe, size_t len, int64_t index,
                             char** label_json, char* err, size_t err_len);
/* Frees memory the library handed out (label_json above); NULL is ignored. */
QVN_API void qvn_free(void* p);

/* The folder holding the preset library (CATEGORY/NAME.json job files): the
 * installed PREFIX/share/qvn/presets beside the library's (or the linking
 * program's) own folder, or the source tree's presets/ when the library runs
 * from its build folder; NULL when neither exists. The string is owned by
 * the library and lives until the process ends. */
QVN_API const char* qvn_presets_dir(void);

#ifdef __cplusplus
}
#endif

#endif /* QVN_QVN_H */
