#include "rtsolve/mie/lognormal.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>

#include "rtsolve/simd.hpp"
#include "rtsolve/mie/gauss.hpp"

namespace rtsolve::mie {

namespace {

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

constexpr double pi = std::numbers::pi;
// A mode's area-weighted distribution below this fraction of its peak adds
// nothing at the accuracy of the results; sqrt(2 ln(1/1e-14)) = 8.03 widths.
constexpr double tail_widths = 8.03;

void validate(std::span<const LognormalMode> modes, double wavelength_um) {
  if (!(wavelength_um > 0.0)) throw std::invalid_argument("wavelength must be positive");
  if (modes.empty()) throw std::invalid_argument("no size mode");
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const LognormalMode& m = modes[i];
    const std::string which = "mode " + std::to_string(i + 1) + ": ";
    if (!(m.sigma > 1.0)) throw std::invalid_argument(which + "sigma must exceed 1");
    if (!(m.rmean_um > 0.0)) throw std::invalid_argument(which + "median radius must be positive");
    if (!(m.nc >= 0.0)) throw std::invalid_argument(which + "number concentration is negative");
    if (!(m.rmin_um > 0.0) || !(m.rmax_um > m.rmin_um))
      throw std::invalid_argument(which + "radius range must be positive and increasing");
    if (!(m.m.re > 0.0)) throw std::invalid_argument(which + "real index must be positive");
    if (!(m.m.im >= 0.0)) throw std::invalid_argument(which + "imaginary index is negative");
  }
}

// Number density per unit ln r of one mode at u = ln r; the mode's constants
// taken once for all nodes.
struct DensityPerLnr {
  double s, log_rmean, scale;
  explicit DensityPerLnr(const LognormalMode& m)
      : s(std::log(m.sigma)), log_rmean(std::log(m.rmean_um)), scale(m.nc / (std::sqrt(2.0 * pi) * s)) {}
  double operator()(double u) const {
    const double t = (u - log_rmean) / s;
    return scale * std::exp(-0.5 * t * t);
  }
};

// The u interval where a mode contributes: its radius range, cut to the tails
// of its area-weighted distribution (a lognormal of centre ln rmean + 2 s^2).
std::pair<double, double> active_interval(const LognormalMode& m) {
  const double s = std::log(m.sigma);
  const double centre = std::log(m.rmean_um) + 2.0 * s * s;
  return {std::max(std::log(m.rmin_um), centre - tail_widths * s),
          std::min(std::log(m.rmax_um), centre + tail_widths * s)};
}

// Node spacing in u at size parameter x (see the header).
double node_spacing(double x, RefractiveIndex m, const MieSettings& st) {
  constexpr double h_smooth = 0.02;
  const double dn = std::max(std::abs(m.re - 1.0), 0.1);
  // Four nodes per period of the interference structure.
  double h_interference = pi / (4.0 * dn * x);
  // The narrowest resonances: full width 2 k / n in u once absorption limits
  // them; low orders at small x are broader (width about 1/x^2 in u).
  const double width = 2.0 * std::max(m.im, st.k_floor) / m.re;
  double h_ripple = std::max(0.25 * width, 0.25 / (x * x));
  // A ray crossing the sphere is attenuated by exp(-4 k x): beyond exp(-24)
  // neither the interference of transmitted light nor internal resonances remain.
  if (4.0 * m.im * x > 24.0) h_interference = h_ripple = h_smooth;
  return std::min({h_smooth, h_interference, h_ripple}) / st.resolution;
}

}  // namespace

