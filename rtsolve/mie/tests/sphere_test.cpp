// Single-sphere Mie results against published and independently computed
// figures (sources in tests/data/*.txt), and the limits the theory fixes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "rtsolve/mie/sphere.hpp"
#include "table.hpp"

namespace rtsolve::mie {
namespace {

using test::read_table;

std::vector<double> cos_deg(std::initializer_list<double> deg) {
  std::vector<double> mu;
  for (double d : deg) mu.push_back(std::cos(d * std::numbers::pi / 180.0));
  return mu;
}

double rel(double v, double ref) { return std::abs(v - ref) / std::abs(ref); }

// |S - S_ref| relative to |S_ref|: the amplitude's modulus carries the figures.
double rel(complex v, complex ref) { return std::abs(v - ref) / std::abs(ref); }

complex at(const std::vector<double>& row, std::size_t i) { return {row[i], row[i + 1]}; }

// x in {0.1, 1, 10, 100, 1000} and six indices from 1.33 - 1e-8 i to 1.5 - i:
// miepython 3.3 sums the same number of terms, so everything agrees to rounding.
TEST(MieSphere, AgreesWithIndependentCodeOnGrid) {
  const auto mu = cos_deg({0, 30, 60, 90, 120, 150, 180});
  for (const auto& r : read_table("sphere_grid.txt")) {
    const double x = r[0];
    SCOPED_TRACE("x = " + std::to_string(x) + ", m = " + std::to_string(r[1]) + " - " +
                 std::to_string(r[2]) + " i");
    const SphereResult s = sphere(x, {r[1], r[2]}, mu);
    EXPECT_LT(rel(s.eff.qext, r[3]), 1e-9);
    EXPECT_LT(rel(s.eff.qsca, r[4]), 1e-9);
    EXPECT_LT(rel(s.eff.qabs, r[5]), 1e-6);
    EXPECT_LT(rel(s.eff.g, r[6]), 1e-9);
    EXPECT_LT(rel(s.eff.qback, r[7]), 1e-6);
    for (std::size_t j = 0; j < mu.size(); ++j) {
      EXPECT_LT(rel(s.s1[j], at(r, 8 + 2 * j)), 1e-6) << "S1 at " << 30 * j << " deg";
      EXPECT_LT(rel(s.s2[j], at(r, 22 + 2 * j)), 1e-6) << "S2 at " << 30 * j << " deg";
    }
  }
}

// Wiscombe's MIEV0 test cases (NCAR/TN-140+STR), from x = 0.055 to 10000 and
// m from 0.75 to 10 - 10i and a perfect conductor, printed to 7 digits. MIEV0
// sums one or two terms fewer (x + 4 x^(1/3) + 1), far below those digits.
// Amplitudes are judged against the forward amplitude |S(0)|, the scale of the
// printed figures: at a deep minimum (S2 near 60 degrees for x = 0.1) seven
// printed digits of a component are fewer correct digits of the whole.
TEST(MieSphere, ReproducesMiev0PublishedSuite) {
  const auto mu = cos_deg({0, 30, 60, 90, 120, 150, 180});
  for (const auto& r : read_table("miev0_suite.txt")) {
    const int id = static_cast<int>(r[0]);
    const double x = r[1];
    SCOPED_TRACE("MIEV0 case " + std::to_string(id));
    const bool conductor = r[3] < 0.0;
    const SphereResult s = conductor ? sphere_perfect_conductor(x, mu) : sphere(x, {r[2], r[3]}, mu);
    // Case 1's published figures come from MIEV0's small-particle formula, which
    // differs from the full series by 8e-5 at x = 0.099.
    const double tol = id == 1 ? 2e-4 : 2e-6;
    EXPECT_LT(rel(s.eff.qext, r[4]), tol);
    EXPECT_LT(rel(s.eff.qsca, r[5]), tol);
    EXPECT_LT(rel(s.eff.g, r[6]), tol);
    const double s0 = std::abs(at(r, 7));
    for (std::size_t j = 0; j < mu.size(); ++j) {
      EXPECT_LT(std::abs(s.s1[j] - at(r, 7 + 2 * j)), tol * s0) << "S1 at " << 30 * j << " deg";
      EXPECT_LT(std::abs(s.s2[j] - at(r, 21 + 2 * j)), tol * s0) << "S2 at " << 30 * j << " deg";
    }
  }
}

// Appendix III of the same report, every 10 degrees up to x = 5000, at its
// printed digits: 5 for Q, 4 for S (half a unit of the last digit, relative to
// the amplitude's modulus).
TEST(MieSphere, ReproducesNcarAppendixSamples) {
  std::vector<double> mu;
  for (int d = 0; d <= 180; d += 10) mu.push_back(std::cos(d * std::numbers::pi / 180.0));
  for (const auto& r : read_table("ncar_appendix3.txt")) {
    SCOPED_TRACE("x = " + std::to_string(r[0]) + ", k = " + std::to_string(r[2]));
    const SphereResult s = sphere(r[0], {r[1], r[2]}, mu);
    EXPECT_LT(rel(s.eff.qext, r[3]), 5e-5);
    EXPECT_LT(rel(s.eff.qsca, r[4]), 5e-5);
    EXPECT_LT(rel(s.eff.qext - s.eff.g * s.eff.qsca, r[5]), 5e-5);  // Qpr
    for (std::size_t j = 0; j < mu.size(); ++j) {
      const complex s1 = at(r, 6 + 2 * j), s2 = at(r, 44 + 2 * j);
      EXPECT_LE(std::abs(s.s1[j] - s1), 5e-4 * std::abs(s1)) << "S1 at " << 10 * j << " deg";
      EXPECT_LE(std::abs(s.s2[j] - s2), 5e-4 * std::abs(s2)) << "S2 at " << 10 * j << " deg";
    }
  }
}

// Small spheres scatter as dipoles (Bohren & Huffman sec. 5.2): with
// L = (m^2 - 1)/(m^2 + 2), Qsca = 8/3 x^4 |L|^2 and Qabs = 4 x Im(-L) (m = n - ik),
// with relative corrections of order x^2; g vanishes like x^2.
TEST(MieSphere, ApproachesRayleighLimit) {
  const std::array<RefractiveIndex, 4> indices{{{1.33, 0.0}, {1.5, 0.01}, {1.55, 0.1}, {2.0, 1.0}}};
  const double x = 1e-3;
  for (const RefractiveIndex m : indices) {
    SCOPED_TRACE("m = " + std::to_string(m.re) + " - " + std::to_string(m.im) + " i");
    const complex mc(m.re, -m.im);
    const complex L = (mc * mc - 1.0) / (mc * mc + 2.0);
    const SphereResult s = sphere(x, m);
    EXPECT_LT(rel(s.eff.qsca, 8.0 / 3.0 * std::pow(x, 4) * std::norm(L)), 1e-5);
    if (m.im > 0.0) {
      EXPECT_LT(rel(s.eff.qabs, -4.0 * x * L.imag()), 1e-5);
    }
    EXPECT_LT(std::abs(s.eff.g), 1e-5);
    // The dipole's backscatter is 1.5 times its mean: Qback = 1.5 Qsca.
    EXPECT_LT(rel(s.eff.qback, 1.5 * s.eff.qsca), 1e-5);
  }
}

// Without absorption every extinguished photon is scattered: Qsca = Qext to
// rounding, over the whole range of size parameters.
TEST(MieSphere, NonAbsorbingSphereHasUnitAlbedo) {
  for (double x : {0.01, 0.7, 5.0, 63.0, 850.0, 10000.0}) {
    for (double n : {0.75, 1.33, 1.52, 3.0}) {
      const SphereResult s = sphere(x, {n, 0.0});
      EXPECT_NEAR(s.eff.qsca / s.eff.qext, 1.0, 1e-12) << "x = " << x << ", n = " << n;
    }
  }
}

// The continued-fraction start of the downward recurrence against the same
// recurrence started far above with D = 0 (Bohren & Huffman's start), whose
// starting error has died out by then; includes |Im z| up to 1.4e5.
TEST(MieSphere, ContinuedFractionStartMatchesLongRecurrence) {
  const std::array<complex, 6> zs{{{0.5, 0.0}, {15.2, -0.3}, {150.0, 0.0}, {440.8, 8.7},
                                   {100.0, 100.0}, {1e5, 1e5}}};
  for (const complex z : zs) {
    const int n = static_cast<int>(std::abs(z) * 0.7) + 3;
    const int start = static_cast<int>(std::abs(z)) + n + 200;
    complex d = 0.0;
    for (int k = start; k > n; --k) d = double(k) / z - 1.0 / (d + double(k) / z);
    const complex cf = detail::log_derivative_cf(n, z);
    EXPECT_LT(std::abs(cf - d), 1e-12 * std::abs(d)) << "z = " << z << ", n = " << n;
  }
}

}  // namespace
}  // namespace rtsolve::mie

