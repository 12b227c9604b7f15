// Size modes and UV refractive index: the switches, the lognormal conversions
// and the wavelength grid.
#include "models/aermodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

using models::AermodesSettings;
using models::InversionAerosol;

InversionAerosol typical_inversion() {
  InversionAerosol a;
  a.rr440 = 1.5f;
  a.rr670 = 1.4f;
  a.ri440 = 0.010f;
  a.ri670 = 0.004f;
  a.vf = 0.05f;
  a.vc = 0.08f;
  a.rvf = 0.15f;
  a.rvc = 2.8f;
  a.lnsf = 0.4f;
  a.lnsc = 0.7f;
  a.tau440 = 0.5f;
  return a;
}

models::AerosolModes run(const AermodesSettings& s, InversionAerosol& a) {
  testing::internal::CaptureStdout();
  auto m = models::aermodes(s, a);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " get_aeronet < \n");
  return m;
}

TEST(Aermodes, DriverSwitchesUseThe440nmIndexEverywhereForBothModes) {
  InversionAerosol a = typical_inversion();
  const auto m = run(AermodesSettings{}, a);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(m.refr_re1(i), 1.5f) << i;
    EXPECT_EQ(m.refr_im1(i), 0.010f) << i;
    EXPECT_EQ(m.refr_re2(i), m.refr_re1(i)) << i;
    EXPECT_EQ(m.refr_im2(i), m.refr_im1(i)) << i;
  }
}

TEST(Aermodes, WavelengthGridIsTheTwelvePointUvGrid) {
  InversionAerosol a = typical_inversion();
  const auto m = run(AermodesSettings{}, a);
  const double expected[12] = {0.28, 0.30, 0.32, 0.34, 0.36, 0.38, 0.40, 0.42, 0.44, 0.46, 0.48, 0.50};
  for (int i = 1; i <= 12; ++i) EXPECT_FLOAT_EQ(m.lam(i), static_cast<float>(expected[i - 1])) << i;
  EXPECT_EQ(m.lam(12), 0.5f);
}

TEST(Aermodes, SlopedIndexIsTheLineThroughThe440And670nmValues) {
  InversionAerosol a = typical_inversion();
  AermodesSettings s;
  s.flat_index = false;
  const auto m = run(s, a);
  // Extrapolated into the UV: about 1.57 at 0.28 um and 1.47 at 0.50 um.
  EXPECT_NEAR(m.refr_re1(1), 1.5 + (0.44 - 0.28) / 0.23 * 0.1, 2e-6);
  EXPECT_NEAR(m.refr_re1(12), 1.5 - 0.06 / 0.23 * 0.1, 2e-6);
  EXPECT_NEAR(m.refr_re1(9), 1.5, 2e-6);
  EXPECT_NEAR(m.refr_im1(1), 0.010 + (0.16 / 0.23) * 0.006, 1e-7);
  EXPECT_NEAR(m.refr_im1(12), 0.010 - (0.06 / 0.23) * 0.006, 1e-7);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(m.refr_re2(i), m.refr_re1(i));
    EXPECT_EQ(m.refr_im2(i), m.refr_im1(i));
  }
  // Decreasing with wavelength throughout (rr440 > rr670).
  for (int i = 2; i <= 12; ++i) EXPECT_LT(m.refr_re1(i), m.refr_re1(i - 1)) << i;
}

TEST(Aermodes, LognormalVolumeParametersBecomeNumberParameters) {
  InversionAerosol a = typical_inversion();
  const auto m = run(AermodesSettings{}, a);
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
  const auto m = run(AermodesSettings{}, a);
  EXPECT_EQ(m.sigma1, 1.0f);
  EXPECT_FLOAT_EQ(m.rmean1, 0.15f);
  EXPECT_FLOAT_EQ(m.Nc1, 0.238732f * 0.05f / (0.15f * 0.15f * 0.15f));
}

TEST(Aermodes, SizeModelReplacesTheInversionAndIsWrittenBack) {
  AermodesSettings s;
  s.model_size = true;
  InversionAerosol a = typical_inversion();
  a.tau440 = 0.0f;
  auto m = run(s, a);
  EXPECT_EQ(a.vf, 0.0f);
  EXPECT_EQ(m.Nc1, 0.0f);
  EXPECT_FLOAT_EQ(a.vc, 0.01f);
  EXPECT_FLOAT_EQ(a.rvf, 0.12f);
  EXPECT_FLOAT_EQ(a.rvc, 3.03f);
  EXPECT_FLOAT_EQ(a.lnsf, 0.38f);
  EXPECT_FLOAT_EQ(a.lnsc, 0.75f);

  a = typical_inversion();
  a.tau440 = 1.0f;
  m = run(s, a);
  EXPECT_FLOAT_EQ(a.vf, 0.15f);
  EXPECT_FLOAT_EQ(a.vc, 0.05f);
  EXPECT_FLOAT_EQ(a.rvf, 0.23f);
  EXPECT_FLOAT_EQ(a.rvc, 3.52f);
  EXPECT_FLOAT_EQ(m.sigma1, std::exp(0.38f));
}

TEST(Aermodes, FixedRealIndexWinsOverTheIndexModel) {
  InversionAerosol a = typical_inversion();  // tau440 = 0.5
  AermodesSettings s;
  s.model_index = true;
  auto m = run(s, a);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_FLOAT_EQ(m.refr_re1(i), 1.395f);
    EXPECT_FLOAT_EQ(m.refr_re2(i), 1.395f);
    EXPECT_FLOAT_EQ(m.refr_im1(i), 0.003f);
    EXPECT_FLOAT_EQ(m.refr_im2(i), 0.003f);
  }
  s.fix_rr = true;
  s.rr_fixed = 1.33f;
  m = run(s, a);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(m.refr_re1(i), 1.33f);
    EXPECT_EQ(m.refr_re2(i), 1.33f);
    EXPECT_FLOAT_EQ(m.refr_im1(i), 0.003f);  // the imaginary part is left alone
  }
  // fix_rr alone over the flat inversion index.
  s.model_index = false;
  m = run(s, a);
  EXPECT_EQ(m.refr_re1(3), 1.33f);
  EXPECT_EQ(m.refr_im1(3), 0.010f);
}

}  // namespace
