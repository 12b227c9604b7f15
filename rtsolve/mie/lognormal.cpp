#include "rtsolve/mie/lognormal.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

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

// Angles are summed in blocks (4 or 8, by the vector unit), the block's
// accumulators held in registers over the whole series; tables are padded to
// whole blocks of the larger size.
constexpr int angle_block = 8;

// pi_n(mu_j) and tau_n(mu_j) for n = 1..nmax at J cosines mu_j >= 0, row n-1;
// the rows are padded to a whole number of blocks (with mu = 0).
struct AngleTable {
  int J = 0;       // cosines asked for
  int stride = 0;  // row length, J rounded up to a whole block
  int nmax = 0;
  std::vector<double> pi_n, tau_n;  // [nmax][stride]
};

AngleTable angle_table(std::span<const double> mu, int nmax) {
  AngleTable t;
  t.J = static_cast<int>(mu.size());
  t.stride = (t.J + angle_block - 1) / angle_block * angle_block;
  t.nmax = nmax;
  t.pi_n.resize(static_cast<std::size_t>(nmax) * t.stride);
  t.tau_n.resize(static_cast<std::size_t>(nmax) * t.stride);
  for (int j = 0; j < t.stride; ++j) {
    const double u = j < t.J ? mu[j] : 0.0;
    double p0 = 0.0, p1 = 1.0;  // pi_0, pi_1
    for (int n = 1; n <= nmax; ++n) {
      t.pi_n[static_cast<std::size_t>(n - 1) * t.stride + j] = p1;
      t.tau_n[static_cast<std::size_t>(n - 1) * t.stride + j] = n * u * p1 - (n + 1.0) * p0;
      const double p2 = ((2.0 * n + 1.0) * u * p1 - (n + 1.0) * p0) / n;
      p0 = p1;
      p1 = p2;
    }
  }
  return t;
}

// The coefficients of one sphere scaled by (2n+1)/(n(n+1)), real and
// imaginary parts apart.
struct ScaledCoefficients {
  std::vector<double> ar, ai, br, bi;
};

