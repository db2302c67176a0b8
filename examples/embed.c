/* Embedding the engine: parse a job, render it into your own buffers, measure
 * it, and write the same WAV file qvn-render would. Build against an
 * installed prefix (docs/library.md):
 *
 *   cc examples/embed.c $(pkg-config --cflags --libs qvn) -lm -o embed && ./embed
 */
#include <math.h>
#include <qvn/qvn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    const char* job =
        "{\"rate\": 48000, \"beats\": 2, \"values\": {\"flt_cutoff\": 900, \"flt_res\": 50, "
        "\"level\": 0.7},"
        " \"notes\": [{\"pitch\": 45, \"duration\": 1}]}";
    char err[256];
    qvn_doc* doc = qvn_doc_parse(job, strlen(job), err, sizeof err);
    if (doc == NULL) {
        fprintf(stderr, "embed: %s\n", err);
        return 1;
    }
    qvn_renderer* r = qvn_renderer_new();
    qvn_job_info info;
    if (r == NULL || qvn_doc_job_info(doc, 0, &info, err, sizeof err) != QVN_OK) {
        fprintf(stderr, "embed: %s\n", r == NULL ? "out of memory" : err);
        return 1;
    }
    float* left = malloc(sizeof(float) * (size_t)info.frames);
    float* right = malloc(sizeof(float) * (size_t)info.frames);
    int32_t written = 0;
    int status = left && right
                     ? qvn_render(r, doc, 0, left, right, info.frames, &written, err, sizeof err)
                     : QVN_E_NO_MEMORY;
    if (status == QVN_OK) {
        float peak = 0;
        for (int32_t i = 0; i < written; ++i)
            peak = fmaxf(peak, fmaxf(fabsf(left[i]), fabsf(right[i])));
        printf("%d frames, peak %.1f dBFS\n", written, 20 * log10f(peak));
        status = qvn_render_file(r, doc, 0, "embed.wav", err, sizeof err);
    }
    if (status != QVN_OK) fprintf(stderr, "embed: %s\n", err);
    free(left);
    free(right);
    qvn_renderer_free(r);
    qvn_doc_free(doc);
    return status == QVN_OK ? 0 : 1;
}
