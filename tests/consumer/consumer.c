/* A program outside the project that uses the installed library: it renders
 * the first job of a job file into memory, prints its length and peak, and
 * writes the same job to a WAV file given on the command line. */
#include <math.h>
#include <qvn/qvn.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: consumer JOB.json OUT.wav\n");
        return 2;
    }
    char err[512];
    qvn_doc* doc = qvn_doc_load(argv[1], NULL, err, sizeof err);
    if (doc == NULL) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    qvn_job_info info;
    qvn_renderer* r = qvn_renderer_new();
    if (r == NULL || qvn_doc_job_info(doc, 0, &info, err, sizeof err) != QVN_OK) return 1;

    float* left = malloc(sizeof(float) * (size_t)info.frames);
    float* right = malloc(sizeof(float) * (size_t)info.frames);
    int32_t written = 0;
    if (left == NULL || right == NULL ||
        qvn_render(r, doc, 0, left, right, info.frames, &written, err, sizeof err) != QVN_OK ||
        qvn_render_file(r, doc, 0, argv[2], err, sizeof err) != QVN_OK) {
        fprintf(stderr, "%s\n", err);
        return 1;
    }
    float peak = 0.0f;
    for (int32_t i = 0; i < written; ++i) {
        if (fabsf(left[i]) > peak) peak = fabsf(left[i]);
        if (fabsf(right[i]) > peak) peak = fabsf(right[i]);
    }
    printf("abi %u, %d frames at %g Hz, peak %.6f\n", qvn_abi_version(), (int)written, info.rate,
           (double)peak);
    free(left);
    free(right);
    qvn_renderer_free(r);
    qvn_doc_free(doc);
    return peak > 0.0f ? 0 : 1;
}