// Intensity |S1|^2 + |S2|^2 of one sphere at +mu_j (plus) and -mu_j (minus).
// With pi_n(-mu) = (-1)^(n-1) pi_n(mu) and tau_n(-mu) = (-1)^n tau_n(mu) the
// amplitudes split into parts even and odd in mu:
//   S1(+-mu) = U +- V,  S2(+-mu) = W +- X,
//   U = sum_odd ca pi + sum_even cb tau,  V = sum_even ca pi + sum_odd cb tau,
//   W = sum_odd cb pi + sum_even ca tau,  X = sum_even cb pi + sum_odd ca tau,
// with ca = (2n+1)/(n(n+1)) a_n and cb likewise; one pass gives both
// hemispheres. Terms are taken in pairs (n odd, n + 1 even). Most of the time
// of a size integral is spent here: a block of angles keeps its eight
// accumulators in registers for the whole series, and every angle is summed
// on its own in the same order whatever the vector width (the wider units,
// where present, only take more angles at once; no fused multiply-add), so
// the results are the same to the bit on every machine.
template <int B>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void intensities_blocked(const ScaledCoefficients& c, int N, const AngleTable& t,
                                std::span<double> plus, std::span<double> minus) {
  const std::size_t S = static_cast<std::size_t>(t.stride);
  const double* __restrict car = c.ar.data();
  const double* __restrict cai = c.ai.data();
  const double* __restrict cbr = c.br.data();
  const double* __restrict cbi = c.bi.data();
  for (int j0 = 0; j0 < t.J; j0 += B) {
    double ur[B] = {}, ui[B] = {}, vr[B] = {}, vi[B] = {};
    double wr[B] = {}, wi[B] = {}, xr[B] = {}, xi[B] = {};
    int n = 1;
    for (; n + 1 <= N; n += 2) {
      const double a1r = car[n - 1], a1i = cai[n - 1], b1r = cbr[n - 1], b1i = cbi[n - 1];
      const double a2r = car[n], a2i = cai[n], b2r = cbr[n], b2i = cbi[n];
      const double* __restrict p1 = &t.pi_n[static_cast<std::size_t>(n - 1) * S + j0];
      const double* __restrict t1 = &t.tau_n[static_cast<std::size_t>(n - 1) * S + j0];
      const double* __restrict p2 = &t.pi_n[static_cast<std::size_t>(n) * S + j0];
      const double* __restrict t2 = &t.tau_n[static_cast<std::size_t>(n) * S + j0];
      for (int j = 0; j < B; ++j) {
        ur[j] += a1r * p1[j] + b2r * t2[j];
        ui[j] += a1i * p1[j] + b2i * t2[j];
        vr[j] += b1r * t1[j] + a2r * p2[j];
        vi[j] += b1i * t1[j] + a2i * p2[j];
        wr[j] += b1r * p1[j] + a2r * t2[j];
        wi[j] += b1i * p1[j] + a2i * t2[j];
        xr[j] += a1r * t1[j] + b2r * p2[j];
        xi[j] += a1i * t1[j] + b2i * p2[j];
      }
    }
    if (n == N) {  // a last odd term
      const double a1r = car[n - 1], a1i = cai[n - 1], b1r = cbr[n - 1], b1i = cbi[n - 1];
      const double* __restrict p1 = &t.pi_n[static_cast<std::size_t>(n - 1) * S + j0];
      const double* __restrict t1 = &t.tau_n[static_cast<std::size_t>(n - 1) * S + j0];
      for (int j = 0; j < B; ++j) {
        ur[j] += a1r * p1[j];
        ui[j] += a1i * p1[j];
        vr[j] += b1r * t1[j];
        vi[j] += b1i * t1[j];
        wr[j] += b1r * p1[j];
        wi[j] += b1i * p1[j];
        xr[j] += a1r * t1[j];
        xi[j] += a1i * t1[j];
      }
    }
    for (int j = 0; j < B && j0 + j < t.J; ++j) {
      const double s1pr = ur[j] + vr[j], s1pi = ui[j] + vi[j];
      const double s2pr = wr[j] + xr[j], s2pi = wi[j] + xi[j];
      const double s1mr = ur[j] - vr[j], s1mi = ui[j] - vi[j];
      const double s2mr = wr[j] - xr[j], s2mi = wi[j] - xi[j];
      plus[j0 + j] = s1pr * s1pr + s1pi * s1pi + s2pr * s2pr + s2pi * s2pi;
      minus[j0 + j] = s1mr * s1mr + s1mi * s1mi + s2mr * s2mr + s2mi * s2mi;
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target("avx512f"))) void intensities_avx512(const ScaledCoefficients& c, int N,
                                                          const AngleTable& t, std::span<double> plus,
                                                          std::span<double> minus) {
  intensities_blocked<8>(c, N, t, plus, minus);
}
__attribute__((target("avx2"))) void intensities_avx2(const ScaledCoefficients& c, int N,
                                                     const AngleTable& t, std::span<double> plus,
                                                     std::span<double> minus) {
  intensities_blocked<4>(c, N, t, plus, minus);
}
#endif

void intensities(const ScaledCoefficients& c, int N, const AngleTable& t, std::span<double> plus,
                 std::span<double> minus) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  const int unit = detail::vector_unit();
  if (unit == 2) return intensities_avx512(c, N, t, plus, minus);
  if (unit == 1) return intensities_avx2(c, N, t, plus, minus);
#endif
  intensities_blocked<4>(c, N, t, plus, minus);
}

void scale_coefficients(const Coefficients& c, ScaledCoefficients& s) {
  const int N = c.terms();
  for (auto* v : {&s.ar, &s.ai, &s.br, &s.bi}) v->resize(static_cast<std::size_t>(N));
  for (int n = 1; n <= N; ++n) {
    const double f = (2.0 * n + 1.0) / (double(n) * (n + 1.0));
    s.ar[n - 1] = f * c.a[n - 1].real();
    s.ai[n - 1] = f * c.a[n - 1].imag();
    s.br[n - 1] = f * c.b[n - 1].real();
    s.bi[n - 1] = f * c.b[n - 1].imag();
  }
}

// Per-mode sums over the radius nodes.
struct ModeSums {
  double ext = 0.0, sca = 0.0, gsca = 0.0, area = 0.0;
  std::vector<double> phase;  // [181] sum of w (|S1|^2 + |S2|^2)
  std::vector<double> chi;    // [L+1] sum of w (1/2) int (|S1|^2+|S2|^2) P_l dmu
  std::vector<double> gauss;  // [n_mu] the current Gauss group's intensity sums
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

