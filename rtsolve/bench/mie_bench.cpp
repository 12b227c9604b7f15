// Times one bimodal lognormal case at 0.332 um, m = 1.52 - 0.03i, radii
// 0.05..15 um: the full optics (ext, sca, SSA, g, phase function at 181
// angles, as the Mie run of rtsolve.x; no Legendre moments) and the cheaper
// path for a new refractive index
// (ext, sca, SSA, g only). Prints the median of repeated runs and where the
// time goes; also the change from doubling the quadrature density, which shows
// the accuracy bought.
//
//   rtsolve_mie_bench [repeats]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rtsolve/mie/lognormal.hpp"

using namespace rtsolve::mie;

namespace {

// A mode from volume parameters as the size-mode routine forms them.
LognormalMode mode(double rv_um, double lns, double volume, RefractiveIndex m) {
  const double rmean = std::exp(std::log(rv_um) - 3.0 * lns * lns);
  const double nc = std::exp(-4.5 * lns * lns) * (0.238732 * volume / (rmean * rmean * rmean));
  return {std::exp(lns), rmean, nc, 0.05, 15.0, m};
}

struct Timed {
  double median_s = 0.0;
  LognormalOptics last;
};

Timed time_runs(const std::vector<LognormalMode>& modes, const MieSettings& st, int repeats) {
  std::vector<double> t;
  Timed r;
  for (int i = 0; i < repeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    r.last = lognormal_optics(modes, 0.332, st);
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  r.median_s = t[t.size() / 2];
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const RefractiveIndex m{1.52, 0.03};
  // Fine mode rv 0.14 um, ln-width 0.40, volume 0.10; coarse rv 3.2 um, 0.75, 0.05.
  const std::vector<LognormalMode> modes{mode(0.14, 0.40, 0.10, m), mode(3.2, 0.75, 0.05, m)};

  MieSettings full;
  full.timed = true;
  MieSettings bulk;
  bulk.angular = false;
  MieSettings fine;
  fine.resolution = 2.0;

  const Timed f = time_runs(modes, full, repeats);
  const Timed b = time_runs(modes, bulk, repeats);
  const LognormalOptics ref = lognormal_optics(modes, 0.332, fine);

  const LognormalOptics& o = f.last;
  std::printf("case: bimodal lognormal, 0.332 um, m = 1.52 - 0.03i, r = 0.05..15 um\n");
  std::printf("radius nodes %d (modes share them), largest series %d terms\n", o.radius_nodes,
              o.max_terms);
  std::printf("full path (181 angles, no moments): %.2f ms median of %d\n", f.median_s * 1e3,
              repeats);
  std::printf("  coefficients %.2f ms, angular sums %.2f ms, setup (grids, Gauss rules, "
              "Legendre tables) %.2f ms\n",
              o.timings.coefficients * 1e3, o.timings.angular * 1e3, o.timings.setup * 1e3);
  std::printf("cheaper path (ext, sca, SSA, g): %.2f ms median of %d\n", b.median_s * 1e3,
              repeats);
  std::printf("results: ext %.8f sca %.8f ssa %.8f g %.8f P(0) %.6g P(180) %.6g\n", o.total.ext,
              o.total.sca, o.total.ssa, o.total.g, o.total.phase[0], o.total.phase[180]);
  double pmax = 0.0;
  for (int j = 0; j < phase_angles; ++j)
    pmax = std::max(pmax, std::abs(o.total.phase[j] / ref.total.phase[j] - 1.0));
  std::printf("against twice the node density (%d nodes): ssa %.1e g %.1e max phase %.1e "
              "(relative)\n",
              ref.radius_nodes, std::abs(o.total.ssa / ref.total.ssa - 1.0),
              std::abs(o.total.g / ref.total.g - 1.0), pmax);
  return 0;
}
