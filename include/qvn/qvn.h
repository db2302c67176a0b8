/* qvn: the embeddable renderer of the qvn-render synthesizer engine.
 *
 * Plain C. A job file is parsed once into a qvn_doc (read-only afterwards,
 * shareable by threads); each thread renders with its own qvn_renderer. The
 * samples are bit-identical to those qvn-render writes for the same job.
 *
 * Conventions for every function below:
 * - Functions returning int return QVN_OK (0) on success and one of the
 *   QVN_E_* statuses on failure; qvn_status_name names them.
 * - `err`, when not NULL, receives a one-line message, NUL-terminated and cut
 *   to `err_len` bytes (nothing is written when `err_len` is 0); on success it
 *   is set to the empty string. `err` may be NULL whatever `err_len` says.
 * - Strings the library returns as `const char*` are static or owned by the
 *   object named, never freed by the caller; memory handed over as `char**`
 *   is freed with qvn_free.
 * - A NULL handle or pointer argument is reported as QVN_E_ARGUMENT (or as
 *   the documented NULL / -1 / 0 result), never dereferenced. The free
 *   functions accept NULL.
 * - No C++ exception crosses into the caller: an unexpected one is reported
 *   as QVN_E_INTERNAL.
 * - Thread safety: any function may run on any thread at once, except that a
 *   qvn_renderer is used by one thread at a time. */
#ifndef QVN_QVN_H
#define QVN_QVN_H

#include <qvn/qvn_version.h>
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

/* The number of engine parameters: ids run from 0 to QVN_PARAM_COUNT - 1. */
#define QVN_PARAM_COUNT 59

/* The statuses, one row each: X(NAME, VALUE). This table is the one source of
 * the qvn_status constants, of qvn_status_name and (checked by the tests) of
 * the Python module's constants; the values run from 0 without gaps. */
#define QVN_STATUS_TABLE(X)                                                     \
    X(QVN_OK, 0)                                                                \
    /* not valid JSON, nested too deep, or a top level that is not an object */ \
    X(QVN_E_INVALID_JSON, 1)                                                    \
    X(QVN_E_JOB_INDEX, 2) /* no job (or data-set item) with that index */       \
    X(QVN_E_NO_OUT, 3)    /* file rendering without a usable "out" */           \
    X(QVN_E_TOO_LONG, 4)  /* more frames than a WAV file can describe */        \
    X(QVN_E_BUFFER, 5)    /* the caller's buffer is too small */                \
    X(QVN_E_NO_MEMORY, 6) /* out of memory */                                   \
    X(QVN_E_WRITE, 7)     /* the output file could not be created or written */ \
    X(QVN_E_STOPPED, 8)   /* the sink asked to stop */                          \
    X(QVN_E_READ, 9)      /* a job file could not be opened or read */          \
    X(QVN_E_ARGUMENT, 10) /* a NULL or unusable argument */                     \
    /* an output path that is refused (it names an input, or holds a NUL) */    \
    X(QVN_E_REFUSED, 11)                                                        \
    X(QVN_E_INTERNAL, 12) /* an unexpected failure inside the library */

#define QVN_STATUS_ENUM_ROW_(name, value) name = value,
#define QVN_STATUS_COUNT_ROW_(name, value) +1
typedef enum qvn_status { QVN_STATUS_TABLE(QVN_STATUS_ENUM_ROW_) } qvn_status;
/* How many statuses there are: valid values are 0 .. QVN_STATUS_COUNT - 1. */
enum { QVN_STATUS_COUNT = 0 QVN_STATUS_TABLE(QVN_STATUS_COUNT_ROW_) };

/* The status's constant name ("QVN_OK", "QVN_E_WRITE", ...), a static
 * string; NULL for a value that is no status. */
QVN_API const char* qvn_status_name(int status);

/* The library's release as MAJOR * 10000 + MINOR * 100 + PATCH: the value of
 * QVN_VERSION_NUMBER the library was built with (the header's own macros may
 * be newer or older than the library that is loaded). */
QVN_API uint32_t qvn_version(void);

typedef struct qvn_doc qvn_doc;           /* a parsed job file: one job, or a batch */
typedef struct qvn_renderer qvn_renderer; /* one engine's memory; one thread at a time */

typedef struct qvn_job_info {
    int32_t frames;     /* frames the job renders */
    double rate;        /* the job's rate, as the WAV header carries it (before rounding) */
    double engine_rate; /* the rate the engine runs at */
    const char* out;    /* the job's "out", or "" when it has none; lives as long as the doc */
} qvn_job_info;

