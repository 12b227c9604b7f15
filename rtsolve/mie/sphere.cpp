#include "rtsolve/mie/sphere.hpp"

#include "rtsolve/simd.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace rtsolve::mie {

namespace {

// Complex quotient without the inf/nan bookkeeping of the library's division,
// as the lane routines below divide. The operands stay far from overflow
// here: |xi_n| grows only past x, by less than the Airy factor at n_stop.
inline complex cdiv(complex p, complex q) {
  const double qr = q.real(), qi = q.imag();
  const double s = 1.0 / (qr * qr + qi * qi);
  return {(p.real() * qr + p.imag() * qi) * s, (p.imag() * qr - p.real() * qi) * s};
}

// The Riccati-Bessel part shared by the dielectric and the conducting sphere:
// psi_n(x) (index n, n = 0..N) and chi_n(x), with psi_{-1} = cos x and
// chi_{-1} = -sin x kept apart. Bohren & Huffman's chi_n = -x y_n(x).
struct Riccati {
  std::vector<double> psi;  // n = 0..N
  std::vector<double> chi;  // n = 0..N
  double psi_m1 = 0.0, chi_m1 = 0.0;
};

// D_n(x), n = 0..N, downward from its continued-fraction value at N.
void log_derivative_real(double x, int N, std::vector<double>& d_x) {
  d_x.resize(static_cast<std::size_t>(N) + 1);
  d_x[N] = detail::log_derivative_cf(N, complex(x, 0.0)).real();
  for (int n = N; n >= 1; --n) {
    const double nx = n / x;
    d_x[n - 1] = nx - 1.0 / (d_x[n] + nx);
  }
}

// psi_n and chi_n from D_n(x) (d_x, n = 0..N, as log_derivative_real gives it).
void riccati_from(double x, int nterms, const std::vector<double>& d_x, Riccati& rb) {
  const int N = nterms;
  rb.psi.resize(static_cast<std::size_t>(N) + 1);
  rb.chi.resize(static_cast<std::size_t>(N) + 1);
  rb.psi_m1 = std::cos(x);
  rb.chi_m1 = -std::sin(x);
  rb.psi[0] = std::sin(x);
  rb.chi[0] = std::cos(x);
  double psi_nm2 = rb.psi_m1, chi_nm2 = rb.chi_m1;
  for (int n = 1; n <= N; ++n) {
    const double f = (2.0 * n - 1.0) / x;
    const double psi_nm1 = rb.psi[n - 1];
    const double chi_nm1 = rb.chi[n - 1];
    // Upward psi is stable while psi_n oscillates (n <= x); beyond, psi_n decays
    // with n and has no zeros, and psi_{n-1}/psi_n = D_n(x) + n/x holds without
    // cancellation.
    rb.psi[n] = (n <= x) ? f * psi_nm1 - psi_nm2 : psi_nm1 / (d_x[n] + n / x);
    rb.chi[n] = f * chi_nm1 - chi_nm2;
    psi_nm2 = psi_nm1;
    chi_nm2 = chi_nm1;
  }
}

void riccati_bessel(double x, int nterms, std::vector<double>& d_x, Riccati& rb) {
  log_derivative_real(x, nterms, d_x);
  riccati_from(x, nterms, d_x, rb);
}

}  // namespace

int term_count(double x) {
  const int n = static_cast<int>(x + 4.05 * std::cbrt(x) + 2.0);
  return n < 1 ? 1 : n;
}

void coefficients_perfect_conductor(double x, Coefficients& c) {
  assert(x > 0.0);
  const int N = term_count(x);
  Riccati rb;
  std::vector<double> d_x;
  riccati_bessel(x, N, d_x, rb);
  c.a.resize(N);
  c.b.resize(N);
  double psi_nm1 = rb.psi[0];
  complex xi_nm1(rb.psi[0], -rb.chi[0]);
  for (int n = 1; n <= N; ++n) {
    const double psi = rb.psi[n];
    const complex xi(psi, -rb.chi[n]);
    const double nx = n / x;
    // The limit |m| -> infinity of eq. (4.88): D_n(mx)/m -> 0, m D_n(mx) -> infinity.
    const complex an = cdiv(complex(nx * psi - psi_nm1), nx * xi - xi_nm1);
    const complex bn = cdiv(complex(psi), xi);
    c.a[n - 1] = std::conj(an);
    c.b[n - 1] = std::conj(bn);
    psi_nm1 = psi;
    xi_nm1 = xi;
  }
}

namespace {

// The weights of the asymmetry sum, f_n = (2n+1)/(n(n+1)) and
// h_n = n(n+2)/(n+1), n = 1..N, computed once for all spheres (two divisions
// per term otherwise; the same operations, so the same values).
struct AsymmetryWeights {
  std::vector<double> f, h;  // index n - 1
  void reach(int N) {
    for (int n = static_cast<int>(f.size()) + 1; n <= N; ++n) {
      f.push_back((2.0 * n + 1.0) / (double(n) * (n + 1.0)));
      h.push_back(double(n) * (n + 2.0) / (n + 1.0));
    }
  }
};

}  // namespace