RadiusGrid radius_grid(std::span<const LognormalMode> modes, double wavelength_um,
                       const MieSettings& st) {
  // Breakpoints: every end of every mode's active interval.
  std::vector<std::pair<double, double>> spans;
  std::vector<double> cuts;
  for (const LognormalMode& m : modes) {
    const auto [a, b] = active_interval(m);
    if (b <= a || m.nc == 0.0) continue;
    spans.emplace_back(a, b);
    cuts.push_back(a);
    cuts.push_back(b);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  const GaussRule rule = gauss_legendre(st.panel_nodes);
  const double k = 2.0 * pi / wavelength_um;
  const RefractiveIndex m = modes.front().m;
  RadiusGrid g;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const double lo = cuts[c], hi = cuts[c + 1];
    const double mid = 0.5 * (lo + hi);
    const bool covered = std::any_of(spans.begin(), spans.end(), [&](const auto& s) {
      return s.first <= mid && mid <= s.second;
    });
    if (!covered) continue;
    double u = lo;
    while (u < hi) {
      // Panel width from the spacing at its right end, where x is largest.
      double w = st.panel_nodes * node_spacing(k * std::exp(u), m, st);
      w = st.panel_nodes * node_spacing(k * std::exp(std::min(u + w, hi)), m, st);
      double end = u + w;
      // Avoid a sliver of a last panel.
      if (end > hi - 0.25 * w) end = hi;
      const double half = 0.5 * (end - u), centre = 0.5 * (end + u);
      for (int i = 0; i < st.panel_nodes; ++i) {
        g.r_um.push_back(std::exp(centre + half * rule.x[i]));
        g.w.push_back(half * rule.w[i]);
      }
      u = end;
    }
  }
  return g;
}

namespace {

// pi_n(mu_j) and tau_n(mu_j) for n = 1..nmax at J cosines mu_j >= 0, in blocks
// of angle_block cosines: block b holds, for n = 1, 2, ..., the block's values
// of pi_n and then those of tau_n (a cache line each), so that the sum over
// one block reads its part of the table front to back. The last block is
// padded with mu = 0.
constexpr int angle_block = 8;
constexpr std::align_val_t cache_line{64};

// Storage on cache-line boundaries: each block of a series is one line.
template <class T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), cache_line)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, cache_line); }
  friend bool operator==(const CacheLineAllocator&, const CacheLineAllocator&) { return true; }
};

struct AngleTable {
  int J = 0;       // cosines asked for
  int blocks = 0;  // J rounded up to whole blocks
  int nmax = 0;
  // [blocks][nmax][pi_n, tau_n][angle_block], one flat array.
  std::vector<double, CacheLineAllocator<double>> values;
  // Room for one value per table column (the padded cosines included).
  std::size_t padded() const { return static_cast<std::size_t>(blocks) * angle_block; }
  // pi_1 of the cosines j0.. (tau_1 at + angle_block, pi_2 at + 2 angle_block, ...).
  const double* series(int j0) const {
    return values.data() + (2 * static_cast<std::size_t>(j0 / angle_block) * nmax * angle_block +
                            static_cast<std::size_t>(j0 % angle_block));
  }
};

AngleTable angle_table(std::span<const double> mu, int nmax) {
  AngleTable t;
  t.J = static_cast<int>(mu.size());
  t.blocks = (t.J + angle_block - 1) / angle_block;
  t.nmax = nmax;
  t.values.resize(2 * static_cast<std::size_t>(t.blocks) * nmax * angle_block);
  // The upward recurrence of each cosine, the block's cosines side by side
  // (a loop of fixed length the compiler vectorizes).
  for (int b = 0; b < t.blocks; ++b) {
    double u[angle_block], p0[angle_block], p1[angle_block];
    for (int l = 0; l < angle_block; ++l) {
      const std::size_t j = static_cast<std::size_t>(b) * angle_block + l;
      u[l] = j < mu.size() ? mu[j] : 0.0;
      p0[l] = 0.0;  // pi_0
      p1[l] = 1.0;  // pi_1
    }
    double* r = &t.values[2 * static_cast<std::size_t>(b) * nmax * angle_block];
    for (int n = 1; n <= nmax; ++n, r += 2 * angle_block) {
      for (int l = 0; l < angle_block; ++l) {
        r[l] = p1[l];
        r[angle_block + l] = n * u[l] * p1[l] - (n + 1.0) * p0[l];
        const double p2 = ((2.0 * n + 1.0) * u[l] * p1[l] - (n + 1.0) * p0[l]) / n;
        p0[l] = p1[l];
        p1[l] = p2;
      }
    }
  }
  return t;
}

