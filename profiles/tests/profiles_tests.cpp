// The layer profile builder with the driver's Umkehr table: boundary
// altitudes, the records of "profile.dat" and their echo, the ozone
// renormalisation, the three grids, and the input limits.
#include "profiles/profiles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "profile_fixture.hpp"
#include "records/records.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using testdir::field;
using testdir::run_profiles;
using testdir::split_lines;

class Profiles : public testdir::ScratchTest {
 protected:
  profiles::Umkehr11 ozone = testdir::driver_ozone();
  profiles::Umkehr11 temp = testdir::driver_temp();
};

TEST_F(Profiles, UmkehrBoundaryAltitudesFollowTheHypsometricEquation) {
  profiles::ProfileSummary s;
  run_profiles(1, ozone, temp, &s);
  // The usual rounded figures for this table, and the recurrence
  // z(k+1) = z(k) + a^2 * 0.029271435 * T(k) * ln 2 evaluated separately (in
  // Python, to three decimals).
  const double rounded[11] = {0, 5.5, 10.4, 14.8, 19.2, 23.6, 28.1, 32.7, 37.6, 42.8, 48.3};
  const double worked[11] = {0, 5.543, 10.405, 14.828, 19.156, 23.546, 28.054, 32.716, 37.627, 42.837, 48.269};
  for (int m = 1; m <= 11; ++m) {
    EXPECT_NEAR(s.z_umk(m), rounded[m - 1], 0.06) << m;
    EXPECT_NEAR(s.z_umk(m), worked[m - 1], 0.0006) << m;
  }
  EXPECT_EQ(s.z_umk(1), 0.0);
  EXPECT_EQ(s.n_top, 49);
  // The first layer by hand: dz = (1 + 2.5/R)^2 * 0.029271435 * 273 * ln 2.
  const double a = (2.5 + 6356.8) / 6356.8;
  EXPECT_NEAR(s.z_umk(2), a * a * 0.029271435 * 273 * std::log(2.0), 1e-6);
}

