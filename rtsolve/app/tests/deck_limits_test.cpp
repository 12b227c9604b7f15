// rtsolve.x on every bound of the deck, just inside and just outside: inside,
// the run completes; outside, it stops before any work with the line and the
// bound on standard error, a status of 1 and no output file, and a result
// left by an earlier run under the deck's name is gone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_dir.hpp"

namespace rtsolve::app {
namespace {

// A Mie deck (line 16 -1) as the fit writes deck 1: two modes of index
// 1.45 - 0.012i, radii 0.05-15 um, at 0.332 um.
std::vector<std::string> mie_deck() {
  return {
      " 0.5000E+00 0.6000E+00 0.0000E+00 0.3000E+00 0.2000E-03 0.3320000",
      " 4",
      " 0.1450E+01 0.1200E-01 0.1450E+01 0.1200E-01",
      "     0.05000    15.00000     0.05000    15.00000",
      "     1.50000     0.08000    30.00000     2.00000     0.70000     0.02000",
      "1013.25 1.05289",
      " 1.0  8  5.0E-04",
      " 64",
      "", "", "",
      "  0.10000E+00  0.00000E+00  0.00000E+00",
      "  0.50000E+01",
      "", "",
      " -1  4  1",
      " 1  0.050",
      "",
      " 45.000",
      "", "",
      ".T.      0.0    75.0    15.0     0.0   180.0    30.0",
      "",
      "deck of the limit tests",
  };
}

// The same as a radiative-transfer deck of 16 streams (deck 2).
std::vector<std::string> rt_deck() {
  auto d = mie_deck();
  d[15] = " 16  3  1";
  return d;
}

class DeckLimits : public testdir::RunDirTest {
 protected:
  // The profile files on `levels` levels from 0 to 40 km.
  void write_profiles(int levels) const {
    std::string p, o, t, a, g;
    char buf[64];
    for (int i = 0; i < levels; ++i) {
      const double z = 40.0 * i / (levels - 1);
      auto rec = [&](std::string& f, double v) {
        std::snprintf(buf, sizeof buf, "%10.2f%12.5E\n", z, v);
        f += buf;
      };
      rec(p, 1013.25 * std::exp(-z / 7.0));
      rec(o, z > 15 && z < 35 ? 2e-7 : 0.0);
      rec(t, 273.15);
      rec(a, z < 2 ? 1.0 : 0.0);
      rec(g, z < 2 ? 1e11 : 0.0);
    }
    write("pressure.prf", p);
    write("ozone.prf", o);
    write("temperature.prf", t);
    write("aerosol.prf", a);
    write("gas2.prf", g);
    write("water.prf", g);
  }
  void write_phase_file() const {
    std::string s;
    char buf[64];
    for (int i = 0; i <= 180; ++i) {
      const double c = std::cos(i * 3.141592653589793 / 180), g = 0.7;
      std::snprintf(buf, sizeof buf, "%7.1f%17.8E\n", double(i), (1 - g * g) / std::pow(1 + g * g - 2 * g * c, 1.5));
      s += buf;
    }
    write("phase_0.3320", s);
  }
  void write_deck(const std::vector<std::string>& d) const {
    std::string s;
    for (const auto& l : d) s += l + "\n";
    write("flat.in", s);
  }
};

struct Bound {
  const char* what;
  bool rt;                            // a radiative-transfer deck (else Mie only)
  std::map<int, std::string> inside;  // replaced lines, 1-based
  std::map<int, std::string> outside;
  std::string message;                // standard error outside (after "rtsolve.x: ")
  int levels = 20;                    // of the profile files (outside: levels + 1 when given)
};

TEST_F(DeckLimits, EveryBoundJustInsideRunsAndJustOutsideIsRejectedBeforeAnyWork) {
  const std::string head = " 0.5000E+00 0.6000E+00 0.0000E+00 0.3000E+00 0.2000E-03 ";
  const std::string radii10 = "     0.05000    10.00000     0.05000    10.00000";
  const std::vector<Bound> bounds{
      {"shortest wavelength", false, {{1, head + "0.2000000"}, {4, radii10}},
       {{1, head + "0.1999999"}, {4, radii10}}, "flat.in:1: the wavelength must lie in 0.2..4 um, not 0.1999999"},
      {"longest wavelength", false, {{1, head + "4.0000000"}}, {{1, head + "4.0000010"}},
       "flat.in:1: the wavelength must lie in 0.2..4 um, not 4.000001"},
      {"aerosol optical depth", true, {{1, " 0.5000E+02" + head.substr(11) + "0.3320000"}},
       {{1, " 0.5001E+02" + head.substr(11) + "0.3320000"}},
       "flat.in:1: the aerosol optical depth must lie in 0..50, not 50.01"},
      {"Rayleigh optical depth", true, {{1, " 0.5000E+00 0.1000E+02" + head.substr(22) + "0.3320000"}},
       {{1, " 0.5000E+00 0.1001E+02" + head.substr(22) + "0.3320000"}},
       "flat.in:1: the Rayleigh optical depth must lie in 0..10, not 10.01"},
      {"smallest real index", false, {{3, " 1.1 0.012 1.45 0.012"}}, {{3, " 1.0999 0.012 1.45 0.012"}},
       "flat.in:3: the real index of mode 1 must lie in 1.1..2, not 1.0999"},
      {"largest real index", false, {{3, " 1.45 0.012 2.0 0.012"}}, {{3, " 1.45 0.012 2.0001 0.012"}},
       "flat.in:3: the real index of mode 2 must lie in 1.1..2, not 2.0001"},
      {"largest imaginary index", false, {{3, " 1.45 1.0 1.45 0.012"}}, {{3, " 1.45 1.0001 1.45 0.012"}},
       "flat.in:3: the imaginary index of mode 1 must lie in 0..1, not 1.0001"},
      {"smallest radius", false, {{4, " 0.001 15 0.05 15"}}, {{4, " 0.000999 15 0.05 15"}},
       "flat.in:4: the smallest radius of mode 1 must be at least 0.001 um, not 0.000999"},
      {"size parameter (600 at 31.704 um)", false, {{4, " 0.05 15 0.05 31.70"}}, {{4, " 0.05 15 0.05 31.71"}},
       "flat.in:4: the size parameter 2 pi rmax / wavelength of mode 2 must not exceed 600, not 600.1199"},
      {"thinnest quadrature", false, {{7, " 0.5"}}, {{7, " 0.4999"}},
       "flat.in:7: the quadrature density must lie in 0.5..1.25, not 0.4999"},
      {"densest quadrature", false, {{7, " 1.25"}}, {{7, " 1.2501"}},
       "flat.in:7: the quadrature density must lie in 0.5..1.25, not 1.2501"},
      {"lowest imaginary-index floor", false, {{7, " 1.0 8 5.0E-04"}}, {{7, " 1.0 8 4.99E-04"}},
       "flat.in:7: the imaginary-index floor must lie in 0.0005..0.01, not 0.000499"},
      {"highest imaginary-index floor", false, {{7, " 1.0 8 1.0E-02"}}, {{7, " 1.0 8 1.001E-02"}},
       "flat.in:7: the imaginary-index floor must lie in 0.0005..0.01, not 0.01001"},
      {"streams", true, {{16, " 64  3  1"}}, {{16, " 66  3  1"}},
       "flat.in:16: the number of streams must not exceed 64, not 66"},
      {"odd streams", true, {{16, " 64  3  1"}}, {{16, " 63  3  1"}},
       "flat.in:16: the number of streams must be even and at least 2, not 63"},
      {"view directions (90 x 361)", true, {{22, ".T. 0.0 89.0 1.0 0.0 360.0 1.0"}},
       {{22, ".T. 0.0 89.0 1.0 0.0 360.0 0.99"}},
       "flat.in:22: at most 32490 view directions (view zenith angles x azimuths), not 32760"},
      {"ozone absorption (column 0.3)", true, {{12, " 333.33 0.0 0.0"}}, {{12, " 333.34 0.0 0.0"}},
       "flat.in:12: the ozone absorption optical depth must lie in 0..100 from -100 to 60 deg C; the "
       "coefficients give 100.002 to 100.002"},
      {"ozone absorption below 0 at -100 deg C", true, {{12, " 10.0 0.1 0.0"}}, {{12, " 10.0 0.1001 0.0"}},
       "flat.in:12: the ozone absorption optical depth must lie in 0..100 from -100 to 60 deg C; the "
       "coefficients give -0.003 to 4.8018"},
      {"NO2 absorption (column 0.0002)", true, {{13, " 5.0E+05"}}, {{13, " 5.001E+05"}},
       "flat.in:13: the NO2 absorption optical depth must lie in 0..100, not 100.02"},
      {"layers (201 levels)", true, {}, {}, "pressure.prf:202: more than 201 levels (200 layers)", 201},
  };
  for (const Bound& b : bounds) {
    for (const bool inside : {true, false}) {
      SCOPED_TRACE(std::string(b.what) + (inside ? ", just inside" : ", just outside"));
      for (const char* f : {"aerosol.phs", "phasf.out", "miecalc.dat"}) std::filesystem::remove(path(f));
      auto d = b.rt ? rt_deck() : mie_deck();
      for (const auto& [line, text] : inside ? b.inside : b.outside) d[line - 1] = text;
      write_deck(d);
      write_profiles(b.levels + (inside ? 0 : 1));
      write_phase_file();
      write("rtsolve.s45.0.bot", "a result of an earlier run\n");
      const auto o = run(RTSOLVE_X);
      EXPECT_EQ(o.out, "");
      if (inside) {
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(exists("aerosol.phs"));
        if (b.rt) {
          EXPECT_NE(read("rtsolve.s45.0.bot"), "a result of an earlier run\n");
        }
      } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, "rtsolve.x: " + b.message + "\n");
        for (const char* f : {"aerosol.phs", "phasf.out", "miecalc.dat"}) EXPECT_FALSE(exists(f)) << f;
        // A Mie deck has no result file of its own to remove.
        EXPECT_EQ(exists("rtsolve.s45.0.bot"), !b.rt);
      }
    }
  }
}

// A radiative-transfer run that fails leaves no result file, also not one an
// earlier run wrote under each of the deck's names.
TEST_F(DeckLimits, AFailedRunLeavesNoResultOfAnEarlierRun) {
  auto d = rt_deck();
  d[18] = " 45.250";  // named rtsolve.s45.2.bot or rtsolve.s45.3.bot by the retrieval
  write_deck(d);
  write_profiles(20);  // no phase file: the run fails
  write("rtsolve.s45.2.bot", "earlier\n");
  write("rtsolve.s45.3.bot", "earlier\n");
  write("rtsolve.s45.0.bot", "another angle's\n");
  const auto o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "rtsolve.x: phase_0.3320:0: cannot open the phase file\n");
  EXPECT_FALSE(exists("rtsolve.s45.2.bot"));
  EXPECT_FALSE(exists("rtsolve.s45.3.bot"));
  EXPECT_EQ(read("rtsolve.s45.0.bot"), "another angle's\n");
}

}  // namespace
}  // namespace rtsolve::app