Efficiencies efficiencies(double x, const Coefficients& c) {
  const int N = c.terms();
  thread_local AsymmetryWeights weights;
  weights.reach(N);
  const double* __restrict fw = weights.f.data();
  const double* __restrict hw = weights.h.data();
  double sext = 0.0, ssca = 0.0, sg = 0.0;
  complex sback = 0.0;
  for (int n = 1; n <= N; ++n) {
    const complex an = c.a[n - 1], bn = c.b[n - 1];
    const double f = 2.0 * n + 1.0;
    sext += f * (an.real() + bn.real());
    ssca += f * (std::norm(an) + std::norm(bn));
    sback += (n % 2 == 0 ? f : -f) * (an - bn);
    // Bohren & Huffman eq. (4.62): g Qsca.
    sg += fw[n - 1] * (an.real() * bn.real() + an.imag() * bn.imag());
    if (n < N) {
      const complex an1 = c.a[n], bn1 = c.b[n];
      sg += hw[n - 1] *
            (an.real() * an1.real() + an.imag() * an1.imag() + bn.real() * bn1.real() +
             bn.imag() * bn1.imag());
    }
  }
  Efficiencies e;
  const double x2 = x * x;
  e.qext = 2.0 / x2 * sext;
  e.qsca = 2.0 / x2 * ssca;
  e.qabs = e.qext - e.qsca;
  e.qback = std::norm(sback) / x2;
  e.g = ssca > 0.0 ? 2.0 * sg / ssca : 0.0;
  return e;
}

void scale_coefficients(const Coefficients& c, bool again, ScaledCoefficients& s) {
  const int N = c.terms();
  thread_local AsymmetryWeights weights;  // f_n is the factor c_n
  weights.reach(N);
  s.terms = N;
  s.a.resize(2 * static_cast<std::size_t>(N));
  s.b.resize(2 * static_cast<std::size_t>(N));
  for (int n = 1; n <= N; ++n) {
    const double f = weights.f[n - 1];
    s.a[2 * n - 2] = f * c.a[n - 1].real();
    s.a[2 * n - 1] = f * c.a[n - 1].imag();
    s.b[2 * n - 2] = f * c.b[n - 1].real();
    s.b[2 * n - 1] = f * c.b[n - 1].imag();
  }
  s.a_again.assign(again ? s.a.begin() : s.a.end(), s.a.end());
  s.b_again.assign(again ? s.b.begin() : s.b.end(), s.b.end());
}

// ---------------------------------------------------------------------------
// The coefficients of W spheres of one index at once: the series of W
// spheres run side by side in the W lanes of a vector register (W = 8 with
// AVX-512, 4 with AVX2, 2 otherwise; one sphere, coefficients(), is the
// one-lane instance). Every lane does exactly the operations of the one-lane
// instance for its own sphere, in the same order and without fused
// multiply-adds, so each sphere's figures are those of one at a time to the
// bit; a lane whose series is shorter than the longest of the batch keeps its
// values (the vector select below) while the others go on. What is won: the
// chains of divisions of the recurrences (six to seven per term) go through
// the divider W at a time. The efficiency sums (those of efficiencies(), term
// by term) take a_n and b_n as they come; the coefficients go to a sink: for
// the angular sums each lane's scaled coefficients straight to its sphere's
// arrays (coefficients_batch), for one sphere its Coefficients, for the
// efficiencies alone nowhere.