// W values at once (rtsolve/simd.hpp): a plain double, or a vector of the
// compiler's vector extension, whose operations act lane by lane with the
// rounding of the scalar operation.
template <int W>
using Lanes = simd::Lanes<W>;
constexpr int portable_lanes = simd::lanes_of(simd::Unit::portable);

// sum[j] += w x[j] for j < n, L at a time (GCC at -O2 leaves a loop of
// unknown length scalar); every L gives the same values.
template <int L>
RTSOLVE_INLINE void add_scaled_lanes(double* __restrict sum, const double* __restrict x, double w,
                                     std::size_t n) {
  using V = typename Lanes<L>::V;
  std::size_t j = 0;
  for (; j + L <= n; j += L) {
    V acc, v;
    std::memcpy(&acc, sum + j, sizeof(V));
    std::memcpy(&v, x + j, sizeof(V));
    acc += w * v;
    std::memcpy(sum + j, &acc, sizeof(V));
  }
  for (; j < n; ++j) sum[j] += w * x[j];
}
void add_scaled_portable(double* __restrict sum, const double* __restrict x, double w, std::size_t n) {
  add_scaled_lanes<portable_lanes>(sum, x, w, n);
}

// Intensity |S1|^2 + |S2|^2 of one sphere at +mu_j (plus) and -mu_j (minus).
// With pi_n(-mu) = (-1)^(n-1) pi_n(mu) and tau_n(-mu) = (-1)^n tau_n(mu) the
// amplitudes split into parts even and odd in mu:
//   S1(+-mu) = U +- V,  S2(+-mu) = W +- X,
//   U = sum_odd ca pi + sum_even cb tau,  V = sum_even ca pi + sum_odd cb tau,
//   W = sum_odd cb pi + sum_even ca tau,  X = sum_even cb pi + sum_odd ca tau,
// with ca = (2n+1)/(n(n+1)) a_n and cb likewise; one pass gives both
// hemispheres. Terms are taken in pairs (n odd, n + 1 even).
//
// Most of the time of a size integral is spent here, 8 multiplications and 8
// additions per term and cosine. W cosines from j0 on are summed at once, the
// eight accumulators (W lanes each) held in registers for the whole series;
// each lane is the scalar sum of its cosine, in the same order with the same
// operations (no fused multiply-add) whatever W, so the results are the same
// to the bit on every machine. plus and minus take W values from j0 on.
//
// Every coefficient multiplies two table values. With Again, the second
// product reads it from the copy (c.a_again, c.b_again), so that the compiler,
// which would otherwise load it once into a register, makes each product a
// multiplication by a broadcast memory operand: with AVX-512 on AMD Zen 4 the
// sum then takes about 0.75 ticks of the time-stamp counter per term and
// cosine, against 1.05 with the coefficient broadcast into a register (a
// broadcast of 512 bits takes a slot of the vector unit there) and 0.9 with
// AVX2, which has no such operand.
template <int W, bool Again = false>
RTSOLVE_INLINE void sum_lanes(const ScaledCoefficients& c, int N, const AngleTable& t, int j0,
                              double* plus, double* minus) {
  using V = typename Lanes<W>::V;
  constexpr std::size_t step = 2 * angle_block;  // from pi_n to pi_(n+1)
  const double* __restrict ca = c.a.data();
  const double* __restrict cb = c.b.data();
  const double* __restrict ca2 = Again ? c.a_again.data() : ca;
  const double* __restrict cb2 = Again ? c.b_again.data() : cb;
  const double* __restrict series = t.series(j0);
  V ur = {}, ui = {}, vr = {}, vi = {}, wr = {}, wi = {}, xr = {}, xi = {};
  V p1, t1, p2, t2;
  int n = 1;
  for (; n + 1 <= N; n += 2) {
    const double* r = series + static_cast<std::size_t>(n - 1) * step;
    const double a1r = ca[2 * n - 2], a1i = ca[2 * n - 1], b1r = cb[2 * n - 2], b1i = cb[2 * n - 1];
    const double a2r = ca[2 * n], a2i = ca[2 * n + 1], b2r = cb[2 * n], b2i = cb[2 * n + 1];
    std::memcpy(&p1, r, sizeof(V));
    std::memcpy(&t1, r + angle_block, sizeof(V));
    std::memcpy(&p2, r + step, sizeof(V));
    std::memcpy(&t2, r + step + angle_block, sizeof(V));
    // In pairs that share their two coefficients: with 16 vector registers
    // (AVX2) the 8 accumulators, the 4 table values, 2 coefficients and 2
    // products fit.
    ur += a1r * p1 + b2r * t2;
    xr += ca2[2 * n - 2] * t1 + cb2[2 * n] * p2;      // a1r, b2r
    ui += a1i * p1 + b2i * t2;
    xi += ca2[2 * n - 1] * t1 + cb2[2 * n + 1] * p2;  // a1i, b2i
    vr += b1r * t1 + a2r * p2;
    wr += cb2[2 * n - 2] * p1 + ca2[2 * n] * t2;      // b1r, a2r
    vi += b1i * t1 + a2i * p2;
    wi += cb2[2 * n - 1] * p1 + ca2[2 * n + 1] * t2;  // b1i, a2i
  }
  if (n == N) {  // a last odd term
    const double* r = series + static_cast<std::size_t>(n - 1) * step;
    const double a1r = ca[2 * n - 2], a1i = ca[2 * n - 1], b1r = cb[2 * n - 2], b1i = cb[2 * n - 1];
    std::memcpy(&p1, r, sizeof(V));
    std::memcpy(&t1, r + angle_block, sizeof(V));
    ur += a1r * p1;
    ui += a1i * p1;
    vr += b1r * t1;
    vi += b1i * t1;
    wr += cb2[2 * n - 2] * p1;
    wi += cb2[2 * n - 1] * p1;
    xr += ca2[2 * n - 2] * t1;
    xi += ca2[2 * n - 1] * t1;
  }
  const V s1pr = ur + vr, s1pi = ui + vi, s2pr = wr + xr, s2pi = wi + xi;
  const V s1mr = ur - vr, s1mi = ui - vi, s2mr = wr - xr, s2mi = wi - xi;
  const V ip = s1pr * s1pr + s1pi * s1pi + s2pr * s2pr + s2pi * s2pi;
  const V im = s1mr * s1mr + s1mi * s1mi + s2mr * s2mr + s2mi * s2mi;
  std::memcpy(plus + j0, &ip, sizeof(V));
  std::memcpy(minus + j0, &im, sizeof(V));
}

