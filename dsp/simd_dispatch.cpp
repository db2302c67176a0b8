/*
 * Chooses the kernel build once, on the first useAvx2() call, and names that choice for reports.
 */
#include "dsp/simd_dispatch.h"

#include <cstdlib>
#include <cstring>

namespace qvn_dsp {

namespace {

bool decide() {
#if QVN_AVX2_KERNELS
    const char* forced = std::getenv("QVN_SIMD");
    if (forced != nullptr && std::strcmp(forced, "baseline") == 0) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

bool useAvx2() {
    // Initialised only once, so later calls never read the environment again.
    static const bool avx2 = decide();
    return avx2;
}

const char* simdPathName() { return useAvx2() ? "avx2" : "baseline"; }

}  // namespace qvn_dsp