namespace {

using simd::Lanes;

// (A value s in every lane is written s - V{}: s - 0 is s, also for s = -0.)

// Row n of a lane table: four vectors (D_n(mx) real and imaginary, D_n(x), n / x).
template <class V>
RTSOLVE_INLINE void store_lanes(double* base, int n, int which, const V& v) {
  simd::store(base + (4 * std::size_t(n) + which) * (sizeof(V) / 8), v);
}
template <class V>
RTSOLVE_INLINE void load_lanes(V& v, const double* base, int n, int which) {
  simd::load(v, base + (4 * std::size_t(n) + which) * (sizeof(V) / 8));
}

// |v| lane by lane.
template <class V>
RTSOLVE_INLINE void magnitude(V& out, const V& v) {
  out = v < 0.0 ? -v : v;
}

// The masks of the loops below are single comparisons, each used in
// selects and reductions: GCC 12 turns a mask combined of two comparisons
// (an &, |, or ~ of them) into a branch per lane in the AVX-512 code, which
// costs the continued fractions more than their arithmetic.
constexpr double closed_lane = std::numeric_limits<double>::infinity();

// The recurrences below are chains of divisions, each step waiting for the
// last: B batches of W lanes run side by side (B chains per recurrence) so
// that the processor overlaps them; the loops over b are unrolled.
constexpr int batches = 2;
#define EACH_BATCH _Pragma("GCC unroll 4") for (int b = 0; b < B; ++b)

// D_n(z) of B x W arguments z (orders n per lane, as doubles): J_{nu-1}(z) /
// J_nu(z), nu = n + 1/2, as a1 + 1/(a2 + 1/(a3 + ...)) with
// a_k = (-1)^(k+1) 2 (nu + k - 1) / z (Lentz 1976, eq. 9), evaluated forward by
// the modified Lentz method (a vanishing denominator replaced by `tiny`);
// then D_n = J_{n-1/2}/J_{n+1/2} - n/z. A lane's value is taken at its own
// convergence.
template <int W, int B>
RTSOLVE_INLINE void log_derivative_cf_lanes(const typename Lanes<W>::V* nd, const typename Lanes<W>::V* zr,
                                            const typename Lanes<W>::V* zi, typename Lanes<W>::V* outr,
                                            typename Lanes<W>::V* outi, long max_terms) {
  using V = typename Lanes<W>::V;
  using M = typename Lanes<W>::M;
  constexpr double tiny = 1e-300;
  constexpr double eps = 1e-15;
  V zinvr[B], zinvi[B], nu[B], fr[B], fi[B], cr[B], ci[B], dr[B], di[B];
  V closed[B];  // closed_lane where the value is taken, else 0
  EACH_BATCH {
    // 1 / z
    const V s0 = 1.0 / (zr[b] * zr[b] + zi[b] * zi[b]);
    zinvr[b] = zr[b] * s0;
    zinvi[b] = -zi[b] * s0;
    nu[b] = nd[b] + 0.5;
    const V t0 = 2.0 * nu[b];
    fr[b] = zinvr[b] * t0;
    fi[b] = zinvi[b] * t0;
    // Both parts zero where the sum of their magnitudes is.
    V ar, ai;
    magnitude(ar, fr[b]);
    magnitude(ai, fi[b]);
    const M zero = (ar + ai) == 0.0;
    fr[b] = zero ? (tiny - V{}) : fr[b];
    fi[b] = zero ? V{} : fi[b];
    cr[b] = fr[b];
    ci[b] = fi[b];
    dr[b] = V{};
    di[b] = V{};
    closed[b] = V{};
    outr[b] = V{};
    outi[b] = V{};
  }
  double sign = -1.0;
  for (long k = 2; k <= max_terms; ++k, sign = -sign) {
    M conv[B];
    bool any = false;
    EACH_BATCH {
      const V t = (sign * 2.0) * ((nu[b] + static_cast<double>(k)) - 1.0);
      const V akr = zinvr[b] * t, aki = zinvi[b] * t;
      V ddr = akr + dr[b], ddi = aki + di[b];
      {
        V ar, ai;
        magnitude(ar, ddr);
        magnitude(ai, ddi);
        const M zero = (ar + ai) == 0.0;
        ddr = zero ? (tiny - V{}) : ddr;
        ddi = zero ? V{} : ddi;
      }
      {
        const V s = 1.0 / (ddr * ddr + ddi * ddi);
        dr[b] = ddr * s;
        di[b] = -ddi * s;
      }
      {
        const V s = 1.0 / (cr[b] * cr[b] + ci[b] * ci[b]);
        const V ir = cr[b] * s, ii = -ci[b] * s;
        V ccr = akr + ir, cci = aki + ii;
        V ar, ai;
        magnitude(ar, ccr);
        magnitude(ai, cci);
        const M zero = (ar + ai) == 0.0;
        cr[b] = zero ? (tiny - V{}) : ccr;
        ci[b] = zero ? V{} : cci;
      }
      const V delr = cr[b] * dr[b] - ci[b] * di[b], deli = cr[b] * di[b] + ci[b] * dr[b];
      const V nfr = fr[b] * delr - fi[b] * deli, nfi = fr[b] * deli + fi[b] * delr;
      fr[b] = nfr;
      fi[b] = nfi;
      // Converged in a lane not yet closed (adding 0 changes no decision).
      V er, ei;
      magnitude(er, delr - 1.0);
      magnitude(ei, deli);
      conv[b] = ((er + ei) + closed[b]) < eps;
      any |= simd::any(conv[b]);
    }
    if (any) {
      bool open = false;
      EACH_BATCH {
        outr[b] = conv[b] ? fr[b] - zinvr[b] * nd[b] : outr[b];
        outi[b] = conv[b] ? fi[b] - zinvi[b] * nd[b] : outi[b];
        closed[b] = conv[b] ? (closed_lane - V{}) : closed[b];
        open |= simd::any(closed[b] == 0.0);
      }
      if (!open) return;
    }
  }
  throw std::runtime_error("Mie: continued fraction for D_n did not converge");
}

// The same for B x W real arguments x: the same operations on the real parts
// (the imaginary parts are zeros and add nothing), so the same values, in
// half the work.
template <int W, int B>
RTSOLVE_INLINE void log_derivative_cf_real_lanes(const typename Lanes<W>::V* nd, const typename Lanes<W>::V* x,
                                                 typename Lanes<W>::V* out, long max_terms) {
  using V = typename Lanes<W>::V;
  using M = typename Lanes<W>::M;
  constexpr double tiny = 1e-300;
  constexpr double eps = 1e-15;
  V zinv[B], nu[B], f[B], c[B], d[B];
  V closed[B];
  EACH_BATCH {
    zinv[b] = x[b] * (1.0 / (x[b] * x[b]));
    nu[b] = nd[b] + 0.5;
    f[b] = (2.0 * nu[b]) * zinv[b];
    f[b] = f[b] == 0.0 ? (tiny - V{}) : f[b];
    c[b] = f[b];
    d[b] = V{};
    closed[b] = V{};
    out[b] = V{};
  }
  double sign = -1.0;
  for (long k = 2; k <= max_terms; ++k, sign = -sign) {
    M conv[B];
    bool any = false;
    EACH_BATCH {
      const V ak = ((sign * 2.0) * ((nu[b] + static_cast<double>(k)) - 1.0)) * zinv[b];
      V dd = ak + d[b];
      dd = dd == 0.0 ? (tiny - V{}) : dd;
      d[b] = dd * (1.0 / (dd * dd));
      V cc = ak + c[b] * (1.0 / (c[b] * c[b]));
      c[b] = cc == 0.0 ? (tiny - V{}) : cc;
      const V delta = c[b] * d[b];
      f[b] *= delta;
      V e;
      magnitude(e, delta - 1.0);
      conv[b] = (e + closed[b]) < eps;
      any |= simd::any(conv[b]);
    }
    if (any) {
      bool open = false;
      EACH_BATCH {
        out[b] = conv[b] ? f[b] - nd[b] * zinv[b] : out[b];
        closed[b] = conv[b] ? (closed_lane - V{}) : closed[b];
        open |= simd::any(closed[b] == 0.0);
      }
      if (!open) return;
    }
  }
  throw std::runtime_error("Mie: continued fraction for D_n did not converge");
}

// Step n -> n - 1 of the downward recurrences of one batch (D_n stored in
// row n first). `held`: a lane whose series is shorter than n keeps its start
// value.
template <bool held, class V>
RTSOLVE_INLINE void down_step(int n, const V& zinv_r, const V& zinv_i, const V& x, const V& nN, double* row,
                              V& cur_r, V& cur_i, V& cur_x) {
  const double dn = double(n);
  store_lanes(row, n, 0, cur_r);
  store_lanes(row, n, 1, cur_i);
  store_lanes(row, n, 2, cur_x);
  const V nzr = zinv_r * dn, nzi = zinv_i * dn;
  const V qr = cur_r + nzr, qi = cur_i + nzi;
  const V s = 1.0 / (qr * qr + qi * qi);
  const V ir = qr * s, ii = -qi * s;
  const V nx = dn / x;
  store_lanes(row, n, 3, nx);
  const V dx = nx - 1.0 / (cur_x + nx);
  if constexpr (held) {
    const auto on = (dn - V{}) <= nN;
    cur_r = on ? nzr - ir : cur_r;
    cur_i = on ? nzi - ii : cur_i;
    cur_x = on ? dx : cur_x;
  } else {
    cur_r = nzr - ir;
    cur_i = nzi - ii;
    cur_x = dx;
  }
}

// Where the upward part puts the coefficients of each term: nowhere (the
// efficiencies alone) ...
struct NoCoefficients {
  template <class V>
  RTSOLVE_INLINE void put(int, const V&, const V&, const V&, const V&) const {}
};

// ... or, as they are, into one sphere's Coefficients (one lane) ...
struct CoefficientSink {
  complex* a;
  complex* b;
  RTSOLVE_INLINE void put(int n, const double& ar, const double& ai, const double& br, const double& bi) const {
    a[n - 1] = complex(ar, ai);
    b[n - 1] = complex(br, bi);
  }
};

// ... or, scaled as scale_coefficients() scales them (the same product per
// lane), into each lane's arrays of ScaledCoefficients (with Again into the
// copies as well). A lane's real and imaginary parts are stored together:
// interleaving two vectors within their 128-bit pairs of lanes (one
// instruction) gives lanes 0, 2, ... from the first result and 1, 3, ...
// from the second, 16 bytes each, which go to memory as they are.
template <int W, bool Again>
struct ScaledStore {
  static constexpr int copies = Again ? 2 : 1;
  double* a[copies][W];
  double* b[copies][W];
  const double* f;  // c_n, index n - 1
  template <class V>
  RTSOLVE_INLINE void put(int n, const V& ar, const V& ai, const V& br, const V& bi) const {
    const double c = f[n - 1];
    const std::size_t at = 2 * (static_cast<std::size_t>(n) - 1);
    pairs(a, at, c * ar, c * ai);
    pairs(b, at, c * br, c * bi);
  }
  // 16 bytes of a double's alignment, of the alias set of double (a store
  // through it leaves the pointers in memory valid for the compiler).
  typedef double Pair __attribute__((vector_size(16), aligned(8)));
  template <class V>
  RTSOLVE_INLINE static void pairs(double* const (&to)[copies][W], std::size_t at, const V& re, const V& im) {
    V e, o;
    if constexpr (W == 2) {
      e = __builtin_shufflevector(re, im, 0, 2);
      o = __builtin_shufflevector(re, im, 1, 3);
    } else if constexpr (W == 4) {
      e = __builtin_shufflevector(re, im, 0, 4, 2, 6);
      o = __builtin_shufflevector(re, im, 1, 5, 3, 7);
    } else {
      static_assert(W == 8);
      e = __builtin_shufflevector(re, im, 0, 8, 2, 10, 4, 12, 6, 14);
      o = __builtin_shufflevector(re, im, 1, 9, 3, 11, 5, 13, 7, 15);
    }
    for (int c = 0; c < copies; ++c) {
      put_pair(to[c][0] + at, __builtin_shufflevector(e, e, 0, 1));
      put_pair(to[c][1] + at, __builtin_shufflevector(o, o, 0, 1));
      if constexpr (W >= 4) {
        put_pair(to[c][2] + at, __builtin_shufflevector(e, e, 2, 3));
        put_pair(to[c][3] + at, __builtin_shufflevector(o, o, 2, 3));
      }
      if constexpr (W == 8) {
        put_pair(to[c][4] + at, __builtin_shufflevector(e, e, 4, 5));
        put_pair(to[c][5] + at, __builtin_shufflevector(o, o, 4, 5));
        put_pair(to[c][6] + at, __builtin_shufflevector(e, e, 6, 7));
        put_pair(to[c][7] + at, __builtin_shufflevector(o, o, 6, 7));
      }
    }
  }
  RTSOLVE_INLINE static void put_pair(double* p, const Pair& v) { *reinterpret_cast<Pair*>(p) = v; }
};

// The upward part of one batch: psi_{n-1}, psi_{n-2}, chi likewise, the
// coefficients of the last term and the sums.
template <class V>
struct UpState {
  V x{}, nN{};
  const double* row = nullptr;  // D_n(mx), D_n(x), n / x of the batch
  V psi_nm2{}, chi_nm2{}, psi_nm1{}, chi_nm1{};
  V sext{}, ssca{}, sg{};
  V par{}, pai{}, pbr{}, pbi{};  // a_{n-1}, b_{n-1} (conjugated)
};

// Term n of the upward part. `held`: some lane's series ends before n, and
// such a lane keeps its sums (a select); below the shortest series of the
// batch no select is needed.
// The weights of the asymmetry sum as plain pointers, which the loops keep in
// registers.
struct WeightRows {
  const double* f;
  const double* h;
};

template <bool held, class V, class Sink>
RTSOLVE_INLINE void up_step(int n, RefractiveIndex m, double minv_r, double minv_i, double xmin, double xmax,
                            WeightRows weights, UpState<V>& st, const Sink& sink) {
  const double dn = double(n);
  const V vn = (dn - V{});
  // Riccati-Bessel functions
  const V f = (2.0 * dn - 1.0) / st.x;
  V nx, dx, d_r, d_i;
  load_lanes(nx, st.row, n, 3);
  load_lanes(dx, st.row, n, 2);
  load_lanes(d_r, st.row, n, 0);
  load_lanes(d_i, st.row, n, 1);
  // psi_n upward while n <= x, from the ratio above (each lane by its own x).
  V psi;
  if (dn <= xmin) {
    psi = f * st.psi_nm1 - st.psi_nm2;
  } else if (dn > xmax) {
    psi = st.psi_nm1 / (dx + nx);
  } else {
    const V ratio = st.psi_nm1 / (dx + nx);
    psi = vn <= st.x ? f * st.psi_nm1 - st.psi_nm2 : ratio;
  }
  const V chi = f * st.chi_nm1 - st.chi_nm2;
  // a_n, b_n (Bohren & Huffman eq. 4.88)
  const V xir = psi, xii = -chi;
  const V xnr = st.psi_nm1, xni = -st.chi_nm1;  // xi_{n-1}
  const V dar = (d_r * minv_r - d_i * minv_i) + nx, dai = d_r * minv_i + d_i * minv_r;
  const V dbr = (d_r * m.re - d_i * m.im) + nx, dbi = d_r * m.im + d_i * m.re;
  V anr, ani, bnr, bni;
  {
    const V pr = dar * psi - st.psi_nm1, pi = dai * psi;
    const V qr = (dar * xir - dai * xii) - xnr, qi = (dar * xii + dai * xir) - xni;
    const V s = 1.0 / (qr * qr + qi * qi);
    anr = (pr * qr + pi * qi) * s;
    ani = -((pi * qr - pr * qi) * s);
  }
  {
    const V pr = dbr * psi - st.psi_nm1, pi = dbi * psi;
    const V qr = (dbr * xir - dbi * xii) - xnr, qi = (dbr * xii + dbi * xir) - xni;
    const V s = 1.0 / (qr * qr + qi * qi);
    bnr = (pr * qr + pi * qi) * s;
    bni = -((pi * qr - pr * qi) * s);
  }
  // A lane past its series stores values that are never read (its arrays
  // reach to the batch's longest series).
  sink.put(n, anr, ani, bnr, bni);
  // The sums of efficiencies(): term n of the extinction and scattering
  // sums; of the asymmetry sum the f-term of n - 1 and the h-term coupling
  // n - 1 and n, in the order of the one-sphere loop.
  const double fn = 2.0 * dn + 1.0;
  const V ext = st.sext + fn * (anr + bnr);
  const V sca = st.ssca + fn * ((anr * anr + ani * ani) + (bnr * bnr + bni * bni));
  if constexpr (held) {
    const auto on = vn <= st.nN;
    st.sext = on ? ext : st.sext;
    st.ssca = on ? sca : st.ssca;
    if (n >= 2) {
      const auto prev_on = (dn - 1.0 - V{}) <= st.nN;
      st.sg = prev_on ? st.sg + weights.f[n - 2] * (st.par * st.pbr + st.pai * st.pbi) : st.sg;
      st.sg = on ? st.sg + weights.h[n - 2] * (((st.par * anr + st.pai * ani) + st.pbr * bnr) + st.pbi * bni)
                 : st.sg;
    }
  } else {
    st.sext = ext;
    st.ssca = sca;
    if (n >= 2) {
      st.sg = st.sg + weights.f[n - 2] * (st.par * st.pbr + st.pai * st.pbi);
      st.sg = st.sg + weights.h[n - 2] * (((st.par * anr + st.pai * ani) + st.pbr * bnr) + st.pbi * bni);
    }
  }
  st.par = anr;
  st.pai = ani;
  st.pbr = bnr;
  st.pbi = bni;
  st.psi_nm2 = st.psi_nm1;
  st.chi_nm2 = st.chi_nm1;
  st.psi_nm1 = psi;
  st.chi_nm1 = chi;
}

// The efficiencies of B x W spheres (xs[0 .. B W - 1] > 0) of index m, and
// the coefficients of batch b into sinks[b]; `store` holds the rows of the
// downward recurrences (reused from call to call).
template <int W, int B, class Sink>
RTSOLVE_INLINE void efficiencies_lanes(const double* xs, RefractiveIndex m, Efficiencies* out,
                                       const AsymmetryWeights& weights, const Sink* sinks,
                                       std::vector<double>& store) {
  using V = typename Lanes<W>::V;
  using M = typename Lanes<W>::M;
  V x[B]{}, nN[B]{}, mx_r[B]{}, mx_i[B]{};
  int Nmax = 0, Nmin = 1 << 30;
  const double xmin = *std::min_element(xs, xs + B * W), xmax = *std::max_element(xs, xs + B * W);
  long max_terms = 0, max_terms_real = 0;
  for (int b = 0; b < B; ++b) {
    for (int i = 0; i < W; ++i) {
      const double xi = xs[b * W + i];
      const int N = term_count(xi);
      simd::set(x[b], i, xi);
      simd::set(nN[b], i, N);
      Nmax = std::max(Nmax, N);
      Nmin = std::min(Nmin, N);
      // z = m x (the convention of Bohren & Huffman, m = n + i k)
      const double zr = m.re * xi, zi = m.im * xi;
      max_terms = std::max(max_terms, 100000 + 4 * static_cast<long>(std::abs(complex(zr, zi))));
      max_terms_real = std::max(max_terms_real, 100000 + 4 * static_cast<long>(std::abs(xi)));
    }
    // z = m x of every lane (the same product as lane by lane)
    mx_r[b] = m.re * x[b];
    mx_i[b] = m.im * x[b];
  }
  // Start values at each lane's own N.
  V cur_r[B], cur_i[B], cur_x[B];
  log_derivative_cf_lanes<W, B>(nN, mx_r, mx_i, cur_r, cur_i, max_terms);
  log_derivative_cf_real_lanes<W, B>(nN, x, cur_x, max_terms_real);
  // 1 / m and 1 / z
  const double ms = 1.0 / (m.re * m.re + m.im * m.im);
  const double minv_r = m.re * ms, minv_i = -m.im * ms;
  V zinv_r[B], zinv_i[B];
  EACH_BATCH {
    const V zs = 1.0 / (mx_r[b] * mx_r[b] + mx_i[b] * mx_i[b]);
    zinv_r[b] = mx_r[b] * zs;
    zinv_i[b] = -mx_i[b] * zs;
  }

  // D_n(mx), D_n(x) and n / x of every lane, row n.
  const std::size_t rows = static_cast<std::size_t>(Nmax) + 1;
  if (store.size() < 4 * W * B * rows) store.resize(4 * W * B * rows);
  double* const base = store.data();
  // Downward: a lane starts at its own N (before, it holds its start value);
  // below the shortest series every lane steps.
  int n = Nmax;
  for (; n > Nmin; --n) {
    EACH_BATCH down_step<true>(n, zinv_r[b], zinv_i[b], x[b], nN[b], base + 4 * W * rows * b, cur_r[b], cur_i[b], cur_x[b]);
  }
  for (; n >= 1; --n) {
    EACH_BATCH down_step<false>(n, zinv_r[b], zinv_i[b], x[b], nN[b], base + 4 * W * rows * b, cur_r[b], cur_i[b], cur_x[b]);
  }

  // Upward: psi_n, chi_n, a_n, b_n and the sums, batch by batch (their
  // chains are short; the divisions of a step do not wait for each other).
  for (int b = 0; b < B; ++b) {
    UpState<V> st;
    st.x = x[b];
    st.nN = nN[b];
    st.row = base + 4 * W * rows * b;
    for (int i = 0; i < W; ++i) {
      const double xi = simd::get(st.x, i);
      simd::set(st.psi_nm2, i, std::cos(xi));
      simd::set(st.chi_nm2, i, -std::sin(xi));
      simd::set(st.psi_nm1, i, std::sin(xi));
      simd::set(st.chi_nm1, i, std::cos(xi));
    }
    int nmin_b = Nmax, nmax_b = 0;
    for (int i = 0; i < W; ++i) {
      nmin_b = std::min(nmin_b, static_cast<int>(simd::get(st.nN, i)));
      nmax_b = std::max(nmax_b, static_cast<int>(simd::get(st.nN, i)));
    }
    // Every lane's series runs to nmin_b at least: no lane to hold there.
    int k = 1;
    const Sink sink = sinks[b];
    const WeightRows rows_w{weights.f.data(), weights.h.data()};
    for (; k <= nmin_b; ++k) up_step<false>(k, m, minv_r, minv_i, xmin, xmax, rows_w, st, sink);
    for (; k <= nmax_b; ++k) up_step<true>(k, m, minv_r, minv_i, xmin, xmax, rows_w, st, sink);
    {
      const M last_on = (double(nmax_b) - V{}) <= st.nN;
      st.sg = last_on ? st.sg + weights.f[nmax_b - 1] * (st.par * st.pbr + st.pai * st.pbi) : st.sg;
    }
    for (int i = 0; i < W; ++i) {
      Efficiencies& e = out[b * W + i];
      const double xi = simd::get(st.x, i), ssca = simd::get(st.ssca, i);
      const double x2 = xi * xi;
      e.qext = 2.0 / x2 * simd::get(st.sext, i);
      e.qsca = 2.0 / x2 * ssca;
      e.qabs = e.qext - e.qsca;
      e.qback = 0.0;  // not summed (see efficiencies_batch)
      e.g = ssca > 0.0 ? 2.0 * simd::get(st.sg, i) / ssca : 0.0;
    }
  }
}

// In batches of B x W spheres of neighbouring x (a last, partial batch
// repeats its last sphere in the spare lanes).
template <int W, int B>
RTSOLVE_INLINE void efficiencies_batch_w(std::span<const double> x, RefractiveIndex m,
                                         std::span<Efficiencies> out) {
  thread_local AsymmetryWeights weights;
  thread_local std::vector<double> store;
  // term_count grows with x: the largest x has the longest series.
  weights.reach(x.empty() ? 0 : term_count(*std::max_element(x.begin(), x.end())));
  const std::size_t n = x.size();
  constexpr std::size_t L = W * B;
  const NoCoefficients none[B]{};
  for (std::size_t i = 0; i < n; i += L) {
    if (i + L <= n) {
      efficiencies_lanes<W, B>(&x[i], m, &out[i], weights, none, store);
    } else {
      double xs[L];
      Efficiencies e[L];
      for (std::size_t j = 0; j < L; ++j) xs[j] = x[std::min(i + j, n - 1)];
      efficiencies_lanes<W, B>(xs, m, e, weights, none, store);
      for (std::size_t j = 0; i + j < n; ++j) out[i + j] = e[j];
    }
  }
}

// The same with each sphere's scaled coefficients (a last, partial batch
// stores those of its spare lanes in scratch arrays).
template <int W, int B, bool Again>
RTSOLVE_INLINE void coefficients_batch_w(std::span<const double> x, RefractiveIndex m,
                                         std::span<Efficiencies> eff, std::span<ScaledCoefficients> scaled) {
  thread_local AsymmetryWeights weights;
  weights.reach(x.empty() ? 0 : term_count(*std::max_element(x.begin(), x.end())));
  thread_local ScaledCoefficients spare;
  thread_local std::vector<double> store;
  const std::size_t n = x.size();
  constexpr std::size_t L = W * B;
  for (std::size_t i = 0; i < n; i += L) {
    double xs[L];
    ScaledCoefficients* to[L];
    for (std::size_t j = 0; j < L; ++j) {
      xs[j] = x[std::min(i + j, n - 1)];
      to[j] = i + j < n ? &scaled[i + j] : &spare;
    }
    // Every lane's arrays reach to the longest series of its batch (all
    // resized before any is taken: the scratch arrays serve several lanes).
    for (int b = 0; b < B; ++b) {
      int nmax = 0;
      for (int l = 0; l < W; ++l) nmax = std::max(nmax, term_count(xs[b * W + l]));
      const std::size_t size = 2 * static_cast<std::size_t>(nmax);
      for (int l = 0; l < W; ++l) {
        ScaledCoefficients& s = *to[b * W + l];
        s.terms = term_count(xs[b * W + l]);
        if (s.a.size() < size) s.a.resize(size);
        if (s.b.size() < size) s.b.resize(size);
        if constexpr (Again) {
          if (s.a_again.size() < size) s.a_again.resize(size);
          if (s.b_again.size() < size) s.b_again.resize(size);
        } else {
          s.a_again.clear();
          s.b_again.clear();
        }
      }
    }
    ScaledStore<W, Again> sinks[B];
    for (int b = 0; b < B; ++b) {
      for (int l = 0; l < W; ++l) {
        ScaledCoefficients& s = *to[b * W + l];
        sinks[b].a[0][l] = s.a.data();
        sinks[b].b[0][l] = s.b.data();
        if constexpr (Again) {
          sinks[b].a[1][l] = s.a_again.data();
          sinks[b].b[1][l] = s.b_again.data();
        }
      }
      sinks[b].f = weights.f.data();
    }
    Efficiencies e[L];
    efficiencies_lanes<W, B>(xs, m, e, weights, sinks, store);
    for (std::size_t j = 0; j < L && i + j < n; ++j) eff[i + j] = e[j];
  }
}

}  // namespace

