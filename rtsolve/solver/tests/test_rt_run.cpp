// rtsolve.x's radiative-transfer run end to end: a deck and the profile files
// in a working directory, the program run there, the result file read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_dir.hpp"
#include "rtsolve/solver/tests/reference_data.hpp"

namespace rtsolve::solver::test {
namespace {

constexpr double pi = std::numbers::pi;

// Value `index` of a cache file of rtsolve.x ("mie_cache.dat",
// "phase_moments.dat"; layout in rtsolve/app/mie_cache.cpp: a version line,
// "key <n>\n" and n bytes of key, "\n", "values <count>\n" and count doubles
// as binary images) replaced by v. Fails the test when the file holds no
// `count` values.
void plant_value(std::string& cache, std::size_t count, std::size_t index, double v) {
  const std::size_t k = cache.find("\nkey ") + 5;
  ASSERT_NE(k, std::string::npos + 5);
  const std::size_t key_bytes = std::stoul(cache.substr(k));
  const std::size_t at = cache.find('\n', k) + 1 + key_bytes + 1;
  const std::string label = "values " + std::to_string(count) + "\n";
  ASSERT_EQ(cache.compare(at, label.size(), label), 0);
  ASSERT_LT(index, count);
  std::memcpy(&cache[at + label.size() + index * sizeof v], &v, sizeof v);
}

class RtRun : public testdir::RunDirTest {
 protected:
  // The 99-layer profiles of the 332-nm cases (see test_atmosphere.cpp):
  // pressure 1013.25 exp(-z/7 km), 0 deg C, ozone in 15-35 km and aerosol in
  // 0-2 km spread evenly over their layers.
  void write_profiles() const {
    std::vector<double> z;
    for (int i = 0; i <= 8; ++i) z.push_back(0.25 * i);
    for (int i = 1; i <= 66; ++i) z.push_back(2.0 + 0.5 * i);
    for (int i = 1; i <= 25; ++i) z.push_back(35.0 + 1.4 * i);
    std::string p, o, t, a, g, w;
    char buf[64];
    auto rec = [&](std::string& f, double zz, double v) {
      std::snprintf(buf, sizeof buf, "%10.2f%12.5E\n", zz, v);
      f += buf;
    };
    for (double zz : z) {
      rec(p, zz, 1013.25 * std::exp(-zz / 7.0));
      rec(o, zz, zz > 15.0 && zz < 35.0 && std::lround((zz - 15.0) / 0.5) % 2 == 1 ? 2e-7 : 0.0);
      rec(t, zz, 273.15);
      rec(a, zz, zz < 2.0 && std::lround(zz / 0.25) % 2 == 1 ? 2.0 : 0.0);
      rec(g, zz, 0.0);
    }
    write("pressure.prf", p);
    write("ozone.prf", o);
    write("temperature.prf", t);
    write("aerosol.prf", a);
    write("gas2.prf", g);
    write("water.prf", g);
  }

  // A radiative-transfer deck as the retrieval writes deck 2: aerosol optical
  // depth 0.5, Rayleigh 0.6, ozone 0.3 atm-cm absorbing 0.1 per atm-cm, the
  // King factor of a depolarisation 0.0306, 16 streams, albedo 0.05.
  std::vector<std::string> deck(const std::string& line14, const std::string& sza = " 45.000") const {
    return {
        " 0.5000E+00 0.6000E+00 0.0000E+00 0.3000E+00 0.0000E+00 0.3320000",
        " 4",
        " 0.1450E+01 0.1000E-01 0.1450E+01 0.1000E-01",
        "     0.05000    15.00000     0.05000    15.00000",
        "     1.52207     0.07645    13.62437     1.91554     0.72434     0.00157",
        "1013.25 1.05289",
        " 1.0  8  5.0E-04",
        " 64",
        "",
        "",
        "",
        "  0.10000E+00  0.00000E+00  0.00000E+00",
        "  0.00000E+00",
        line14,
        "",
        " 16  3  1",
        " 1  0.050",
        "",
        sza,
        "",
        "",
        ".T.      0.0    75.0    15.0     0.0   180.0    30.0",
        "",
        "end-to-end deck of the radiative-transfer run",
    };
  }