TEST_F(Profiles, ConsoleGivesTheBoundaryPressuresTheTotalsAndEveryRecord) {
  profiles::ProfileSummary s;
  const auto out = run_profiles(1, ozone, temp, &s);
  ASSERT_EQ(out.size(), 11u + 1u + 100u);
  for (int m = 1; m <= 11; ++m) EXPECT_EQ(std::stod(out[m - 1]), std::ldexp(1.0, m - 11)) << m;

  // total_o3 [atm-cm], the density integral, o3_ratio.
  std::istringstream totals(out[11]);
  double total = 0, integral = 0, ratio = 0;
  totals >> total >> integral >> ratio;
  EXPECT_NEAR(total, 0.275, 1e-12);
  EXPECT_DOUBLE_EQ(total, s.total_o3);
  EXPECT_NEAR(ratio, 1.005, 0.002);
  EXPECT_GT(ratio, 1.0);
  EXPECT_NEAR(integral * ratio, total, 1e-12);

  const auto file = split_lines(read_file("profile.dat"));
  ASSERT_EQ(file.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(out[12 + i], file[i]) << i;
}

TEST_F(Profiles, RecordsOnAltitudeGridA) {
  run_profiles(1, ozone, temp);
  const auto rec = split_lines(read_file("profile.dat"));
  ASSERT_EQ(rec.size(), 100u);
  for (const auto& r : rec) EXPECT_EQ(r.size(), 42u);

  // First record: surface, exactly psurf, about 7e-8 kg/m3 and the
  // ozone-weighted temperature of the whole column.
  EXPECT_EQ(rec[0].substr(0, 22), "       0.0 1.01325E+03");
  EXPECT_NEAR(field(rec[0], 22, 10), 7.0e-8, 0.3e-8);
  EXPECT_EQ(rec[0].substr(32), " 2.270E+02");

  // Altitudes: 0-40 by 0.5, 41-48 by 1, 50-70 by 2.
  std::vector<double> z;
  for (int g = 1; g <= 81; ++g) z.push_back(0.5 * (g - 1));
  for (int a = 41; a <= 48; ++a) z.push_back(a);
  for (int a = 50; a <= 70; a += 2) z.push_back(a);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(field(rec[i], 0, 10), z[i]) << i;

  // Pressure falls with height; the density peaks near 24 km at ~3.3e-7.
  int peak = 0;
  for (int i = 1; i < 100; ++i) {
    EXPECT_LT(field(rec[i], 10, 12), field(rec[i - 1], 10, 12)) << i;
    if (field(rec[i], 22, 10) > field(rec[peak], 22, 10)) peak = i;
  }
  EXPECT_NEAR(z[peak], 24.0, 1.5);
  EXPECT_NEAR(field(rec[peak], 22, 10), 3.3e-7, 0.2e-7);

  // The top record (70 km) holds half the density of the 68-km record.
  EXPECT_NEAR(field(rec[99], 22, 10), 0.5 * field(rec[98], 22, 10), 0.0005 * field(rec[98], 22, 10));
}

TEST_F(Profiles, RenormalisedDensityIntegratesToTheTotalColumn) {
  // On the fine pressure levels the last density is not halved, so the
  // trapezoid of the written densities is the total column again.
  run_profiles(0, ozone, temp);
  const auto rec = split_lines(read_file("profile.dat"));
  double column = 0;
  for (int i = 0; i < 99; ++i) {
    column += (field(rec[i + 1], 0, 10) - field(rec[i], 0, 10)) * 0.5 *
              (field(rec[i], 22, 10) + field(rec[i + 1], 22, 10));
  }
  EXPECT_NEAR(column * 46696.8, 0.275, 0.275 * 2e-3);  // three printed digits
}

TEST_F(Profiles, FinePressureLevelOption) {
  profiles::ProfileSummary s;
  const auto out = run_profiles(0, ozone, temp, &s);
  ASSERT_EQ(out.size(), 11u + 100u);  // no totals record
  const auto rec = split_lines(read_file("profile.dat"));
  ASSERT_EQ(rec.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(out[11 + i], rec[i]);
  EXPECT_EQ(rec[0].substr(0, 22), "       0.0 1.01325E+03");
  // Record i is the fine level 10^((1-i)/20) atm.
  for (int i = 1; i <= 100; ++i) {
    const double p = std::pow(10.0, (1.0 - i) / 20.0) * 1013.25;
    EXPECT_NEAR(field(rec[i - 1], 10, 12), p, p * 1e-5) << i;
  }
  EXPECT_NEAR(field(rec[99], 10, 12), 1.12e-5 * 1013.25, 1e-4);
  // Twenty levels per decade of pressure are about 0.8 km apart near the
  // ground; the top level lies above 81 km.
  EXPECT_NEAR(field(rec[1], 0, 10), 0.8, 0.2);
  EXPECT_GT(field(rec[99], 0, 10), 81.0);
  // Not halved at the top: the last density is the whole column above pf(2)
  // spread over one level. Above 1e-3 atm the column is a power of pressure,
  // growing by a factor r per fine level, so with near-even level spacing the
  // last density is about 1/(r - 1) times the one below it; r follows from the
  // two densities below.
  auto alt = [&](int i) { return field(rec[i - 1], 0, 10); };
  auto den = [&](int i) { return field(rec[i - 1], 22, 10); };
  const double r = den(98) / den(99) * (alt(99) - alt(98)) / (alt(100) - alt(99));
  EXPECT_NEAR(den(100) / den(99), 1.0 / (r - 1.0), 0.1 / (r - 1.0));
}

TEST_F(Profiles, AltitudeGridB) {
  const auto out = run_profiles(2, ozone, temp);
  ASSERT_EQ(out.size(), 11u + 1u + 100u);
  const auto rec = split_lines(read_file("profile.dat"));
  ASSERT_EQ(rec.size(), 100u);
  std::vector<double> z;
  for (int g = 1; g <= 51; ++g) z.push_back(0.2 * (g - 1));
  for (double a = 10.5; a <= 20.0; a += 0.5) z.push_back(a);
  for (int a = 21; a <= 30; ++a) z.push_back(a);
  for (int a = 32; a <= 68; a += 2) z.push_back(a);
  ASSERT_EQ(z.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_NEAR(field(rec[i], 0, 10), z[i], 1e-9) << i;
  EXPECT_EQ(rec[0].substr(0, 22), "       0.0 1.01325E+03");
  EXPECT_EQ(rec[0].substr(32), " 2.270E+02");
  EXPECT_NEAR(field(rec[99], 22, 10), 0.5 * field(rec[98], 22, 10), 0.0005 * field(rec[98], 22, 10));
}

TEST_F(Profiles, DoublingTheOzoneDoublesOnlyTheDensities) {
  profiles::ProfileSummary s1, s2;
  run_profiles(1, ozone, temp, &s1);
  const auto one = split_lines(read_file("profile.dat"));
  profiles::Umkehr11 twice = ozone;
  for (auto& v : twice) v *= 2;
  run_profiles(1, twice, temp, &s2);
  const auto two = split_lines(read_file("profile.dat"));
  EXPECT_NEAR(s2.o3_ratio, s1.o3_ratio, 1e-12);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(two[i].substr(0, 22), one[i].substr(0, 22)) << i;
    EXPECT_EQ(two[i].substr(32), one[i].substr(32)) << i;
    const double d1 = field(one[i], 22, 10);
    EXPECT_NEAR(field(two[i], 22, 10), 2 * d1, 2 * d1 * 1e-3) << i;
  }
}

struct BadInput {
  const char* what;
  int layer;
  double t;  // layer temperature (0: scale every layer instead)
  double scale;
  const char* message;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.what; }

class ProfilesLimits : public Profiles, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ProfilesLimits, StopWithAMessageBeforeTheTablesOverrun) {
  const BadInput& c = GetParam();
  if (c.layer > 0) {
    temp(c.layer) = c.t;
  } else {
    for (auto& t : temp) t *= c.scale;
  }
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    profiles::profiles(1, 1013.25, ozone, temp);
  } catch (const records::stop_run& stop) {
    status = stop.status();
  }
  std::fflush(stdout);
  const auto out = split_lines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(status, 1) << c.what;
  ASSERT_FALSE(out.empty()) << c.what;
  EXPECT_EQ(out.back(), std::string(" ") + c.message) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ProfilesLimits,
    ::testing::Values(
        BadInput{"zero temperature", 3, 0.0, 1, "profiles: layer temperature must be positive"},
        BadInput{"negative temperature", 11, -5.0, 1, "profiles: layer temperature must be positive"},
        BadInput{"top below 1 km", 0, 0, 0.004, "profiles: top Umkehr boundary outside 1-82 km"},
        BadInput{"top above 82 km", 0, 0, 1.75, "profiles: top Umkehr boundary outside 1-82 km"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace

namespace {

TEST_F(Profiles, TopBoundaryJustInsideTheLimitsStillGivesAFullProfile) {
  // About 1.01 km (two whole-km altitudes splined) and about 80 km (the
  // kilometre table filled almost to its end by the spline).
  for (double scale : {0.0215, 1.64}) {
    profiles::Umkehr11 t = temp;
    for (auto& v : t) v *= scale;
    profiles::ProfileSummary s;
    run_profiles(1, ozone, t, &s);
    EXPECT_GE(s.z_umk(11), 1.0) << scale;
    EXPECT_LT(s.z_umk(11), 82.0) << scale;
    const auto rec = split_lines(read_file("profile.dat"));
    ASSERT_EQ(rec.size(), 100u) << scale;
    EXPECT_EQ(rec[0].substr(0, 22), "       0.0 1.01325E+03") << scale;
  }
}

}  // namespace