// One sphere: the one-lane instance of the routines above.

complex detail::log_derivative_cf(int n, complex z) {
  // Convergence takes about |z| - n terms when |z| > n, a few dozen otherwise.
  const long max_terms = 100000 + 4 * static_cast<long>(std::abs(z));
  const double nd = n, zr = z.real(), zi = z.imag();
  double re, im;
  log_derivative_cf_lanes<1, 1>(&nd, &zr, &zi, &re, &im, max_terms);
  return {re, im};
}

void coefficients(double x, RefractiveIndex m, Coefficients& c, CoefficientWork& work) {
  assert(x > 0.0 && m.re > 0.0 && m.im >= 0.0);
  thread_local AsymmetryWeights weights;
  const int N = term_count(x);
  weights.reach(N);
  c.a.resize(N);
  c.b.resize(N);
  const CoefficientSink sink{c.a.data(), c.b.data()};
  Efficiencies sums;  // efficiencies() gives them with the back-scattering term
  efficiencies_lanes<1, 1>(&x, m, &sums, weights, &sink, work.rows);
}

namespace {

// Each unit's instance (the scalar entry is the portable one).
using EfficienciesFn = void (*)(std::span<const double>, RefractiveIndex, std::span<Efficiencies>);
using CoefficientsFn = void (*)(std::span<const double>, RefractiveIndex, bool, std::span<Efficiencies>,
                                std::span<ScaledCoefficients>);

template <int W>
RTSOLVE_INLINE void coefficients_batch_of(std::span<const double> x, RefractiveIndex m, bool again,
                                          std::span<Efficiencies> eff, std::span<ScaledCoefficients> scaled) {
  if (again) return coefficients_batch_w<W, batches, true>(x, m, eff, scaled);
  coefficients_batch_w<W, batches, false>(x, m, eff, scaled);
}

RTSOLVE_TARGET_AVX512 void efficiencies_batch_avx512(std::span<const double> x, RefractiveIndex m,
                                                     std::span<Efficiencies> out) {
  efficiencies_batch_w<8, batches>(x, m, out);
}
RTSOLVE_TARGET_AVX2 void efficiencies_batch_avx2(std::span<const double> x, RefractiveIndex m,
                                                 std::span<Efficiencies> out) {
  efficiencies_batch_w<4, batches>(x, m, out);
}
void efficiencies_batch_portable(std::span<const double> x, RefractiveIndex m, std::span<Efficiencies> out) {
  efficiencies_batch_w<2, batches>(x, m, out);
}
constexpr simd::PerUnit<EfficienciesFn> efficiencies_units{
    efficiencies_batch_portable, efficiencies_batch_portable, efficiencies_batch_avx2, efficiencies_batch_avx512};

RTSOLVE_TARGET_AVX512 void coefficients_batch_avx512(std::span<const double> x, RefractiveIndex m, bool again,
                                                     std::span<Efficiencies> eff,
                                                     std::span<ScaledCoefficients> scaled) {
  coefficients_batch_of<8>(x, m, again, eff, scaled);
}
RTSOLVE_TARGET_AVX2 void coefficients_batch_avx2(std::span<const double> x, RefractiveIndex m, bool again,
                                                 std::span<Efficiencies> eff, std::span<ScaledCoefficients> scaled) {
  coefficients_batch_of<4>(x, m, again, eff, scaled);
}
void coefficients_batch_portable(std::span<const double> x, RefractiveIndex m, bool again,
                                 std::span<Efficiencies> eff, std::span<ScaledCoefficients> scaled) {
  coefficients_batch_of<2>(x, m, again, eff, scaled);
}
constexpr simd::PerUnit<CoefficientsFn> coefficients_units{
    coefficients_batch_portable, coefficients_batch_portable, coefficients_batch_avx2, coefficients_batch_avx512};

}  // namespace

