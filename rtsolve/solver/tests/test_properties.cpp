// Physical properties of the solution that hold whatever the reference:
// conservation of energy, the direct beam, the limits of a black and a white
// surface, convergence with the number of streams, invariance under splitting
// a layer, reuse of one solver, and the rejection of bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "rtsolve/solver/legendre.hpp"
#include "rtsolve/solver/tests/reference_data.hpp"

namespace rtsolve::solver::test {
namespace {

constexpr double pi = std::numbers::pi;

std::vector<double> hg(double g, int nmom) {
  std::vector<double> chi(nmom + 1);
  for (int k = 0; k <= nmom; ++k) chi[k] = std::pow(g, k);
  return chi;
}

// Three layers: Rayleigh-like, an aerosol with a strong forward peak, and a
// moderately peaked one; 16 streams, user angles both ways at four depths.
Problem three_layers(double ssa_scale, double albedo, double mu0) {
  Problem p;
  p.dtau = {0.3, 1.2, 0.8};
  p.ssa = {1.0 * ssa_scale, 0.95 * ssa_scale, 0.9 * ssa_scale};
  p.moments = {{1.0, 0.0, 0.1}, hg(0.85, 64), hg(0.6, 64)};
  p.mu0 = mu0;
  p.beam_flux = 1.0;
  p.albedo = albedo;
  p.utau = {0.0, 0.3, 1.0, 2.3};
  p.umu = {-1.0, -0.7, -0.2, 0.2, 0.7, 1.0};
  p.phi_deg = {0.0, 60.0, 180.0};
  return p;
}

// --------------------------------------------------------------- energy

struct ConservativeCase {
  double albedo, mu0;
};

class Conservation : public ::testing::TestWithParam<ConservativeCase> {};

// Without absorption the net flux is the same at every depth and, with a white
// surface, zero; with a black one the reflected and transmitted fluxes add up
// to the incident flux.
TEST_P(Conservation, NetFluxIsConstantWithoutAbsorption) {
  const auto [albedo, mu0] = GetParam();
  Problem p = three_layers(1.0, albedo, mu0);
  p.ssa = {1.0, 1.0, 1.0};
  DiscreteOrdinates solver(capacity_for(p, 16));
  const Result& r = solver.solve(p);
  const double incident = mu0 * p.beam_flux;
  for (std::size_t t = 0; t < p.utau.size(); ++t) {
    const double net = r.flux_direct[t] + r.flux_down[t] - r.flux_up[t];
    const double net0 = r.flux_direct[0] + r.flux_down[0] - r.flux_up[0];
    EXPECT_NEAR(net, net0, 1e-8 * incident) << "utau " << p.utau[t];
    EXPECT_NEAR(r.dfdt[t], 0.0, 1e-8 * incident);
  }
  if (albedo == 1.0) {
    EXPECT_NEAR(r.flux_up[0], incident, 1e-7 * incident);
  }
  if (albedo == 0.0) {
    const std::size_t b = p.utau.size() - 1;
    EXPECT_NEAR(r.flux_up[0] + r.flux_direct[b] + r.flux_down[b], incident, 1e-8 * incident);
  }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, Conservation,
                         ::testing::Values(ConservativeCase{0.0, 0.2}, ConservativeCase{0.0, 0.9},
                                           ConservativeCase{1.0, 0.2}, ConservativeCase{1.0, 0.9},
                                           ConservativeCase{0.4, 0.5}));

// With absorption, the flux absorbed between the top and a depth equals the
// integral of dF/dtau = (1 - omega) 4 pi (mean intensity): a check of the
// solution inside a layer against the fluxes at its ends.
TEST(Conservation, AbsorbedFluxIsTheIntegralOfTheDivergence) {
  Problem p;
  p.dtau = {1.0};
  p.ssa = {0.8};
  p.moments = {hg(0.6, 32)};
  p.mu0 = 0.6;
  p.beam_flux = pi;
  p.albedo = 0.3;
  const int nlev = 201;
  for (int i = 0; i < nlev; ++i) p.utau.push_back(double(i) / (nlev - 1));
  DiscreteOrdinates solver(capacity_for(p, 16));
  const Result& r = solver.solve(p);
  double integral = 0;  // Simpson's rule
  for (int i = 0; i < nlev; ++i) {
    const double wgt = (i == 0 || i == nlev - 1) ? 1 : (i % 2 ? 4 : 2);
    integral += wgt * r.dfdt[i];
  }
  integral *= (1.0 / (nlev - 1)) / 3;
  auto net = [&](int i) { return r.flux_direct[i] + r.flux_down[i] - r.flux_up[i]; };
  EXPECT_NEAR(net(0) - net(nlev - 1), integral, 1e-7 * p.mu0 * p.beam_flux);
}

// --------------------------------------------------------------- direct beam

// A non-scattering atmosphere over a Lambertian surface: the beam alone going
// down, and going up the surface's reflection attenuated along the line of
// sight, with no diffuse light travelling down.
TEST(DirectBeam, NonScatteringAtmosphereOverALambertianSurface) {
  Problem p;
  p.dtau = {0.2, 0.5, 0.3};
  p.ssa = {0.0, 0.0, 0.0};
  p.moments = {{}, {}, {}};
  p.mu0 = 0.4;
  p.beam_flux = 2.5;
  p.albedo = 0.3;
  p.utau = {0.0, 0.45, 0.7, 1.0};
  p.umu = {-0.9, -0.3, 0.25, 0.8};
  p.phi_deg = {0.0, 90.0};
  DiscreteOrdinates solver(capacity_for(p, 8));
  const Result& r = solver.solve(p);
  const double bottom_down = p.mu0 * p.beam_flux * std::exp(-1.0 / p.mu0);
  for (std::size_t t = 0; t < p.utau.size(); ++t) {
    EXPECT_NEAR(r.flux_direct[t], p.mu0 * p.beam_flux * std::exp(-p.utau[t] / p.mu0), 1e-14);
    EXPECT_NEAR(r.flux_down[t], 0.0, 1e-14);
    for (std::size_t u = 0; u < p.umu.size(); ++u)
      for (std::size_t a = 0; a < p.phi_deg.size(); ++a) {
        const double mu = p.umu[u];
        const double want = mu < 0 ? 0.0 : p.albedo / pi * bottom_down * std::exp(-(1.0 - p.utau[t]) / mu);
        EXPECT_NEAR(r.intensity(int(t), int(u), int(a)), want, 1e-13) << "utau " << p.utau[t] << " umu " << mu;
      }
  }
  EXPECT_NEAR(r.flux_up[3], p.albedo * bottom_down, 1e-13);
}

// Delta-M moves part of the scattering into the scaled direct beam; the direct
// flux reported is still the unscaled mu0 F0 exp(-tau/mu0).
TEST(DirectBeam, ReportedUnscaledUnderDeltaM) {
  const Problem p = three_layers(1.0, 0.1, 0.5);
  DiscreteOrdinates solver(capacity_for(p, 16));
  const Result& r = solver.solve(p);
  for (std::size_t t = 0; t < p.utau.size(); ++t)
    EXPECT_DOUBLE_EQ(r.flux_direct[t], 0.5 * std::exp(-p.utau[t] / 0.5));
}

// --------------------------------------------------------------- surfaces

TEST(Surface, BlackReflectsNothing) {
  const Problem p = three_layers(0.9, 0.0, 0.6);
  DiscreteOrdinates solver(capacity_for(p, 16));
  const Result& r = solver.solve(p);
  const int b = int(p.utau.size()) - 1;
  EXPECT_NEAR(r.flux_up[b], 0.0, 1e-15);
  for (int u = 0; u < int(p.umu.size()); ++u) {
    if (p.umu[u] < 0) continue;
    for (int a = 0; a < int(p.phi_deg.size()); ++a) EXPECT_NEAR(r.intensity(b, u, a), 0.0, 1e-15);
  }
}

// A white Lambertian surface sends all the light reaching it back up,
// isotropically: every upward radiance at the surface is (global flux)/pi.
TEST(Surface, WhiteReflectsEverythingIsotropically) {
  const Problem p = three_layers(0.9, 1.0, 0.6);
  DiscreteOrdinates solver(capacity_for(p, 16));
  const Result& r = solver.solve(p);
  const int b = int(p.utau.size()) - 1;
  const double global = r.flux_direct[b] + r.flux_down[b];
  EXPECT_NEAR(r.flux_up[b], global, 1e-12);
  for (int u = 0; u < int(p.umu.size()); ++u) {
    if (p.umu[u] < 0) continue;
    for (int a = 0; a < int(p.phi_deg.size()); ++a) EXPECT_NEAR(r.intensity(b, u, a), global / pi, 1e-12);
  }
}

// --------------------------------------------------------------- streams

// The 332-nm atmosphere of 99 layers with the thickest, least absorbing
// aerosol: 16 and 20 streams against 48, fluxes within 3e-5 and (with the
// corrections) radiances within 5e-4.
TEST(Streams, ConvergeOnTheUvAtmosphere) {
  static const UvData d = load_uv_cases();
  UvCase c;
  c.nlyr = 99;
  c.tau_aer = 1.0;
  c.ssa_aer = 0.98;
  c.sza = 60.0;
  c.variant = "dm_nt";
  const Problem p = uv_problem(d, c, 48);
  DiscreteOrdinates fine(capacity_for(p, 48));
  const Result ref = fine.solve(p);
  for (int nstr : {16, 20}) {
    SCOPED_TRACE("streams " + std::to_string(nstr));
    DiscreteOrdinates solver(capacity_for(p, nstr));
    const Result& r = solver.solve(p);
    EXPECT_NEAR(r.flux_down[0] / ref.flux_down[0], 1.0, 3e-5);
    EXPECT_NEAR(r.flux_up[0] / ref.flux_up[0], 1.0, 3e-5);
    for (std::size_t i = 0; i < ref.radiance.size(); ++i)
      EXPECT_NEAR(r.radiance[i] / ref.radiance[i], 1.0, 5e-4) << "vza " << 15 * (i / 7) << " phi " << 30 * (i % 7);
  }
}

// --------------------------------------------------------------- layers

// Splitting a layer into sublayers, one of them of zero thickness, changes
// nothing: fluxes and corrected radiances at every depth agree to rounding.
TEST(Layers, SplittingALayerChangesNothing) {
  Problem one = three_layers(0.95, 0.2, 0.7);
  Problem split = one;
  split.dtau = {0.3, 0.5, 0.0, 0.7, 0.8};
  split.ssa = {one.ssa[0], one.ssa[1], one.ssa[1], one.ssa[1], one.ssa[2]};
  split.moments = {one.moments[0], one.moments[1], one.moments[1], one.moments[1], one.moments[2]};
  one.utau = split.utau = {0.0, 0.3, 0.8, 1.1, 1.5, 2.3};
  DiscreteOrdinates a(capacity_for(one, 16)), b(capacity_for(split, 16));
  const Result& ra = a.solve(one);
  const Result& rb = b.solve(split);
  for (std::size_t t = 0; t < one.utau.size(); ++t) {
    EXPECT_NEAR(ra.flux_down[t], rb.flux_down[t], 1e-11);
    EXPECT_NEAR(ra.flux_up[t], rb.flux_up[t], 1e-11);
    EXPECT_NEAR(ra.dfdt[t], rb.dfdt[t], 1e-11);
  }
  for (std::size_t i = 0; i < ra.radiance.size(); ++i) EXPECT_NEAR(ra.radiance[i], rb.radiance[i], 1e-11);
}

// --------------------------------------------------------------- state

// One solver, three problems: the third run repeats the first exactly, so no
// state of a run leaks into the next.
TEST(State, ReusedSolverRepeatsItself) {
  const Problem a = three_layers(0.9, 0.1, 0.5);
  Problem b = three_layers(1.0, 0.8, 0.95);
  b.dtau = {2.0, 0.1};
  b.ssa = {0.99, 0.5};
  b.moments = {hg(0.7, 20), {1.0}};
  b.utau = {0.5};
  b.umu = {-0.5};
  b.phi_deg = {30.0};
  b.isotropic_intensity = 0.2;
  DiscreteOrdinates solver(capacity_for(a, 16));
  const Result first = solver.solve(a);
  solver.solve(b);
  const Result& again = solver.solve(a);
  EXPECT_EQ(first.flux_down, again.flux_down);
  EXPECT_EQ(first.flux_up, again.flux_up);
  EXPECT_EQ(first.radiance, again.radiance);
}

// A layer that does not scatter in a mode keeps its solution from mode to
// mode, never from one problem to the next: after a problem with such a layer
// (a purely absorbing one) thinner, a reused solver gives the fresh solver's
// figures to the bit.
TEST(State, LayerSolutionsAreNotKeptAcrossProblems) {
  Problem thick = three_layers(0.95, 0.1, 0.6);
  thick.ssa[1] = 0.0;
  Problem thin = thick;
  thin.dtau[1] = 0.3;
  thin.utau = {0.0, 0.3, 1.0, 1.4};
  DiscreteOrdinates reused(capacity_for(thick, 16)), fresh(capacity_for(thick, 16));
  reused.solve(thin);
  const Result& a = reused.solve(thick);
  const Result& b = fresh.solve(thick);
  EXPECT_EQ(a.flux_down, b.flux_down);
  EXPECT_EQ(a.flux_up, b.flux_up);
  EXPECT_EQ(a.radiance, b.radiance);
}

// A layer whose aerosol is a trace (the retrieval's shape far above its peak,
// 1e-30 of the layer's scattering) gives the figures of the layer without
// it to rounding, at every depth and angle; the same aerosol in earnest
// (1e-3) changes the radiances by far more.
TEST(Layers, TraceOfAerosolAddsNothingBeyondRounding) {
  auto with_aerosol = [](double fraction) {
    Problem p = three_layers(0.95, 0.2, 0.6);
    const std::vector<double> peak = hg(0.85, 64);
    std::vector<double> chi(peak.size(), 0.0);
    for (std::size_t k = 0; k < chi.size(); ++k)
      chi[k] = (1 - fraction) * (k < p.moments[0].size() ? p.moments[0][k] : 0.0) + fraction * peak[k];
    chi[0] = 1.0;
    p.moments[0] = chi;
    return p;
  };
  const Problem clean = three_layers(0.95, 0.2, 0.6);
  DiscreteOrdinates solver(capacity_for(with_aerosol(0.0), 16));
  const Result ref = solver.solve(clean);
  const Result trace = solver.solve(with_aerosol(1e-30));
  const Result real = solver.solve(with_aerosol(1e-3));
  double most = 0;
  for (std::size_t i = 0; i < ref.radiance.size(); ++i) {
    EXPECT_NEAR(trace.radiance[i], ref.radiance[i], 1e-14 * std::abs(ref.radiance[i])) << i;
    most = std::max(most, std::abs(real.radiance[i] / ref.radiance[i] - 1));
  }
  EXPECT_GT(most, 1e-5);
  for (std::size_t t = 0; t < ref.flux_down.size(); ++t) {
    EXPECT_NEAR(trace.flux_down[t], ref.flux_down[t], 1e-14 * std::abs(ref.flux_down[t]) + 1e-30);
    EXPECT_NEAR(trace.flux_up[t], ref.flux_up[t], 1e-14 * std::abs(ref.flux_up[t]) + 1e-30);
  }
}

// Where all the scattering of the atmosphere is a trace, that trace is the
// diffuse light: with albedos of 1e-20 the radiances are 1e-10 of those at
// 1e-10 (single scattering, linear in the albedo), not zero.
TEST(Layers, AnAtmosphereOfTracesKeepsItsScattering) {
  auto traced = [](double ssa) {
    Problem p = three_layers(1.0, 0.0, 0.6);
    p.ssa = {ssa, ssa, ssa};
    return p;
  };
  DiscreteOrdinates solver(capacity_for(traced(1e-10), 16));
  const Result weak = solver.solve(traced(1e-10));
  const Result trace = solver.solve(traced(1e-20));
  int lit = 0;  // (no downward light at the top)
  for (std::size_t i = 0; i < weak.radiance.size(); ++i) {
    if (weak.radiance[i] == 0) continue;
    ++lit;
    EXPECT_NEAR(trace.radiance[i] / (1e-10 * weak.radiance[i]), 1.0, 1e-6) << i;
  }
  EXPECT_GT(lit, 60);
}

// --------------------------------------------------------------- resonance

// A beam whose 1/mu0 equals an eigenvalue of the equations makes the
// particular solution singular. A layer with an albedo of 1e-9 has its
// eigenvalues within 1e-9 of 1/mu_i, so a beam along a quadrature direction
// hits one; the solver moves mu0 off it by a few parts in 1e8, and the
// result joins continuously the one a little further away.
TEST(Resonance, BeamAlongAnEigendirectionIsNudged) {
  std::vector<double> mu, w;
  gauss_half_range(4, mu, w);
  Problem p;
  p.dtau = {0.5};
  p.ssa = {1e-9};
  p.moments = {hg(0.5, 7)};
  p.mu0 = mu[2];
  p.beam_flux = 1.0;
  p.albedo = 0.3;
  p.utau = {0.5};
  p.umu = {-0.5, 0.5};
  p.phi_deg = {0.0};
  DiscreteOrdinates solver(capacity_for(p, 8));
  const Result at = solver.solve(p);
  EXPECT_NE(at.mu0_used, p.mu0);
  EXPECT_NEAR(at.mu0_used / p.mu0, 1.0, 1e-6);
  p.mu0 = mu[2] * (1 + 1e-6);
  const Result& near = solver.solve(p);
  EXPECT_EQ(near.mu0_used, p.mu0);
  EXPECT_NEAR(at.flux_down[0] / near.flux_down[0], 1.0, 1e-5);
  for (int u = 0; u < 2; ++u) EXPECT_NEAR(at.radiance[u] / near.radiance[u], 1.0, 1e-5);
}

// --------------------------------------------------------------- errors

struct BadInput {
  const char* name;
  void (*spoil)(Problem&);
  const char* message;  // must appear in the error
};

Problem good() { return three_layers(0.9, 0.1, 0.5); }

const BadInput bad_inputs[] = {
    {"NegativeDepth", [](Problem& p) { p.dtau[1] = -0.5; }, "optical depth of layer 2 = -0.5"},
    {"AlbedoAboveOne", [](Problem& p) { p.ssa[0] = 1.5; }, "single-scattering albedo of layer 1 = 1.5"},
    {"NanAlbedo", [](Problem& p) { p.ssa[2] = std::nan(""); }, "single-scattering albedo of layer 3 = nan"},
    {"FirstMomentNotOne", [](Problem& p) { p.moments[1][0] = 0.9; }, "moment chi_0 of layer 2 = 0.9"},
    {"MomentAboveOne", [](Problem& p) { p.moments[1][3] = 1.2; }, "moment chi_3 of layer 2 = 1.2"},
    {"PureForwardPeak",
     [](Problem& p) {
       p.ssa[1] = 1.0;
       p.moments[1] = std::vector<double>(40, 1.0);
     },
     "chi_16 of layer 2 = 1 with albedo 1"},
    {"TooManyMoments", [](Problem& p) { p.moments[2] = hg(0.5, 80); }, "81 moments of layer 3 exceed the capacity of 65"},
    {"MomentListsMissing", [](Problem& p) { p.moments.pop_back(); }, "2 moment lists for 3 layers"},
    {"TooManyLayers",
     [](Problem& p) {
       p.dtau.push_back(0.1);
       p.ssa.push_back(0.1);
       p.moments.push_back({1.0});
     },
     "4 layers exceed the capacity of 3"},
    {"SunBelowHorizon", [](Problem& p) { p.mu0 = 0.0; }, "mu0 = 0"},
    {"SunAboveZenith", [](Problem& p) { p.mu0 = 1.2; }, "mu0 = 1.2"},
    {"NegativeBeam", [](Problem& p) { p.beam_flux = -1; }, "beam flux = -1"},
    {"SurfaceAlbedo", [](Problem& p) { p.albedo = -0.1; }, "surface albedo = -0.1"},
    {"HorizontalView", [](Problem& p) { p.umu[2] = 0.0; }, "umu[2] = 0: horizontal"},
    {"ViewBeyondPole", [](Problem& p) { p.umu[0] = -1.5; }, "umu[0] = -1.5"},
    {"DepthBelowBottom", [](Problem& p) { p.utau[3] = 2.5; }, "utau[3] = 2.5 outside 0 .. 2.3"},
    {"TooManyDepths", [](Problem& p) { p.utau.push_back(1.0); }, "5 output depths exceed the capacity of 4"},
    {"AnglesWithoutAzimuths", [](Problem& p) { p.phi_deg.clear(); }, "polar directions without azimuths"},
};

class Rejects : public ::testing::TestWithParam<BadInput> {};

TEST_P(Rejects, NamingTheValue) {
  const Problem ok = good();
  DiscreteOrdinates solver(capacity_for(ok, 16));
  Problem p = ok;
  GetParam().spoil(p);
  try {
    solver.solve(p);
    FAIL() << "accepted";
  } catch (const input_error& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(solver.solve(ok));  // the solver stays usable
}

INSTANTIATE_TEST_SUITE_P(Inputs, Rejects, ::testing::ValuesIn(bad_inputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rejects, OddNumberOfStreams) {
  Capacity cap;
  cap.streams = 7;
  try {
    DiscreteOrdinates solver(cap);
    FAIL() << "accepted";
  } catch (const input_error& e) {
    EXPECT_NE(std::string(e.what()).find("number of streams 7"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace rtsolve::solver::test