// All cosines of the table, W at a time; with W = 8 a last block of at most
// 4 cosines takes 4 lanes (with AVX-512VL, in registers of 4: the full 32 of
// them, so that the 4-lane accumulators are not spilled either).
template <int W, bool Again = false>
RTSOLVE_INLINE void sum_table(const ScaledCoefficients& c, int N, const AngleTable& t,
                              double* plus, double* minus) {
  for (int j0 = 0; j0 < t.J;) {
    if constexpr (W > 4) {
      if (t.J - j0 <= 4) {
        sum_lanes<4, Again>(c, N, t, j0, plus, minus);
        j0 += 4;
        continue;
      }
    }
    sum_lanes<W, Again>(c, N, t, j0, plus, minus);
    j0 += W;
  }
}

void intensities_scalar(const ScaledCoefficients& c, int N, const AngleTable& t, double* plus,
                        double* minus) {
  sum_table<1>(c, N, t, plus, minus);
}
// Without a wider unit found at run time: 2 lanes (SSE2 on x86-64, NEON on
// ARM), 1 where the compiler has no vector extension.
void intensities_portable(const ScaledCoefficients& c, int N, const AngleTable& t, double* plus,
                          double* minus) {
  sum_table<portable_lanes>(c, N, t, plus, minus);
}
RTSOLVE_TARGET_AVX2 void intensities_avx2(const ScaledCoefficients& c, int N, const AngleTable& t, double* plus,
                                          double* minus) {
  sum_table<4>(c, N, t, plus, minus);
}
RTSOLVE_TARGET_AVX512 void intensities_avx512(const ScaledCoefficients& c, int N, const AngleTable& t, double* plus,
                                              double* minus) {
  sum_table<8, true>(c, N, t, plus, minus);
}
RTSOLVE_TARGET_AVX2 void add_scaled_avx2(double* __restrict sum, const double* __restrict x, double w,
                                         std::size_t n) {
  add_scaled_lanes<4>(sum, x, w, n);
}
RTSOLVE_TARGET_AVX512 void add_scaled_avx512(double* __restrict sum, const double* __restrict x, double w,
                                             std::size_t n) {
  add_scaled_lanes<8>(sum, x, w, n);
}