/* Called with each finished block; return 0 to go on, nonzero to stop (the
 * render then fails with QVN_E_STOPPED). An exception or longjmp out of the
 * sink is not allowed. */
typedef int (*qvn_sink)(void* user, const float* left, const float* right, int32_t frames);

/* QVN_ABI_VERSION of the library that is loaded. */
QVN_API uint32_t qvn_abi_version(void);
/* The --version line, without its newline: a static string. */
QVN_API const char* qvn_version_json(void);
/* The --values-json text, byte for byte: a static string. */
QVN_API const char* qvn_values_json(void);
/* A key or decimal id as job files name it: 0 .. QVN_PARAM_COUNT - 1, or -1
 * (also for NULL). */
QVN_API int32_t qvn_param_id(const char* key);
/* Stored value (0..1 for continuous parameters) to real units and back;
 * NaN for an id outside 0 .. QVN_PARAM_COUNT - 1. */
QVN_API float qvn_param_to_real(int32_t id, float stored);
QVN_API float qvn_param_to_stored(int32_t id, float real);

/* Parses `len` bytes of job-file text (no NUL needed; `text` may be NULL when
 * `len` is 0) into a new doc stored in `*doc`, which the caller frees with
 * qvn_doc_free. Returns QVN_OK, QVN_E_INVALID_JSON, QVN_E_NO_MEMORY or
 * QVN_E_ARGUMENT (`doc` NULL); on failure `*doc` is set to NULL. */
QVN_API int qvn_doc_parse_text(const char* text, size_t len, qvn_doc** doc, char* err,
                               size_t err_len);
/* As qvn_doc_parse_text, returning the doc or NULL without the status (kept
 * for programs built against the first release). */
QVN_API qvn_doc* qvn_doc_parse(const char* text, size_t len, char* err, size_t err_len);
/* Reads and parses the job file at `path` (NUL-terminated); NULL on failure,
 * with qvn-render's message ("cannot read PATH", "invalid JSON in PATH",
 * "out of memory reading PATH"). `status`, when not NULL, receives the
 * status. The caller frees the doc with qvn_doc_free. The doc remembers the
 * path, so qvn_render_file refuses an output that is the job file itself. */
QVN_API qvn_doc* qvn_doc_load(const char* path, int* status, char* err, size_t err_len);
/* Frees a doc and the strings it handed out; NULL is ignored. */
QVN_API void qvn_doc_free(qvn_doc* doc);
/* 1 for a single job; the "jobs" length for a batch; 0 for NULL. */
QVN_API int32_t qvn_doc_job_count(const qvn_doc* doc);
/* Fills `*info` for job `index`. `info->out` points into the doc and lives as
 * long as it does. QVN_E_ARGUMENT for a NULL doc or info. */
QVN_API int qvn_doc_job_info(const qvn_doc* doc, int32_t index, qvn_job_info* info, char* err,
                             size_t err_len);

/* A new renderer, freed with qvn_renderer_free; NULL when out of memory. */
QVN_API qvn_renderer* qvn_renderer_new(void);
/* Frees a renderer; NULL is ignored. */
QVN_API void qvn_renderer_free(qvn_renderer* r);

/* Renders job `index` into caller-owned buffers of `capacity` frames each.
 * "out" is optional. `written` (when not NULL) receives the frames written;
 * when the buffers are too small nothing is written, the status is
 * QVN_E_BUFFER and `written` receives the frames needed. QVN_E_ARGUMENT for
 * a NULL renderer, doc or buffer. */
QVN_API int qvn_render(qvn_renderer* r, const qvn_doc* doc, int32_t index, float* left,
                       float* right, int32_t capacity, int32_t* written, char* err, size_t err_len);
/* Renders job `index` block by block into `sink`, handing `user` on
 * unchanged; the block pointers are valid only during the call. "out" is
 * optional. QVN_E_ARGUMENT for a NULL renderer, doc or sink. */
QVN_API int qvn_render_stream(qvn_renderer* r, const qvn_doc* doc, int32_t index, qvn_sink sink,
                              void* user, char* err, size_t err_len);
/* Writes the job's WAV file exactly as qvn-render does; `out` (NUL-terminated)
 * NULL means the job's own "out". QVN_E_ARGUMENT for a NULL renderer or doc. */
QVN_API int qvn_render_file(qvn_renderer* r, const qvn_doc* doc, int32_t index, const char* out,
                            char* err, size_t err_len);