  void write_deck(const std::vector<std::string>& d) const {
    std::string s;
    for (const auto& l : d) s += l + "\n";
    write("flat.in", s);
  }

  void write_hg_phase_file(double g) const {
    std::string s;
    char buf[64];
    for (int i = 0; i <= 180; ++i) {
      const double c = std::cos(i * pi / 180);
      std::snprintf(buf, sizeof buf, " %16.9E %16.9E\n", double(i), (1 - g * g) / std::pow(1 + g * g - 2 * g * c, 1.5));
      s += buf;
    }
    write("phase_0.3320", s);
  }

  struct Output {
    double mu0 = 0, direct = 0, diffuse = 0, up = 0;
    std::vector<double> vza, phi, radiance;  // radiance lines in file order
  };
  Output read_result(const std::string& name) const {
    const auto l = lines(name);
    Output o;
    EXPECT_EQ(l.size(), 13u + 42u);
    if (l.size() < 13) return o;
    o.mu0 = std::stod(l[10].substr(0, 13));
    o.direct = std::stod(l[10].substr(13, 13));
    o.diffuse = std::stod(l[10].substr(26, 13));
    o.up = std::stod(l[10].substr(39, 13));
    for (std::size_t i = 13; i < l.size(); ++i) {
      o.vza.push_back(std::stod(l[i].substr(6, 6)));
      o.phi.push_back(std::stod(l[i].substr(18, 7)));
      o.radiance.push_back(std::stod(l[i].substr(25, 11)));
    }
    return o;
  }
};

// Half a unit of the 4th significant digit that "E13.4" and "E11.4" keep,
// plus a relative tolerance.
void expect_4_digits(double got, double want, double rel, const std::string& what) {
  const double unit = std::pow(10.0, std::floor(std::log10(std::abs(want))) + 1 - 4);
  EXPECT_LE(std::abs(got - want), 0.5 * unit + rel * std::abs(want)) << what << ": " << got << " vs " << want;
}

// With the validation override of line 14 the run is the DISORT case of the
// same atmosphere: the result file holds its figures to the 4 digits written.
TEST_F(RtRun, OverrideRunGivesTheDisortCase) {
  static const UvData d = load_uv_cases();
  write_profiles();
  write_deck(deck("  0.90000  0.70000"));
  const auto o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(exists("aerosol.phs"));
  const auto it = std::find_if(d.cases.begin(), d.cases.end(),
                               [](const UvCase& c) { return c.id == "L99_N16_dm_nt_ta0.5_w0.9_sza45"; });
  ASSERT_NE(it, d.cases.end());
  const Output r = read_result("rtsolve.s45.0.bot");
  ASSERT_EQ(r.radiance.size(), 42u);
  EXPECT_NEAR(r.mu0, std::cos(pi / 4), 1e-4);
  expect_4_digits(r.direct, it->direct, 2e-4, "direct");
  expect_4_digits(r.diffuse, it->diffuse_down, 2e-4, "diffuse");
  expect_4_digits(r.up, it->diffuse_up, 2e-4, "upward");
  // azimuth-major: for each azimuth, every view zenith angle
  for (int a = 0; a < 7; ++a)
    for (int v = 0; v < 6; ++v) {
      const std::size_t i = std::size_t(a) * 6 + v;
      EXPECT_EQ(r.vza[i], 15.0 * v);
      EXPECT_EQ(r.phi[i], 30.0 * a);
      expect_4_digits(r.radiance[i], it->radiance[7 * v + a], 5e-4,
                      "vza " + std::to_string(15 * v) + " phi " + std::to_string(30 * a));
    }
}

// Without the override the aerosol's albedo is the Mie code's at the deck's
// index and its phase function that of the phase file: a Henyey-Greenstein
// table there gives the override's result at the albedo "aerosol.phs" reports.
TEST_F(RtRun, MieAlbedoAndPhaseFileGiveTheOverridesResult) {
  write_profiles();
  write_hg_phase_file(0.7);
  write_deck(deck(""));
  auto o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto phs = lines("aerosol.phs");
  ASSERT_GE(phs.size(), 15u);
  const std::string ssa = phs[14].substr(26, 7);  // columns 27-33 after the 12-line header
  const Output from_file = read_result("rtsolve.s45.0.bot");
  write_deck(deck(ssa + " 0.70000"));
  o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  const Output from_override = read_result("rtsolve.s45.0.bot");
  ASSERT_EQ(from_file.radiance.size(), from_override.radiance.size());
  // albedos differ by up to 5e-5 (4 decimals in aerosol.phs)
  expect_4_digits(from_file.diffuse, from_override.diffuse, 2e-4, "diffuse");
  for (std::size_t i = 0; i < from_file.radiance.size(); ++i)
    expect_4_digits(from_file.radiance[i], from_override.radiance[i], 1e-3, "radiance " + std::to_string(i));
}

// The result file's name from the solar zenith angle as the retrieval forms it.
TEST_F(RtRun, ResultFileIsNamedFromTheSolarZenithAngle) {
  write_profiles();
  const std::pair<const char*, const char*> cases[] = {
      {"  0.500", "rtsolve.s00.5.bot"}, {"  5.000", "rtsolve.s05.0.bot"},
      {"  9.950", "rtsolve.s 9.9.bot"}, {" 62.340", "rtsolve.s62.3.bot"}};
  for (const auto& [sza, name] : cases) {
    write_deck(deck("  0.90000  0.70000", sza));
    const auto o = run(RTSOLVE_X);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(exists(name)) << sza;
  }
}

// The deck carries the angle with three decimals while the retrieval names the
// file from its own angle: near a boundary of the name's decimal the result
// is written under every name an angle rounding to the deck's value can give.
TEST_F(RtRun, AnAngleAtANameBoundaryIsWrittenUnderEveryNameItCanHave) {
  write_profiles();
  struct Case {
    const char* sza;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {" 45.250", {"rtsolve.s45.2.bot", "rtsolve.s45.3.bot"}},
      {"  9.950", {"rtsolve.s09.9.bot", "rtsolve.s 9.9.bot", "rtsolve.s10.0.bot"}},
      {" 45.300", {"rtsolve.s45.3.bot"}},
  };
  for (const Case& c : cases) {
    for (const auto& e : std::filesystem::directory_iterator(path(".")))
      if (e.path().filename().string().rfind("rtsolve.s", 0) == 0) std::filesystem::remove(e.path());
    write_deck(deck("  0.90000  0.70000", c.sza));
    const auto o = run(RTSOLVE_X);
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(path(".")))
      if (e.path().filename().string().rfind("rtsolve.s", 0) == 0)
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    std::vector<std::string> want = c.names;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(written, want) << c.sza;
    for (const auto& n : c.names) EXPECT_EQ(lines(n), lines(c.names.front())) << n;
  }
}

// A radiative-transfer run also leaves the phase function it used and the Mie
// efficiencies at the deck's index. A negative column on line 1, whose E field
// runs into the one before it, is read by the deck's columns and rejected for
// what it is.
TEST_F(RtRun, WritesThePhaseFunctionUsedAndReadsJoinedFields) {
  write_profiles();
  write_hg_phase_file(0.7);
  auto d = deck("");
  d[0] = " 0.5000E+00 0.6000E+00 0.0000E+00 0.3000E+00-0.2000E-03 0.3320000";
  write_deck(d);
  auto o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("NO2 column [atm-cm] = -2e-04"), std::string::npos) << o.err;
  EXPECT_FALSE(exists("rtsolve.s45.0.bot"));

