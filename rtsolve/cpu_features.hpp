#pragma once
// Which vector units the processor has and the system lets programs use.
//
// Read from the C library's own record of the processor where it keeps one
// (glibc 2.33 on), so that a process does not query the processor again at
// its start: in a virtual machine each query traps to the host, a tenth of a
// millisecond for every rtsolve.x run. Elsewhere the compiler's query (with
// Clang too: its C++ mode does not take that C header's _Bool).

#if defined(__has_include) && !defined(__clang__)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define RTSOLVE_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace rtsolve {

enum class CpuFeature { avx2, avx512f, avx512vl };

inline bool cpu_has(CpuFeature f) {
#if defined(__x86_64__) && defined(__GNUC__)
#if defined(RTSOLVE_GLIBC_CPU_FEATURES)
  switch (f) {
    case CpuFeature::avx2: return CPU_FEATURE_ACTIVE(AVX2);
    case CpuFeature::avx512f: return CPU_FEATURE_ACTIVE(AVX512F);
    case CpuFeature::avx512vl: return CPU_FEATURE_ACTIVE(AVX512VL);
  }
#else
  switch (f) {
    case CpuFeature::avx2: return __builtin_cpu_supports("avx2");
    case CpuFeature::avx512f: return __builtin_cpu_supports("avx512f");
    case CpuFeature::avx512vl: return __builtin_cpu_supports("avx512vl");
  }
#endif
#endif
  (void)f;
  return false;
}

}  // namespace rtsolve