// The sums on one unit, whether they read the copies of the coefficients,
// and the weighted accumulation of their results over the radius nodes.
struct IntensityKernel {
  void (*sum)(const ScaledCoefficients&, int, const AngleTable&, double*, double*);
  bool again;
  void (*add_scaled)(double* __restrict, const double* __restrict, double, std::size_t);
};

constexpr simd::PerUnit<IntensityKernel> kernels{{intensities_scalar, false, add_scaled_portable},
                                                  {intensities_portable, false, add_scaled_portable},
                                                  {intensities_avx2, false, add_scaled_avx2},
                                                  {intensities_avx512, true, add_scaled_avx512}};

// c scaled with kernel.again. plus and minus get t.padded() values, the first
// t.J of them the cosines'.
void intensities(IntensityKernel kernel, const ScaledCoefficients& c, int N, const AngleTable& t,
                 std::vector<double>& plus, std::vector<double>& minus) {
  plus.resize(t.padded());
  minus.resize(t.padded());
  if (t.J > 0) kernel.sum(c, N, t, plus.data(), minus.data());
}

}  // namespace

namespace detail {

void sphere_intensities(const Coefficients& c, std::span<const double> mu, simd::Unit u,
                        std::vector<double>& plus, std::vector<double>& minus) {
  if (!simd::available(u)) throw std::invalid_argument("vector unit not available");
  const IntensityKernel kernel = kernels[u];
  ScaledCoefficients scaled;
  scale_coefficients(c, kernel.again, scaled);
  intensities(kernel, scaled, c.terms(), angle_table(mu, c.terms()), plus, minus);
  plus.resize(mu.size());
  minus.resize(mu.size());
}

}  // namespace detail

namespace {

// Per-mode sums over the radius nodes.
struct ModeSums {
  double ext = 0.0, sca = 0.0, gsca = 0.0, area = 0.0;
  // Sums of w (|S1|^2 + |S2|^2) at 0..90 deg (forward) and at 180..91 deg
  // (backward, 180 - j at j); phase() gives them at 0..180 deg.
  std::vector<double> forward, backward;  // [91], [90]
  std::vector<double> chi;    // [L+1] sum of w (1/2) int (|S1|^2+|S2|^2) P_l dmu
  std::vector<double> gauss;  // [n_mu] the current Gauss group's intensity sums