  Coefficients coef;
  CoefficientWork work;
  ScaledCoefficients scaled;
  std::vector<double> plus, minus, gplus, gminus;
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
    gplus.resize(gmu.size());
    gminus.resize(gmu.size());
    out.timings.setup += seconds_since(tc);
  };

  plus.resize(91);
  minus.resize(91);
  // The nodes some mode weighs, in order; their coefficients come in pairs
  // (coefficients_pair overlaps the two spheres' recurrences), the sums
  // still node by node in order.
  std::vector<std::size_t> active;
  for (std::size_t i = 0; i < nodes; ++i) {
    bool any = false;
    for (std::size_t q = 0; q < nm; ++q) any = any || wmode[i * nm + q] != 0.0;
    if (any) active.push_back(i);
  }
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
      const std::size_t i = active[a];
      const double r = grid.r_um[i];
      const Efficiencies& e = eff[a];
      const double area = pi * r * r;
      for (std::size_t q = 0; q < nm; ++q) {
        const double w = wmode[i * nm + q];
        ModeSums& s = sums[members[q]];
        s.ext += w * area * e.qext;
        s.sca += w * area * e.qsca;
        s.gsca += w * area * e.qsca * e.g;
        s.area += w * area;
      }
    }
    if (st.timed) out.timings.coefficients += seconds_since(tc);
    return;
  }
  Coefficients coef_next;
  CoefficientWork work_next;
  for (std::size_t a = 0; a < active.size(); ++a) {
    const std::size_t i = active[a];
    const double r = grid.r_um[i];
    const double x = k * r;
    const auto tc = st.timed ? clock_type::now() : clock_type::time_point{};
    if (a % 2 == 1) {
      std::swap(coef, coef_next);  // computed with the node before
    } else if (a + 1 < active.size()) {
      coefficients_pair(x, k * grid.r_um[active[a + 1]], m, coef, coef_next, work, work_next);
    } else {
      coefficients(x, m, coef, work);
    }
    const Efficiencies e = efficiencies(x, coef);
    const double area = pi * r * r;
    for (std::size_t q = 0; q < nm; ++q) {
      const double w = wmode[i * nm + q];
      ModeSums& s = sums[members[q]];
      s.ext += w * area * e.qext;
      s.sca += w * area * e.qsca;
      s.gsca += w * area * e.qsca * e.g;
      s.area += w * area;
    }
    if (st.timed) out.timings.coefficients += seconds_since(tc);
    if (!st.angular) continue;

    if (moments && coef.terms() > group_terms) {
      close_group();
      open_group(coef.terms());
    }
    const auto ta = st.timed ? clock_type::now() : clock_type::time_point{};
    scale_coefficients(coef, scaled);
    intensities(scaled, coef.terms(), phase_table, plus, minus);
    if (moments) intensities(scaled, coef.terms(), gtable, gplus, gminus);
    const std::size_t H = moments ? gmu.size() : 0;
    for (std::size_t q = 0; q < nm; ++q) {
      // (|S1|^2 + |S2|^2) / (2 k^2) is the differential scattering cross-section.
      const double w = wmode[i * nm + q] / (2.0 * k * k);
      if (w == 0.0) continue;
      ModeSums& s = sums[members[q]];
      for (int j = 0; j <= 90; ++j) {
        s.phase[j] += w * plus[j];
        if (j < 90) s.phase[180 - j] += w * minus[j];
      }
      for (std::size_t j = 0; j < H; ++j) {
        s.gauss[j] += w * gplus[j];
        s.gauss[H + j] += w * gminus[j];
      }
    }
    if (st.timed) out.timings.angular += seconds_since(ta);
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
    o.phase.resize(s.phase.size());
    for (std::size_t j = 0; j < s.phase.size(); ++j) o.phase[j] = f * s.phase[j];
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
  for (ModeSums& s : sums) {
    if (st.angular) {
      s.phase.assign(phase_angles, 0.0);
      if (st.n_moments > 0) s.chi.assign(static_cast<std::size_t>(st.n_moments) + 1, 0.0);
    }
  }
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
  if (st.angular) {
    total.phase.assign(phase_angles, 0.0);
    if (st.n_moments > 0) total.chi.assign(static_cast<std::size_t>(st.n_moments) + 1, 0.0);
  }
  for (const ModeSums& s : sums) {
    out.modes.push_back(finish(s, st.angular));
    total.ext += s.ext;
    total.sca += s.sca;
    total.gsca += s.gsca;
    total.area += s.area;
    for (std::size_t j = 0; j < total.phase.size(); ++j) total.phase[j] += s.phase[j];
    for (std::size_t l = 0; l < total.chi.size(); ++l) total.chi[l] += s.chi[l];
  }
  out.total = finish(total, st.angular);
  return out;
}

}  // namespace rtsolve::mie
