// Size-integrated optics of lognormal mixtures against independently computed
// figures (tests/data/lognormal.txt) and the identities the integrals obey.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtsolve/mie/lognormal.hpp"
#include "rtsolve/simd.hpp"
#include "table.hpp"

namespace rtsolve::mie {
namespace {

using test::read_table;

// One row of lognormal.txt: case, wavelength, n, k, two modes (sigma, rmean,
// Nc), ext, sca, ssa, g, per mode (ext, sca, ssa, g), P[181], chi[65].
struct Reference {
  std::vector<double> row;
  double wavelength() const { return row[1]; }
  std::vector<LognormalMode> modes() const {
    const RefractiveIndex m{row[2], row[3]};
    return {{row[4], row[5], row[6], 0.05, 15.0, m}, {row[7], row[8], row[9], 0.05, 15.0, m}};
  }
  double ext() const { return row[10]; }
  double ssa() const { return row[12]; }
  double g() const { return row[13]; }
  double mode_ssa(int q) const { return row[16 + 4 * q]; }
  double mode_g(int q) const { return row[17 + 4 * q]; }
  double phase(int deg) const { return row[22 + deg]; }
  double chi(int l) const { return row[203 + l]; }
  std::string name() const {
    return "case " + std::to_string(static_cast<int>(row[0])) + " at " +
           std::to_string(row[1]) + " um, k = " + std::to_string(row[3]);
  }
};

std::vector<Reference> references() {
  std::vector<Reference> refs;
  for (auto& r : read_table("lognormal.txt")) refs.push_back({std::move(r)});
  return refs;
}

double rel(double v, double ref) { return std::abs(v - ref) / std::abs(ref); }

// Eight bimodal aerosols (continental to dust, k = 0.001 to 0.01) at three
// wavelengths, with the default quadrature. The reference's own convergence is
// about 1e-7 in SSA and g and 2e-5 in the phase function near 180 degrees.
TEST(MieLognormal, MatchesReferenceMixtures) {
  for (const Reference& ref : references()) {
    SCOPED_TRACE(ref.name());
    const auto modes = ref.modes();
    MieSettings st;
    st.n_moments = 64;
    const LognormalOptics o = lognormal_optics(modes, ref.wavelength(), st);
    EXPECT_LT(rel(o.total.ext, ref.ext()), 1e-5);
    EXPECT_LT(rel(o.total.ssa, ref.ssa()), 1e-5);
    EXPECT_LT(rel(o.total.g, ref.g()), 1e-5);
    for (int q = 0; q < 2; ++q) {
      EXPECT_LT(rel(o.modes[q].ssa, ref.mode_ssa(q)), 1e-5) << "mode " << q + 1;
      EXPECT_LT(rel(o.modes[q].g, ref.mode_g(q)), 1e-5) << "mode " << q + 1;
    }
    ASSERT_EQ(o.total.phase.size(), 181u);
    for (int deg = 0; deg <= 180; ++deg)
      EXPECT_LT(rel(o.total.phase[deg], ref.phase(deg)), 1e-4) << "P at " << deg << " deg";
    ASSERT_EQ(o.total.chi.size(), 65u);
    for (int l = 0; l <= 64; ++l) EXPECT_NEAR(o.total.chi[l], ref.chi(l), 1e-6) << "chi_" << l;
  }
}

// The cheaper path (no angular sums) gives the same coefficients, SSA and g.
TEST(MieLognormal, BulkPathMatchesReferenceMixtures) {
  MieSettings bulk;
  bulk.angular = false;
  for (const Reference& ref : references()) {
    SCOPED_TRACE(ref.name());
    const auto modes = ref.modes();
    const LognormalOptics o = lognormal_optics(modes, ref.wavelength(), bulk);
    EXPECT_LT(rel(o.total.ext, ref.ext()), 1e-5);
    EXPECT_LT(rel(o.total.ssa, ref.ssa()), 1e-5);
    EXPECT_LT(rel(o.total.g, ref.g()), 1e-5);
    EXPECT_TRUE(o.total.phase.empty());
    EXPECT_TRUE(o.total.chi.empty());
  }
}

// The moments come from Gauss rules sized to the series: chi_0 = 1 (the
// angular integral reproduces Qsca) and chi_1 = g (the angular integral
// reproduces Bohren & Huffman's coefficient formula) to rounding, for the
// mixture and each mode, also when the radiative transfer asks for 200 moments.
TEST(MieLognormal, MomentsReproduceScatteringAndAsymmetry) {
  const RefractiveIndex m{1.52, 0.03};
  const std::vector<LognormalMode> modes{{1.49, 0.09, 20.0, 0.05, 15.0, m},
                                         {2.12, 0.57, 0.05, 0.05, 15.0, m}};
  for (int L : {64, 200}) {
    MieSettings st;
    st.n_moments = L;
    const LognormalOptics o = lognormal_optics(modes, 0.332, st);
    ASSERT_EQ(o.total.chi.size(), static_cast<std::size_t>(L) + 1);
    for (const ModeOptics* mo : {&o.total, &o.modes[0], &o.modes[1]}) {
      EXPECT_NEAR(mo->chi[0], 1.0, 1e-12) << "L = " << L;
      EXPECT_NEAR(mo->chi[1], mo->g, 1e-12) << "L = " << L;
    }
  }
}

// Without absorption the mixture's albedo is 1 to rounding.
TEST(MieLognormal, NonAbsorbingMixtureHasUnitAlbedo) {
  const RefractiveIndex m{1.33, 0.0};
  const std::vector<LognormalMode> modes{{1.6, 0.1, 10.0, 0.05, 15.0, m},
                                         {2.0, 0.8, 0.01, 0.05, 15.0, m}};
  MieSettings bulk;
  bulk.angular = false;
  const LognormalOptics o = lognormal_optics(modes, 0.44, bulk);
  EXPECT_NEAR(o.total.ssa, 1.0, 1e-12);
  EXPECT_NEAR(o.total.abs / o.total.ext, 0.0, 1e-12);
}

// ... and never above 1: the solver rejects an albedo of 1 + 2e-16, which
// stopped every fit whose secant step reached k = 0.
TEST(MieLognormal, NonAbsorbingAlbedoNeverExceedsOne) {
  MieSettings bulk;
  bulk.angular = false;
  for (const double n : {1.33, 1.40, 1.48, 1.55, 1.60})
    for (const double wl_um : {0.30, 0.332, 0.368, 0.44, 0.67}) {
      const RefractiveIndex m{n, 0.0};
      const std::vector<LognormalMode> modes{{1.5, 0.08, 10.0, 0.05, 15.0, m},
                                             {2.0, 0.7, 0.01, 0.05, 15.0, m}};
      EXPECT_LE(lognormal_optics(modes, wl_um, bulk).total.ssa, 1.0) << "n " << n << " at " << wl_um << " um";
    }
}

// Particles far below the wavelength scatter as dipoles: P = 3/4 (1 + cos^2),
// so g = 0 and chi_2 = 1/10 (corrections of order x^2, here 1e-5).
TEST(MieLognormal, TinyParticlesScatterAsRayleigh) {
  const std::vector<LognormalMode> modes{{1.5, 1e-4, 1.0, 1e-5, 1e-3, {1.5, 0.0}}};
  MieSettings st;
  st.n_moments = 3;
  const LognormalOptics o = lognormal_optics(modes, 0.5, st);
  for (int deg = 0; deg <= 180; deg += 15) {
    const double mu = std::cos(deg * std::numbers::pi / 180.0);
    EXPECT_NEAR(o.total.phase[deg], 0.75 * (1.0 + mu * mu), 3e-5) << deg << " deg";
  }
  EXPECT_NEAR(o.total.g, 0.0, 3e-5);
  EXPECT_NEAR(o.total.chi[2], 0.1, 3e-6);
  EXPECT_NEAR(o.total.chi[3], 0.0, 3e-6);
}

// Modes of different indices are integrated apart and mixed by their
// coefficients; a mode split into two radius ranges adds up to the whole.
TEST(MieLognormal, MixesModesByTheirCoefficients) {
  const LognormalMode fine{1.5, 0.08, 30.0, 0.05, 15.0, {1.45, 0.005}};
  const LognormalMode coarse{2.0, 0.7, 0.02, 0.05, 15.0, {1.55, 0.002}};
  const std::vector<LognormalMode> both{fine, coarse};
  const LognormalOptics o = lognormal_optics(both, 0.368);
  const LognormalOptics f = lognormal_optics(std::vector{fine}, 0.368);
  const LognormalOptics c = lognormal_optics(std::vector{coarse}, 0.368);
  EXPECT_LT(rel(o.total.ext, f.total.ext + c.total.ext), 1e-12);
  EXPECT_LT(rel(o.total.sca, f.total.sca + c.total.sca), 1e-12);
  const double sca = f.total.sca + c.total.sca;
  EXPECT_LT(rel(o.total.g, (f.total.sca * f.total.g + c.total.sca * c.total.g) / sca), 1e-12);
  for (int deg : {0, 5, 60, 120, 178, 180}) {
    const double p = (f.total.sca * f.total.phase[deg] + c.total.sca * c.total.phase[deg]) / sca;
    EXPECT_LT(rel(o.total.phase[deg], p), 1e-12) << deg << " deg";
  }
  EXPECT_LT(rel(o.modes[1].ssa, c.total.ssa), 1e-12);

  LognormalMode lower = coarse, upper = coarse;
  lower.rmax_um = 1.0;
  upper.rmin_um = 1.0;
  const LognormalOptics split = lognormal_optics(std::vector{lower, upper}, 0.368);
  EXPECT_LT(rel(split.total.ext, c.total.ext), 1e-6);
  EXPECT_LT(rel(split.total.ssa, c.total.ssa), 1e-6);
  EXPECT_LT(rel(split.total.g, c.total.g), 1e-6);
  EXPECT_LT(rel(split.total.phase[180], c.total.phase[180]), 1e-5);
}

TEST(MieLognormal, RejectsUnphysicalInput) {
  const LognormalMode good{1.5, 0.1, 1.0, 0.05, 15.0, {1.5, 0.01}};
  auto with = [&](auto change) {
    LognormalMode m = good;
    change(m);
    return std::vector{m};
  };
  const std::vector<std::vector<LognormalMode>> bad{
      with([](LognormalMode& m) { m.sigma = 1.0; }),
      with([](LognormalMode& m) { m.rmean_um = 0.0; }),
      with([](LognormalMode& m) { m.nc = -1.0; }),
      with([](LognormalMode& m) { m.rmin_um = -0.05; }),
      with([](LognormalMode& m) { m.rmax_um = m.rmin_um; }),
      with([](LognormalMode& m) { m.m.im = -0.01; }),
      with([](LognormalMode& m) { m.m.re = 0.0; }),
  };
  for (std::size_t i = 0; i < bad.size(); ++i)
    EXPECT_THROW(lognormal_optics(bad[i], 0.332), std::invalid_argument) << "case " << i;
  EXPECT_THROW(lognormal_optics(std::vector{good}, 0.0), std::invalid_argument);
  EXPECT_NO_THROW(lognormal_optics(std::vector{good}, 0.332));
}

// The phase-function sums of one sphere: what the size integral adds up at
// each radius node, on every vector unit this machine has.
struct SumCase {
  double x;
  RefractiveIndex m;
  int n_mu;  // cosines cos(j * 90 deg / (n_mu - 1)), j = 0..n_mu-1 (1: mu = 1)
};
const SumCase sum_cases[] = {
    {0.3, {1.45, 0.0015}, 91},   // two terms: no pair of terms, odd tail only
    {7.9, {1.33, 0.0}, 13},      // a last block of 5 cosines
    {61.2, {1.45, 0.0015}, 91},  // the output angles, 11 blocks of 8 and 3
    {233.0, {1.55, 0.3}, 4},     // fewer cosines than one block
    {150.0, {1.52, 0.03}, 1},    // forward scattering alone
};

std::vector<double> cosines(int n) {
  std::vector<double> mu(static_cast<std::size_t>(n), 1.0);
  for (int j = 1; j < n; ++j) mu[j] = std::cos(j * std::numbers::pi / 2.0 / (n - 1));
  return mu;
}

std::string name(const SumCase& c) {
  return "x " + std::to_string(c.x) + ", m " + std::to_string(c.m.re) + " - " +
         std::to_string(c.m.im) + "i, " + std::to_string(c.n_mu) + " cosines";
}

// |S1|^2 + |S2|^2 at +mu and -mu from the amplitudes of the one-sphere code,
// within 1e-13 of the largest intensity (the forward one) plus 1e-12 relative:
// the sums are the same series, term for term, grouped otherwise.
TEST(MieAngularSums, AgreeWithTheAmplitudes) {
  for (const SumCase& c : sum_cases) {
    Coefficients coef;
    CoefficientWork work;
    coefficients(c.x, c.m, coef, work);
    const std::vector<double> mu = cosines(c.n_mu);
    std::vector<double> both(mu);
    for (double u : mu) both.push_back(-u);
    std::vector<complex> s1(both.size()), s2(both.size());
    amplitudes(coef, both, s1, s2);
    std::vector<double> plus, minus;
    detail::sphere_intensities(coef, mu, simd::Unit::scalar, plus, minus);
    ASSERT_EQ(plus.size(), mu.size());
    ASSERT_EQ(minus.size(), mu.size());
    const double forward = std::norm(s1[0]) + std::norm(s2[0]);
    for (std::size_t j = 0; j < both.size(); ++j) {
      const double ref = std::norm(s1[j]) + std::norm(s2[j]);
      const double got = j < mu.size() ? plus[j] : minus[j - mu.size()];
      EXPECT_NEAR(got, ref, 1e-13 * forward + 1e-12 * ref) << name(c) << ", mu " << both[j];
    }
  }
}

// Every unit sums each cosine in the same order with the same operations: the
// same bits as one cosine at a time, whatever the block and its tail.
TEST(MieAngularSums, EveryVectorUnitGivesTheSameBits) {
  using simd::Unit;
  const Unit units[] = {Unit::portable, Unit::avx2, Unit::avx512};
  EXPECT_TRUE(simd::available(simd::best_unit()));
  int compared = 0;
  for (const SumCase& c : sum_cases) {
    Coefficients coef;
    CoefficientWork work;
    coefficients(c.x, c.m, coef, work);
    const std::vector<double> mu = cosines(c.n_mu);
    std::vector<double> plus0, minus0;
    detail::sphere_intensities(coef, mu, Unit::scalar, plus0, minus0);
    for (Unit u : units) {
      if (!simd::available(u)) {
        std::vector<double> p, m;
        EXPECT_THROW(detail::sphere_intensities(coef, mu, u, p, m), std::invalid_argument);
        continue;
      }
      ++compared;
      std::vector<double> plus, minus;
      detail::sphere_intensities(coef, mu, u, plus, minus);
      ASSERT_EQ(plus.size(), mu.size());
      ASSERT_EQ(minus.size(), mu.size());
      for (std::size_t j = 0; j < mu.size(); ++j) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(plus[j]), std::bit_cast<std::uint64_t>(plus0[j]))
            << name(c) << ", unit " << static_cast<int>(u) << ", mu " << mu[j];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(minus[j]), std::bit_cast<std::uint64_t>(minus0[j]))
            << name(c) << ", unit " << static_cast<int>(u) << ", -mu " << mu[j];
      }
    }
  }
  EXPECT_GT(compared, 0);  // the portable unit at least
}

}  // namespace
}  // namespace rtsolve::mie