  // Zero angular sums, with L + 1 moments.
  void start_angular(int L) {
    forward.assign(91, 0.0);
    backward.assign(90, 0.0);
    if (L > 0) chi.assign(static_cast<std::size_t>(L) + 1, 0.0);
  }
  // The sums at 0, 1, ..., 180 deg.
  std::vector<double> phase() const {
    std::vector<double> p(phase_angles);
    for (int j = 0; j <= 90; ++j) p[j] = forward[j];
    for (int j = 0; j < 90; ++j) p[180 - j] = backward[j];
    return p;
  }
  void add_angular(const ModeSums& s) {
    for (std::size_t j = 0; j < forward.size(); ++j) forward[j] += s.forward[j];
    for (std::size_t j = 0; j < backward.size(); ++j) backward[j] += s.backward[j];
    for (std::size_t l = 0; l < chi.size(); ++l) chi[l] += s.chi[l];
  }
};

// The modes (indices into the caller's list) that share one refractive index.
void integrate_group(std::span<const LognormalMode> all, const std::vector<std::size_t>& members,
                     double wavelength_um, const MieSettings& st, std::vector<ModeSums>& sums,
                     LognormalOptics& out) {
  auto t0 = clock_type::now();
  std::vector<LognormalMode> group;
  for (std::size_t i : members) group.push_back(all[i]);
  const RadiusGrid grid = radius_grid(group, wavelength_um, st);
  const double k = 2.0 * pi / wavelength_um;
  const std::size_t nodes = grid.r_um.size();
  // No node in the modes' radius ranges: the group adds nothing.
  if (nodes == 0) return;
  const std::size_t nm = members.size();

  // Weights of each node for each mode: quadrature weight times the number
  // density per ln r (zero outside the mode's active interval).
  std::vector<double> wmode(nodes * nm, 0.0);
  std::vector<double> u_node(nodes);
  for (std::size_t i = 0; i < nodes; ++i) u_node[i] = std::log(grid.r_um[i]);
  for (std::size_t q = 0; q < nm; ++q) {
    const auto [a, b] = active_interval(group[q]);
    const DensityPerLnr density(group[q]);
    for (std::size_t i = 0; i < nodes; ++i) {
      const double u = u_node[i];
      if (u >= a && u <= b) wmode[i * nm + q] = grid.w[i] * density(u);
    }
  }
  const RefractiveIndex m = group.front().m;
  // term_count grows with x: the largest radius has the longest series.
  const int nmax = nodes == 0 ? 0 : term_count(k * *std::max_element(grid.r_um.begin(), grid.r_um.end()));
  out.max_terms = std::max(out.max_terms, nmax);
  out.radius_nodes += static_cast<int>(nodes);

  const int L = st.n_moments;
  // Moments only when asked for: their Gauss angles cost twice the output angles.
  const bool moments = st.angular && L > 0;
  // Output angles 0..90 deg; their mirror images 180..90 come with them.
  AngleTable phase_table;
  if (st.angular) {
    std::vector<double> mu_out(91);
    for (int j = 0; j <= 90; ++j) mu_out[j] = std::cos(j * pi / 180.0);
    phase_table = angle_table(mu_out, nmax);
    mu_out.clear();
  }
  out.timings.setup += seconds_since(t0);

  std::vector<double> plus, minus, gplus, gminus;
  static const IntensityKernel kernel = kernels[simd::best_unit()];
  // The current Gauss group: its rule (positive half), table and term limit.
  int group_terms = 0;
  GaussRule grule;
  std::vector<double> gmu, gw;  // positive nodes and their weights
  AngleTable gtable;

  auto close_group = [&]() {
    if (group_terms == 0) return;
    auto tc = clock_type::now();
    const std::size_t H = gmu.size();
    // Project onto P_l: (1/2) sum_j w_j P_l(mu_j) [I(mu_j) + (-1)^l I(-mu_j)].
    for (std::size_t j = 0; j < H; ++j) {
      double p0 = 1.0, p1 = gmu[j];
      for (int l = 0; l <= L; ++l) {
        const double pl = (l == 0) ? 1.0 : p1;
        for (std::size_t q = 0; q < nm; ++q) {
          const double ip = sums[members[q]].gauss[j], im = sums[members[q]].gauss[H + j];
          sums[members[q]].chi[l] += 0.5 * gw[j] * pl * (l % 2 == 0 ? ip + im : ip - im);
        }
        if (l >= 1) {
          const double p2 = ((2.0 * l + 1.0) * gmu[j] * p1 - l * p0) / (l + 1.0);
          p0 = p1;
          p1 = p2;
        }
      }
    }
    out.timings.setup += seconds_since(tc);
  };
  auto open_group = [&](int terms) {
    auto tc = clock_type::now();
    // Groups span about 25% in N, so no node uses a rule much larger than it needs.
    group_terms = std::max(terms + 8, static_cast<int>(std::ceil(1.25 * terms)));
    group_terms = std::min(group_terms, nmax);
    int n_mu = (2 * group_terms + L + 2) / 2;
    n_mu += n_mu % 2;
    grule = gauss_legendre(n_mu);
    gmu.assign(grule.x.begin() + n_mu / 2, grule.x.end());
    gw.assign(grule.w.begin() + n_mu / 2, grule.w.end());
    gtable = angle_table(gmu, group_terms);
    for (std::size_t q = 0; q < nm; ++q) sums[members[q]].gauss.assign(2 * gmu.size(), 0.0);
    out.timings.setup += seconds_since(tc);
  };

  // The nodes some mode weighs, in order; their Mie coefficients come several
  // at once (below), the sums still node by node in order.
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < nodes; ++i) {
    bool any = false;
    for (std::size_t q = 0; q < nm; ++q) any = any || wmode[i * nm + q] != 0.0;
    if (any) active.push_back(i);
  }
  // A node's efficiencies into the sums of every mode of the group, weighted by
  // the mode's density and the node's geometric cross-section.
  const auto add_efficiencies = [&](std::size_t i, const Efficiencies& e) {
    const double r = grid.r_um[i];
    const double area = pi * r * r;
    for (std::size_t q = 0; q < nm; ++q) {
      const double w = wmode[i * nm + q];
      ModeSums& s = sums[members[q]];
      s.ext += w * area * e.qext;
      s.sca += w * area * e.qsca;
      s.gsca += w * area * e.qsca * e.g;
      s.area += w * area;
    }
  };
  if (!st.angular) {
    // Without angles only the efficiencies are needed: those of neighbouring
    // nodes come several at once (efficiencies_batch, the same values to the
    // bit as one sphere at a time), the sums still node by node in order.
    const auto tc = st.timed ? clock_type::now() : clock_type::time_point{};
    std::vector<double> xs(active.size());
    for (std::size_t a = 0; a < active.size(); ++a) xs[a] = k * grid.r_um[active[a]];
    std::vector<Efficiencies> eff(active.size());
    efficiencies_batch(xs, m, eff);
    for (std::size_t a = 0; a < active.size(); ++a) {
      add_efficiencies(active[a], eff[a]);
    }
    if (st.timed) out.timings.coefficients += seconds_since(tc);
    return;
  }
  // The efficiencies and scaled coefficients of batch_spheres() neighbouring
  // nodes at a time (coefficients_batch: the same values to the bit as one
  // sphere at a time), straight in the form the angular sums take.
  const std::size_t chunk = static_cast<std::size_t>(batch_spheres());
  std::vector<ScaledCoefficients> scaled(chunk);
  std::vector<Efficiencies> eff(chunk);
  std::vector<double> xs(chunk);
  for (std::size_t a0 = 0; a0 < active.size(); a0 += chunk) {
    const std::size_t count = std::min(chunk, active.size() - a0);
    const auto tc = st.timed ? clock_type::now() : clock_type::time_point{};
    for (std::size_t j = 0; j < count; ++j) xs[j] = k * grid.r_um[active[a0 + j]];
    coefficients_batch(std::span(xs).first(count), m, kernel.again, std::span(eff).first(count),
                       std::span(scaled).first(count));
    if (st.timed) out.timings.coefficients += seconds_since(tc);
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t i = active[a0 + j];
      const ScaledCoefficients& c = scaled[j];
      add_efficiencies(i, eff[j]);

      if (moments && c.terms > group_terms) {
        close_group();
        open_group(c.terms);
      }
      const auto ta = st.timed ? clock_type::now() : clock_type::time_point{};
      intensities(kernel, c, c.terms, phase_table, plus, minus);
      if (moments) intensities(kernel, c, c.terms, gtable, gplus, gminus);
      const std::size_t H = moments ? gmu.size() : 0;
      for (std::size_t q = 0; q < nm; ++q) {
        // (|S1|^2 + |S2|^2) / (2 k^2) is the differential scattering cross-section.
        const double w = wmode[i * nm + q] / (2.0 * k * k);
        if (w == 0.0) continue;
        ModeSums& s = sums[members[q]];
        kernel.add_scaled(s.forward.data(), plus.data(), w, 91);
        kernel.add_scaled(s.backward.data(), minus.data(), w, 90);
        if (H > 0) {
          kernel.add_scaled(s.gauss.data(), gplus.data(), w, H);
          kernel.add_scaled(s.gauss.data() + H, gminus.data(), w, H);
        }
      }
      if (st.timed) out.timings.angular += seconds_since(ta);
    }
  }
  if (moments) close_group();
}

