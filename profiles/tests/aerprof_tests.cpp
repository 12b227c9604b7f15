// Profile files from "profile.dat": the six files, the aerosol Gaussian, the
// NO2 layer and its column, and the level-count stop.
#include "profiles/aerprof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "profile_fixture.hpp"
#include "profiles/profiles.hpp"
#include "records/records.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

using testdir::field;
using testdir::split_lines;

const char* const prf_files[6] = {"pressure.prf", "ozone.prf",   "temperature.prf",
                                  "aerosol.prf",  "gas2.prf",    "water.prf"};

class Aerprof : public testdir::ScratchTest {
 protected:
  // profile.dat of the driver's atmosphere.
  void driver_profile() {
    testdir::run_profiles(1, testdir::driver_ozone(), testdir::driver_temp());
  }
  // Runs aerprof with standard output captured; returns the console text.
  std::string run(const profiles::AerprofSettings& s, int* stop_status = nullptr) {
    testing::internal::CaptureStdout();
    try {
      profiles::aerprof(s);
    } catch (const records::stop_run& stop) {
      if (stop_status != nullptr) *stop_status = stop.status();
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  static profiles::AerprofSettings driver_settings() {
    profiles::AerprofSettings s;  // peak 0 km, width 0.5 km, gas below 800 hPa, 100 levels
    s.no2 = 0.0003f;
    return s;
  }
};

TEST_F(Aerprof, DriverSettingsWriteSixFilesOnTheProfileLevels) {
  driver_profile();
  const std::string out = run(driver_settings());
  EXPECT_EQ(out, " GAUSSIAN PEAK AT    0. KM WITH WIDTH   0.5 KM \n");

  const auto profile = split_lines(read_file("profile.dat"));
  std::vector<std::vector<std::string>> prf;
  for (const char* name : prf_files) prf.push_back(split_lines(read_file(name)));
  for (const auto& f : prf) ASSERT_EQ(f.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    for (const auto& f : prf) {
      EXPECT_EQ(f[i].size(), 22u);
      EXPECT_EQ(f[i].substr(0, 10), profile[i].substr(0, 10)) << i;  // same altitudes
    }
    EXPECT_EQ(prf[0][i].substr(10), profile[i].substr(10, 12)) << i;  // pressure as read
    EXPECT_FLOAT_EQ(static_cast<float>(field(prf[1][i], 10, 12)), static_cast<float>(field(profile[i], 22, 10)));
    EXPECT_FLOAT_EQ(static_cast<float>(field(prf[2][i], 10, 12)), static_cast<float>(field(profile[i], 32, 10)));
    EXPECT_EQ(prf[5][i], prf[4][i]) << i;  // water.prf repeats gas2.prf
  }
}

TEST_F(Aerprof, AerosolShapeIsTheGaussianAroundThePeak) {
  driver_profile();
  run(driver_settings());
  const auto a = split_lines(read_file("aerosol.prf"));
  EXPECT_EQ(a[0], "       0.0 1.00000E+00");  // exp(0)
  EXPECT_EQ(a[1], "       0.5 6.06531E-01");  // exp(-0.5)
  EXPECT_EQ(a[2], "       1.0 1.35335E-01");  // exp(-2)
  EXPECT_EQ(a[3], "       1.5 1.11090E-02");  // exp(-4.5)
  EXPECT_EQ(a[4], "       2.0 3.35463E-04");  // exp(-8)
  EXPECT_GT(field(a[14], 10, 12), 0.0);       // 7.0 km: exp(-98), still representable
  for (int i = 15; i < 100; ++i) EXPECT_EQ(a[i].substr(10), " 0.00000E+00") << i;  // 7.5 km up
}

TEST_F(Aerprof, GasLayerHoldsTheColumnInTheLowestLevels) {
  driver_profile();
  const auto s = driver_settings();
  run(s);
  const auto gas = split_lines(read_file("gas2.prf"));
  const auto pressure = split_lines(read_file("pressure.prf"));
  // 0.0, 0.5, 1.0, 1.5 km lie at or below 800 hPa; 2.0 km (~795 hPa) does not.
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(field(pressure[i], 10, 12), 800.0);
    EXPECT_GT(field(gas[i], 10, 12), 1e9) << i;
  }
  EXPECT_NEAR(field(pressure[3], 10, 12), 844, 5);
  EXPECT_NEAR(field(pressure[4], 10, 12), 795, 5);
  for (int i = 4; i < 100; ++i) EXPECT_EQ(gas[i].substr(10), " 0.00000E+00") << i;

  // The gas follows the air number density p / (k T).
  const auto temp = split_lines(read_file("temperature.prf"));
  const double n0 = field(pressure[0], 10, 12) / field(temp[0], 10, 12);
  const double n3 = field(pressure[3], 10, 12) / field(temp[3], 10, 12);
  EXPECT_NEAR(field(gas[3], 10, 12) / field(gas[0], 10, 12), n3 / n0, 1e-5);

  // Trapezoid over altitude [km], times 1e5 cm/km: the column 2.6868e19 * no2.
  double column = 0;
  for (int i = 0; i < 99; ++i) {
    column += (field(gas[i], 10, 12) + field(gas[i + 1], 10, 12)) * 0.5 *
              (field(gas[i + 1], 0, 10) - field(gas[i], 0, 10));
  }
  EXPECT_NEAR(column * 1e5, 2.6868e19 * s.no2, 2.6868e19 * s.no2 * 1e-5);
}

TEST_F(Aerprof, LevelAtTheLayerTopPressureBelongsToTheLayer) {
  write_file("profile.dat",
             "       0.0 1.01325E+03 7.000E-08 2.700E+02\n"
             "       1.0 8.00000E+02 7.000E-08 2.650E+02\n"
             "       2.0 7.00000E+02 7.000E-08 2.600E+02\n");
  auto s = driver_settings();
  s.nlev = 3;
  run(s);
  const auto gas = split_lines(read_file("gas2.prf"));
  ASSERT_EQ(gas.size(), 3u);
  EXPECT_GT(field(gas[1], 10, 12), 0.0);
  EXPECT_EQ(gas[2].substr(10), " 0.00000E+00");
}

TEST_F(Aerprof, EmptyGasLayerGivesZeroDensity) {
  driver_profile();
  auto s = driver_settings();
  for (auto [flag, ptop] : {std::pair{1.0f, 800.0f}, std::pair{0.0f, 2000.0f}}) {
    s.gas_flag = flag;
    s.gas_ptop = ptop;
    run(s);
    const auto gas = split_lines(read_file("gas2.prf"));
    ASSERT_EQ(gas.size(), 100u);
    for (const auto& g : gas) EXPECT_EQ(g.substr(10), " 0.00000E+00") << flag << " " << ptop;
  }
}

TEST_F(Aerprof, ZeroLevelsWritesEmptyFiles) {
  // Not even profile.dat's contents are needed, only the file.
  write_file("profile.dat", "");
  auto s = driver_settings();
  s.nlev = 0;
  s.aer_peak = 12.0f;
  s.aer_width = 2.26f;
  EXPECT_EQ(run(s), " GAUSSIAN PEAK AT   12. KM WITH WIDTH   2.3 KM \n");
  for (const char* name : prf_files) {
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_EQ(read_file(name), "") << name;
  }
}

TEST_F(Aerprof, LevelCountOutsideTheTablesStopsTheRun) {
  driver_profile();
  for (int nlev : {101, -1}) {
    for (const char* name : prf_files) write_file(name, "old contents\n");
    auto s = driver_settings();
    s.nlev = nlev;
    int status = -1;
    const std::string out = run(s, &status);
    EXPECT_EQ(status, 1) << nlev;
    EXPECT_EQ(out,
              " GAUSSIAN PEAK AT    0. KM WITH WIDTH   0.5 KM \n"
              " AEROSOL PROFILE ERROR:                                NUMBER OF LEVELS > 100, PROGRAM TERMINATED\n")
        << nlev;
    for (const char* name : prf_files) EXPECT_EQ(read_file(name), "") << name;
  }
}

TEST_F(Aerprof, MissingOrShortProfileIsAnIoError) {
  try {
    profiles::aerprof(driver_settings());
    FAIL() << "no io_error";
  } catch (const records::io_error& e) {
    EXPECT_EQ(e.file(), "profile.dat");
  }

  write_file("profile.dat", "       0.0 1.01325E+03 7.000E-08 2.700E+02\n");
  testing::internal::CaptureStdout();
  try {
    profiles::aerprof(driver_settings());
    FAIL() << "no io_error";
  } catch (const records::io_error& e) {
    EXPECT_EQ(e.file(), "profile.dat");
    EXPECT_GE(e.line(), 1);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
