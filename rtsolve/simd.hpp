#pragma once
// Vector lanes for the Mie code and the solver's moments.
//
// A routine is written once as a template on its lane count W: Lanes<W>::V
// holds W doubles in the vector extension of GCC and Clang, whose operations
// act lane by lane with the rounding of the scalar operation (the build keeps
// -ffp-contract=off: no fused multiply-adds), and Lanes<1>::V is a plain
// double. So every instance of a routine gives the bits of its one-lane
// instance, on every unit and with either compiler. Each unit's instance is
// compiled into a function of its own (RTSOLVE_TARGET_AVX2, ..._AVX512), and
// the program picks the widest the processor has (best_unit) through one
// table (PerUnit).
//
// Rules for lane routines: they are RTSOLVE_INLINE (compiled inside the
// function of the unit that calls them) and take and give vectors through
// references or memory, never by value: Clang refuses a vector argument or
// result wider than the baseline unit in a call between a function compiled
// for AVX and one without, even when the callee is inlined.

#include "rtsolve/cpu_features.hpp"

#include <cstring>

#if !defined(__GNUC__)
#error "the vector lanes need the vector extension of GCC or Clang"
#endif

// Always inlined, whatever the optimizer would decide.
#define RTSOLVE_INLINE __attribute__((always_inline)) inline

// The platform guard. On x86-64 the AVX2 and AVX-512 instances are compiled
// beside the baseline (SSE2) code; elsewhere the attributes are empty, those
// instances are the portable code compiled again, and no processor reports
// their units (available), so they are never chosen.
#if defined(__x86_64__)
#define RTSOLVE_X86_UNITS 1
#define RTSOLVE_TARGET_AVX2 __attribute__((target("avx2")))
#define RTSOLVE_TARGET_AVX512 __attribute__((target("avx512f,avx512vl")))
#else
#define RTSOLVE_TARGET_AVX2
#define RTSOLVE_TARGET_AVX512
#endif

namespace rtsolve::simd {

// W doubles (V) and the result of comparing two such vectors (M: all bits
// set in a lane where true).
template <int W>
struct Lanes {
  typedef double V __attribute__((vector_size(W * sizeof(double))));
  typedef long long M __attribute__((vector_size(W * sizeof(double))));
};
template <>
struct Lanes<1> {
  using V = double;
  using M = bool;
};

// Lane i of v, read and set (v itself for one lane; Clang binds no
// reference to a vector's element).
template <class V>
RTSOLVE_INLINE double get(const V& v, int i) {
  if constexpr (sizeof(V) == sizeof(double)) {
    (void)i;
    return v;
  } else {
    return v[i];
  }
}
template <class V>
RTSOLVE_INLINE void set(V& v, int i, double s) {
  if constexpr (sizeof(V) == sizeof(double)) {
    (void)i;
    v = s;
  } else {
    v[i] = s;
  }
}

// The lanes of v from memory and back (any alignment of a double).
template <class V>
RTSOLVE_INLINE void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
RTSOLVE_INLINE void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// Whether any lane of a comparison is true (the lanes combined as integers,
// no branch per lane).
template <class M>
RTSOLVE_INLINE bool any(const M& m) {
  if constexpr (sizeof(M) <= sizeof(long long)) {
    return bool(m);
  } else {
    long long r = 0;
    for (int i = 0; i < int(sizeof(M) / sizeof(long long)); ++i) r |= m[i];
    return r != 0;
  }
}

// The vector units a lane routine is compiled for: one lane, the baseline's
// two (SSE2 on x86-64, NEON on ARM), four (AVX2), eight (AVX-512F with VL).
enum class Unit { scalar, portable, avx2, avx512 };

constexpr int lanes_of(Unit u) {
  switch (u) {
    case Unit::scalar: return 1;
    case Unit::portable: return 2;
    case Unit::avx2: return 4;
    case Unit::avx512: return 8;
  }
  return 1;
}

// Whether this processor and this build can run code of unit u.
inline bool available(Unit u) {
  switch (u) {
    case Unit::scalar:
    case Unit::portable: return true;
#if defined(RTSOLVE_X86_UNITS)
    case Unit::avx2: return cpu_has(CpuFeature::avx2);
    case Unit::avx512: return cpu_has(CpuFeature::avx512f) && cpu_has(CpuFeature::avx512vl);
#else
    case Unit::avx2:
    case Unit::avx512: return false;
#endif
  }
  return false;
}

// The widest unit available, read once.
inline Unit best_unit() {
  static const Unit best = available(Unit::avx512) ? Unit::avx512
                           : available(Unit::avx2) ? Unit::avx2
                                                   : Unit::portable;
  return best;
}

// The widest available unit of at most `lanes` lanes (at least the portable
// one; 0 or less: best_unit()).
inline Unit unit_for_lanes(int lanes) {
  const Unit best = best_unit();
  if (lanes <= 0 || lanes >= lanes_of(best)) return best;
  return lanes >= lanes_of(Unit::avx2) ? Unit::avx2 : Unit::portable;
}

// The one dispatch: a routine's instances for each unit (function pointers
// or other values of one type), and the one of a unit. A routine without an
// instance of its own for a unit names the next narrower one there.
template <class F>
struct PerUnit {
  F scalar, portable, avx2, avx512;
  constexpr F operator[](Unit u) const {
    switch (u) {
      case Unit::scalar: return scalar;
      case Unit::portable: return portable;
      case Unit::avx2: return avx2;
      case Unit::avx512: return avx512;
    }
    return portable;
  }
};

}  // namespace rtsolve::simd