ModeOptics finish(const ModeSums& s, bool angular) {
  ModeOptics o;
  o.ext = s.ext;
  o.sca = s.sca;
  o.abs = s.ext - s.sca;
  // Extinction and scattering come from two different series; for a
  // non-absorbing aerosol (k = 0) they agree only to rounding, and their
  // ratio may come out a few ulps above the physical bound of 1, which the
  // radiative-transfer solver rightly rejects.
  o.ssa = s.ext > 0.0 ? std::min(1.0, s.sca / s.ext) : 0.0;
  o.g = s.sca > 0.0 ? s.gsca / s.sca : 0.0;
  o.area = s.area;
  if (angular && s.sca > 0.0) {
    // P = 4 pi (d sigma / d Omega) / sca; chi_l = (1/2) int P P_l dmu.
    const double f = 4.0 * pi / s.sca;
    o.phase = s.phase();
    for (double& p : o.phase) p *= f;
    o.chi.resize(s.chi.size());
    for (std::size_t l = 0; l < s.chi.size(); ++l) o.chi[l] = f * s.chi[l];
  }
  return o;
}

}  // namespace

LognormalOptics lognormal_optics(std::span<const LognormalMode> modes, double wavelength_um,
                                 const MieSettings& st) {
  validate(modes, wavelength_um);
  if (st.n_moments < 0 || st.panel_nodes < 1 || !(st.resolution > 0.0))
    throw std::invalid_argument("bad Mie quadrature settings");
  LognormalOptics out;
  std::vector<ModeSums> sums(modes.size());
  if (st.angular)
    for (ModeSums& s : sums) s.start_angular(st.n_moments);
  // Modes of one index share their Mie evaluations.
  std::vector<bool> done(modes.size(), false);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (done[i]) continue;
    std::vector<std::size_t> members;
    for (std::size_t j = i; j < modes.size(); ++j) {
      if (!done[j] && modes[j].m.re == modes[i].m.re && modes[j].m.im == modes[i].m.im) {
        members.push_back(j);
        done[j] = true;
      }
    }
    bool any = false;
    for (std::size_t j : members) any = any || modes[j].nc > 0.0;
    if (any) integrate_group(modes, members, wavelength_um, st, sums, out);
  }
  ModeSums total;
  if (st.angular) total.start_angular(st.n_moments);
  for (const ModeSums& s : sums) {
    out.modes.push_back(finish(s, st.angular));
    total.ext += s.ext;
    total.sca += s.sca;
    total.gsca += s.gsca;
    total.area += s.area;
    if (st.angular) total.add_angular(s);
  }
  out.total = finish(total, st.angular);
  return out;
}

}  // namespace rtsolve::mie