namespace rtsolve::mie {
namespace {

// Several spheres at once give each sphere's efficiencies and scaled
// coefficients to the bit, at every batch width the processor runs:
// neighbouring radii as a size integral batches them, a batch that mixes
// series of very different length (a lane ends hundreds of terms before the
// others, one lies below and one above n = x where psi_n changes
// recurrence), and a count that leaves a partial last batch; absorbing,
// lossless and strongly absorbing indices. The coefficients' arrays are
// reused from call to call, as a size integral reuses them. (The
// backscattering efficiency is not summed in batches.)
TEST(MieSphere, BatchGivesTheEfficienciesAndCoefficientsOfEachSphere) {
  std::vector<double> xs;
  for (double u = std::log(0.02); u < std::log(320.0); u += 0.037) xs.push_back(std::exp(u));
  for (double x : {0.7, 284.0, 3.1, 150.0, 9.99, 10.01, 1e-3, 42.0, 42.0, 600.0, 0.05}) xs.push_back(x);
  const std::vector<RefractiveIndex> indices{{1.45, 0.0015}, {1.33, 0.0}, {1.52, 0.03},
                                             {1.5, 1.0}, {2.0, 1e-8}};
  std::vector<int> widths;
  for (int w = 2; w <= batch_lanes(); w *= 2) widths.push_back(w);
  ASSERT_FALSE(widths.empty());
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  const auto same_values = [&](const std::vector<double>& got, const std::vector<double>& want,
                               std::size_t count, const char* what) {
    ASSERT_GE(got.size(), count) << what;
    for (std::size_t k = 0; k < count; ++k)
      ASSERT_EQ(bits(got[k]), bits(want[k])) << what << " n " << k / 2 + 1 << (k % 2 ? " im" : " re");
  };
  for (const RefractiveIndex& m : indices) {
    std::vector<Efficiencies> one(xs.size());
    std::vector<ScaledCoefficients> one_scaled(xs.size());
    Coefficients c;
    CoefficientWork w;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      coefficients(xs[i], m, c, w);
      one[i] = efficiencies(xs[i], c);
      scale_coefficients(c, true, one_scaled[i]);
    }
    for (int lanes : widths) {
      std::vector<ScaledCoefficients> scaled(xs.size());
      for (std::size_t count : {xs.size(), xs.size() - 3, std::size_t{1}}) {
        std::vector<Efficiencies> batch(count), with_coefficients(count);
        efficiencies_batch(std::span(xs).first(count), m, batch, lanes);
        // With the copies of the coefficients, then (the full count) without.
        const bool again = count != xs.size();
        coefficients_batch(std::span(xs).first(count), m, again, with_coefficients,
                           std::span(scaled).first(count), lanes);
        for (std::size_t i = 0; i < count; ++i) {
          SCOPED_TRACE("m = " + std::to_string(m.re) + " - " + std::to_string(m.im) + "i, x = " +
                       std::to_string(xs[i]) + ", " + std::to_string(lanes) + " lanes, " +
                       std::to_string(count) + " spheres");
          for (const Efficiencies& e : {batch[i], with_coefficients[i]}) {
            EXPECT_EQ(bits(e.qext), bits(one[i].qext));
            EXPECT_EQ(bits(e.qsca), bits(one[i].qsca));
            EXPECT_EQ(bits(e.qabs), bits(one[i].qabs));
            EXPECT_EQ(bits(e.g), bits(one[i].g));
          }
          const ScaledCoefficients& s = scaled[i];
          const ScaledCoefficients& ref = one_scaled[i];
          ASSERT_EQ(s.terms, ref.terms);
          const std::size_t values = 2 * static_cast<std::size_t>(ref.terms);
          same_values(s.a, ref.a, values, "a");
          same_values(s.b, ref.b, values, "b");
          if (again) {
            same_values(s.a_again, ref.a_again, values, "a again");
            same_values(s.b_again, ref.b_again, values, "b again");
          } else {
            EXPECT_TRUE(s.a_again.empty() && s.b_again.empty());
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace rtsolve::mie
