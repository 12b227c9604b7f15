// Size modes and UV refractive index: the 440-nm index on the grid, the
// lognormal conversions and the wavelength grid.
#include "models/aermodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using models::InversionAerosol;

InversionAerosol typical_inversion() {
  InversionAerosol a;
  a.rr440 = 1.5f;
  a.ri440 = 0.010f;
  a.vf = 0.05f;
  a.vc = 0.08f;
  a.rvf = 0.15f;
  a.rvc = 2.8f;
  a.lnsf = 0.4f;
  a.lnsc = 0.7f;
  return a;
}

models::AerosolModes run(const InversionAerosol& a) {
  testing::internal::CaptureStdout();
  auto m = models::aermodes(a);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " get_aeronet < \n");
  return m;
}

TEST(Aermodes, The440nmIndexIsUsedEverywhereForBothModes) {
  InversionAerosol a = typical_inversion();
  const auto m = run(a);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(m.refr_re1(i), 1.5f) << i;
    EXPECT_EQ(m.refr_im1(i), 0.010f) << i;
    EXPECT_EQ(m.refr_re2(i), m.refr_re1(i)) << i;
    EXPECT_EQ(m.refr_im2(i), m.refr_im1(i)) << i;
  }
}

TEST(Aermodes, WavelengthGridIsTheTwelvePointUvGrid) {
  InversionAerosol a = typical_inversion();
  const auto m = run(a);
  const double expected[12] = {0.28, 0.30, 0.32, 0.34, 0.36, 0.38, 0.40, 0.42, 0.44, 0.46, 0.48, 0.50};
  for (int i = 1; i <= 12; ++i) EXPECT_FLOAT_EQ(m.lam(i), static_cast<float>(expected[i - 1])) << i;
  EXPECT_EQ(m.lam(12), 0.5f);
}

TEST(Aermodes, LognormalVolumeParametersBecomeNumberParameters) {
  InversionAerosol a = typical_inversion();
  const auto m = run(a);
  // r_n = r_v exp(-3 s^2); N = 3/(4 pi) V / r_n^3 exp(-4.5 s^2), in double.
  const double pi = 3.14159265358979;
  auto check = [&](double lns, double rv, double v, float sigma, float rmean, float nc) {
    const double rn = rv * std::exp(-3 * lns * lns);
    EXPECT_NEAR(sigma, std::exp(lns), 1e-6 * std::exp(lns));
    EXPECT_NEAR(rmean, rn, 2e-6 * rn);
    const double n = 3 / (4 * pi) * v / (rn * rn * rn) * std::exp(-4.5 * lns * lns);
    EXPECT_NEAR(nc, n, 1e-5 * n);
  };
  check(0.4, 0.15, 0.05, m.sigma1, m.rmean1, m.Nc1);
  check(0.7, 2.8, 0.08, m.sigma2, m.rmean2, m.Nc2);
}

TEST(Aermodes, ZeroWidthKeepsTheRadiusAndGivesTheBareVolumeRatio) {
  InversionAerosol a = typical_inversion();
  a.lnsf = 0.0f;
  const auto m = run(a);
  EXPECT_EQ(m.sigma1, 1.0f);
  EXPECT_FLOAT_EQ(m.rmean1, 0.15f);
  EXPECT_FLOAT_EQ(m.Nc1, 0.238732f * 0.05f / (0.15f * 0.15f * 0.15f));
}

}  // namespace