  write_deck(deck(""));
  o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto phasf = lines("phasf.out");
  ASSERT_EQ(phasf.size(), 181u);
  const double g = 0.7, forward = (1 - g * g) / std::pow(1 - g, 3.0);
  EXPECT_NEAR(std::stod(phasf[0].substr(7)), forward, 1e-6 * forward);
  EXPECT_TRUE(exists("miecalc.dat"));
  EXPECT_TRUE(exists("rtsolve.s45.0.bot"));
}

// Missing inputs: the message names the file and line, nothing is written.
TEST_F(RtRun, MissingInputsFailLoudlyAndWriteNothing) {
  write_deck(deck(""));
  auto o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rtsolve.x: phase_0.3320:0: cannot open the phase file\n");
  write_hg_phase_file(0.7);
  o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rtsolve.x: pressure.prf:0: cannot open the profile file\n");
  write_profiles();
  auto d = deck("");
  d[18] = "";  // no solar zenith angle
  write_deck(d);
  o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rtsolve.x: flat.in:19: radiative transfer needs the solar zenith angle\n");
  d = deck("");
  d[15] = " 15  3  1";
  write_deck(d);
  o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rtsolve.x: flat.in:16: the number of streams must be even and at least 2, not 15\n");
  for (const char* f : {"aerosol.phs", "rtsolve.s45.0.bot", "phasf.out", "miecalc.dat", "mie_cache.dat"})
    EXPECT_FALSE(exists(f)) << f;
}

