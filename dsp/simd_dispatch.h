#pragma once
// Which build of the lane kernels runs. The program is built for plain
// x86-64 (SSE2); a few kernels also have an AVX2 build, chosen at run time
// when the processor has AVX2. Both builds perform the same IEEE operations
// in the same order (AVX2 here never brings fused multiply-add), so the
// choice changes speed only, never a bit of output.
//
// QVN_SIMD=baseline in the environment, read once at the first call, forces
// the SSE2 kernels; so does building with the CMake option
// QVN_SIMD_BASELINE. On other architectures only the portable code exists.

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QVN_SIMD_BASELINE)
#define QVN_AVX2_KERNELS 1
// Marks the AVX2 build of a kernel. The kernel body is a template both
// builds instantiate; its helpers are always inlined (QVN_INLINE), so each
// build runs them with its own instruction set.
#define QVN_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define QVN_AVX2_KERNELS 0
#endif

namespace qvn_dsp {

// True when the AVX2 kernels are to run: built in, present in the
// processor, and not turned off by QVN_SIMD=baseline.
bool useAvx2();

// "avx2" or "baseline", for benchmark and test reports.
const char* simdPathName();

}  // namespace qvn_dsp