/* Data sets. A recipe (`len` bytes of JSON text) defines a data set of
 * sampled sounds; see qvn-dataset. Makes item `index` (0 <= index < the
 * recipe's size) exactly as qvn-dataset does: draws its values, renders them,
 * and redraws until the recipe's accept rules pass or its attempts run out.
 * `*label_json` receives the item's label line (JSON, no newline: id, index,
 * attempts, split, preset (with "presets"), pitch, velocity, rate, frames,
 * values, stored, sampled, peak_dbfs, rms_dbfs, sha256 of the WAV file
 * qvn-dataset writes, and the job that renders the item), allocated by the
 * library: free it with qvn_free. The recipe's preset names and globs are
 * looked up as qvn_presets_dir says, its job-file paths from the current
 * folder. On failure it is set to NULL; a recipe that cannot be read (a
 * preset that matches nothing included) fails with QVN_E_INVALID_JSON and a
 * message naming the JSON path at fault.
 * QVN_E_ARGUMENT for a NULL renderer or label_json, or a NULL recipe with a
 * nonzero `len`. */
QVN_API int qvn_dataset_item(qvn_renderer* r, const char* recipe, size_t len, int64_t index,
                             char** label_json, char* err, size_t err_len);
/* qvn_dataset_item for training on the fly: the item made as plain float
 * stereo whatever the recipe's output settings (the same draws; the label is
 * the one such output gives), and its samples. `*samples` receives
 * 2 x `*frames` floats from malloc, all left samples then all right ones
 * (free with qvn_free); on failure both are NULL and 0. */
QVN_API int qvn_dataset_item_audio(qvn_renderer* r, const char* recipe, size_t len, int64_t index,
                                   char** label_json, float** samples, int32_t* frames, char* err,
                                   size_t err_len);
/* Frees memory the library handed out (label_json above); NULL is ignored. */
QVN_API void qvn_free(void* p);

/* Parameters for editors and data sets. */
/* The richer parameter description (JSON text, static: never freed): the
 * sections in display order, then per parameter its kind, real range,
 * defaults, curve, unit, choices, section, scope and the rule of the active
 * mask ("when" the parameter can change the sound, with a reason in words).
 * docs/parameters.md describes the rules. */
QVN_API const char* qvn_parameters_json(void);
/* The active mask of job `index`: `active` (caller-owned, QVN_PARAM_COUNT
 * bytes) receives 1 for each parameter id that can change the job's sound
 * through the job's values, any note's or any lock's, and 0 for each that
 * cannot. A job without notes is judged as a patch, from its own values.
 * QVN_E_ARGUMENT when `active` is NULL. */
QVN_API int qvn_doc_active(const qvn_doc* doc, int32_t index, uint8_t* active, char* err,
                           size_t err_len);
/* Normalised values, every parameter on 0..1: a continuous parameter's
 * stored value (clamped), a whole-number or choice parameter's real value v
 * as (v - min) / (max - min); the way back rounds to the nearest whole
 * value. NaN for an id outside 0..58. */
QVN_API float qvn_param_to_norm(int32_t id, float stored);
QVN_API float qvn_param_from_norm(int32_t id, float norm);

/* Conversions of whole arrays, each element bit for bit what the scalar call
 * gives. */
#define QVN_MAP_TO_REAL 0   /* stored -> real, as qvn_param_to_real */
#define QVN_MAP_TO_STORED 1 /* real -> stored, as qvn_param_to_stored */
#define QVN_MAP_TO_NORM 2   /* stored -> normalised, as qvn_param_to_norm */
#define QVN_MAP_FROM_NORM 3 /* normalised -> stored, as qvn_param_from_norm */
#define QVN_ALL_PARAMS (-1) /* rows of QVN_PARAM_COUNT values in id order */
/* Maps `count` values of parameter `id` from `in` into `out` (caller-owned;
 * they may be the same array). With id QVN_ALL_PARAMS the values are rows of
 * QVN_PARAM_COUNT, element i of a row being parameter i. QVN_E_ARGUMENT for
 * an unknown op or id, a count that is not whole rows, or a NULL array with
 * a count above 0. */
QVN_API int qvn_param_map(int32_t op, int32_t id, const float* in, float* out, size_t count);

/* The folder holding the preset library (CATEGORY/NAME.json job files): the
 * installed PREFIX/share/qvn/presets beside the library's (or the linking
 * program's) own folder, a presets/ folder beside the library (the Python
 * package's copy), or the source tree's presets/ when the library runs
 * from its build folder; NULL when none exists. Data-set recipes look their
 * preset names up in QVN_PRESETS_DIR when that is set, else here. The
 * string is owned by the library and lives until the process ends. */
QVN_API const char* qvn_presets_dir(void);

#ifdef __cplusplus
}
#endif

#endif /* QVN_QVN_H */