// The aerosol-free run (optical depth 0) computes no Mie: it needs no phase
// file and writes only the result file.
TEST_F(RtRun, AerosolFreeRunWritesOnlyTheResultFile) {
  write_profiles();
  auto d = deck("");
  d[0] = " 0.0000E+00 0.6000E+00 0.0000E+00 0.3000E+00 0.0000E+00 0.3320000";
  write_deck(d);
  const auto o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  const Output r = read_result("rtsolve.s45.0.bot");
  EXPECT_GT(r.diffuse, 0.0);
  for (const char* f : {"aerosol.phs", "phasf.out", "miecalc.dat", "mie_cache.dat"}) EXPECT_FALSE(exists(f)) << f;
}

// The phase file's Legendre moments are kept for the next run with the same
// table; another table is expanded afresh.
TEST_F(RtRun, PhaseMomentsAreKeptUnderTheExactTable) {
  write_profiles();
  write_hg_phase_file(0.7);
  write_deck(deck(""));
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  const std::string fresh = read("rtsolve.s45.0.bot");
  std::string kept = read("phase_moments.dat");
  // Planted moments of isotropic scattering (the 181 moments come before the
  // table's 181 values) show that the next run reads them.
  for (int l = 1; l <= 180; ++l) plant_value(kept, 362, l, 0.0);
  write("phase_moments.dat", kept);
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  EXPECT_NE(read("rtsolve.s45.0.bot"), fresh);
  // A phase file of another asymmetry does not match the planted entry.
  write_hg_phase_file(0.6);
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  const std::string other = read("rtsolve.s45.0.bot");
  std::filesystem::remove(path("phase_moments.dat"));
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  EXPECT_EQ(read("rtsolve.s45.0.bot"), other);
}

// A run at the index of an earlier run of the measurement takes the albedo
// from the Mie cache; at another index, or after clean, it computes afresh.
TEST_F(RtRun, RepeatedIndexTakesTheCachedMieFigures) {
  write_profiles();
  write_hg_phase_file(0.7);
  write_deck(deck(""));
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  const auto fresh = lines("aerosol.phs");
  ASSERT_TRUE(exists("mie_cache.dat"));
  // A cache whose albedo was changed shows that the next run reads it.
  // (values: radius nodes, longest series, then ext, sca, abs, ssa, g and
  // area of the mixture and of each of the two modes)
  std::string cache = read("mie_cache.dat");
  plant_value(cache, 20, 5, 0.5);
  write("mie_cache.dat", cache);
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  EXPECT_NE(read("aerosol.phs").find("single scattering albedo:  0.5000"), std::string::npos);
  // Another index (one digit of mode 2) does not match the entry.
  auto d = deck("");
  d[2] = " 0.1450E+01 0.1000E-01 0.1450E+01 0.1001E-01";
  write_deck(d);
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  EXPECT_EQ(read("aerosol.phs").find("single scattering albedo:  0.5000"), std::string::npos);
  // Back at the first index: the planted entry was replaced by a fresh one.
  write_deck(deck(""));
  ASSERT_EQ(run(RTSOLVE_X).status, 0);
  EXPECT_EQ(lines("aerosol.phs"), fresh);
}

}  // namespace
}  // namespace rtsolve::solver::test