int batch_lanes() { return simd::lanes_of(simd::best_unit()); }

void efficiencies_batch(std::span<const double> x, RefractiveIndex m, std::span<Efficiencies> out,
                        int lanes) {
  assert(out.size() == x.size() && m.re > 0.0 && m.im >= 0.0);
  assert(std::all_of(x.begin(), x.end(), [](double v) { return v > 0.0; }));
  efficiencies_units[simd::unit_for_lanes(lanes)](x, m, out);
}

int batch_spheres() { return batch_lanes() * batches; }

void coefficients_batch(std::span<const double> x, RefractiveIndex m, bool again,
                        std::span<Efficiencies> eff, std::span<ScaledCoefficients> scaled,
                        int lanes) {
  assert(eff.size() == x.size() && scaled.size() == x.size() && m.re > 0.0 && m.im >= 0.0);
  assert(std::all_of(x.begin(), x.end(), [](double v) { return v > 0.0; }));
  coefficients_units[simd::unit_for_lanes(lanes)](x, m, again, eff, scaled);
}

void amplitudes(const Coefficients& c, std::span<const double> mu, std::span<complex> s1,
                std::span<complex> s2) {
  assert(s1.size() == mu.size() && s2.size() == mu.size());
  const int N = c.terms();
  for (std::size_t j = 0; j < mu.size(); ++j) {
    const double u = mu[j];
    double pi_nm1 = 0.0, pi_n = 1.0;  // pi_0, pi_1
    complex t1 = 0.0, t2 = 0.0;
    for (int n = 1; n <= N; ++n) {
      const double tau_n = n * u * pi_n - (n + 1.0) * pi_nm1;
      const double f = (2.0 * n + 1.0) / (double(n) * (n + 1.0));
      const complex an = c.a[n - 1], bn = c.b[n - 1];
      t1 += f * (an * pi_n + bn * tau_n);
      t2 += f * (an * tau_n + bn * pi_n);
      const double pi_np1 = ((2.0 * n + 1.0) * u * pi_n - (n + 1.0) * pi_nm1) / n;
      pi_nm1 = pi_n;
      pi_n = pi_np1;
    }
    s1[j] = t1;
    s2[j] = t2;
  }
}

namespace {
SphereResult finish(double x, const Coefficients& c, std::span<const double> mu) {
  SphereResult r;
  r.terms = c.terms();
  r.eff = efficiencies(x, c);
  r.s1.resize(mu.size());
  r.s2.resize(mu.size());
  amplitudes(c, mu, r.s1, r.s2);
  return r;
}
}  // namespace

SphereResult sphere(double x, RefractiveIndex m, std::span<const double> mu) {
  Coefficients c;
  CoefficientWork w;
  coefficients(x, m, c, w);
  return finish(x, c, mu);
}

SphereResult sphere_perfect_conductor(double x, std::span<const double> mu) {
  Coefficients c;
  coefficients_perfect_conductor(x, c);
  return finish(x, c, mu);
}

}  // namespace rtsolve::mie
