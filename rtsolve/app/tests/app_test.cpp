// rtsolve.x run as the retrieval runs it: in a working directory holding
// "flat.in", written line by line with the formats the fit and the template
// rewrite use, then its files read back at the columns their readers use.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "rtsolve/mie/lognormal.hpp"
#include "tests/support/run_dir.hpp"

namespace rtsolve::app {
namespace {

using records::write_record;

// The example template of rtsolve/README.md: the documented text is the one
// the tests run.
std::array<std::string, 24> template_lines() {
  std::ifstream in(RTSOLVE_README);
  std::string l;
  while (std::getline(in, l) && l != "<!-- example template: flat.in_aer440 -->") {
  }
  std::getline(in, l);  // the opening fence
  std::array<std::string, 24> t;
  std::size_t n = 0;
  while (std::getline(in, l) && l != "```") {
    if (n < t.size()) t[n] = l;
    ++n;
  }
  EXPECT_EQ(n, 24u) << "lines of the README's example template";
  return t;
}

// Two modes of one index, with values exact in the formats that carry them.
struct Aerosol {
  double re = 1.45, im = 0.012;
  double sigma1 = 1.5, rmean1 = 0.08, nc1 = 30.0;
  double sigma2 = 2.0, rmean2 = 0.7, nc2 = 0.02;
  double wl = 0.332;
};

// Deck 1 of the fit: line 1 "(5e11.4,f10.7)", line 3 "(4e11.4)", line 6
// "(f7.2,1x,f7.5)", line 16 "(3i3)", line 17 "(i2,f7.3)"; lines 2, 4 and 5 as
// the template rewrite leaves them. Copied lines are 90 characters wide.
std::vector<std::string> deck1(const Aerosol& a, int n_refr = 4) {
  auto t = template_lines();
  std::vector<std::string> d(24);
  d[0] = write_record("(5e11.4,f10.7)", {0.5f, 0.6f, 0.0f, 0.3f, 0.0002f, float(a.wl)});
  d[1] = write_record("(i2)", {n_refr});
  if (n_refr == 4) {
    d[2] = write_record("(4e11.4)", {float(a.re), float(a.im), float(a.re), float(a.im)});
    d[3] = write_record("(4f12.5)", {0.05f, 15.0f, 0.05f, 15.0f});
    d[4] = write_record("(6f12.5)", {float(a.sigma1), float(a.rmean1), float(a.nc1),
                                     float(a.sigma2), float(a.rmean2), float(a.nc2)});
  } else {
    d[2] = write_record("(2e11.4)", {float(a.re), float(a.im)});
    d[3] = write_record("(2f12.5)", {0.05f, 15.0f});
    d[4] = write_record("(2f12.5)", {float(a.sigma1), float(a.rmean1)});
  }
  d[5] = write_record("(f7.2,1x,f7.5)", {1013.25, 1.0f});
  d[15] = write_record("(3i3)", {-1, 4, 1});
  d[16] = write_record("(i2,f7.3)", {1, 0.05f});
  for (int i : {6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 23}) {
    d[i] = t[i];
    d[i].resize(90, ' ');
  }
  return d;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::vector<mie::LognormalMode> modes_of(const Aerosol& a, int n_refr = 4) {
  const mie::RefractiveIndex m{a.re, a.im};
  if (n_refr == 2) return {{a.sigma1, a.rmean1, 1.0, 0.05, 15.0, m}};
  return {{a.sigma1, a.rmean1, a.nc1, 0.05, 15.0, m}, {a.sigma2, a.rmean2, a.nc2, 0.05, 15.0, m}};
}

// The fit's readers of "aerosol.phs": "(a,e12.4)" after the header, one line
// skipped, then "(a,f7.4,a,f7.4)".
struct PhsRead {
  float ext = 0, ssa = 0, g = 0;
};
PhsRead read_phs(const std::vector<std::string>& lines, int n_head) {
  PhsRead r;
  std::string label;
  records::read_fields("(a,e12.4)", {records::Target(label, 25), r.ext}, {lines.at(n_head)});
  std::string l1, l2;
  records::read_fields("(a,f7.4,a,f7.4)",
                       {records::Target(l1, 26), r.ssa, records::Target(l2, 23), r.g},
                       {lines.at(n_head + 2)});
  return r;
}

using RtsolveX = testdir::RunDirTest;

TEST_F(RtsolveX, MieDeckOfTheFitGivesTheLibrarysOptics) {
  const Aerosol a;
  write("flat.in", joined(deck1(a)));
  const auto o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");

  const auto want = mie::lognormal_optics(modes_of(a), a.wl);
  // "aerosol.phs": 12 header lines for n_refr = 4, values in the readers' columns.
  const auto phs = lines("aerosol.phs");
  ASSERT_GE(phs.size(), 15u);
  const PhsRead r = read_phs(phs, 12);
  EXPECT_NEAR(r.ext, want.total.ext, 5e-4 * want.total.ext);
  EXPECT_NEAR(r.ssa, want.total.ssa, 5e-5);
  EXPECT_NEAR(r.g, want.total.g, 5e-5);
  EXPECT_EQ(phs[12].substr(0, 19), "aerosol extinction:");
  EXPECT_EQ(phs[12].size(), 37u);
  EXPECT_EQ(phs[14].size(), 63u);

  // "phasf.out": 181 lines, read free-form as the fit reads them.
  ASSERT_EQ(lines("phasf.out").size(), 181u);
  auto in = records::InputFile::open_old(path("phasf.out"));
  for (int deg = 0; deg <= 180; ++deg) {
    float angle = -1, p = -1;
    ASSERT_TRUE(in.read_list({angle, p})) << "line " << deg + 1;
    EXPECT_EQ(angle, float(deg));
    EXPECT_NEAR(p, want.total.phase[deg], 1e-7 * want.total.phase[deg]) << deg << " deg";
  }

  // "miecalc.dat": both modes and the mixture, no Legendre moments (line 8 asks
  // for 64, but nothing reads them).
  const std::string calc = read("miecalc.dat");
  for (const char* block : {"mode 1 optics", "mode 2 optics", "mixture optics"})
    EXPECT_NE(calc.find(block), std::string::npos) << block;
  EXPECT_EQ(calc.find("chi_l"), std::string::npos);
}

TEST_F(RtsolveX, OneModeDeckHasTheShortHeader) {
  const Aerosol a;
  write("flat.in", joined(deck1(a, 2)));
  const auto o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto want = mie::lognormal_optics(modes_of(a, 2), a.wl);
  const PhsRead r = read_phs(lines("aerosol.phs"), 8);
  EXPECT_NEAR(r.ext, want.total.ext, 5e-4 * want.total.ext);
  EXPECT_NEAR(r.ssa, want.total.ssa, 5e-5);
  EXPECT_NEAR(r.g, want.total.g, 5e-5);
}

// Numbers in D and E forms, without exponent, separated by commas, and lines
// in other widths than the fit's read alike.
TEST_F(RtsolveX, ReadsNumbersInEveryFreeForm) {
  Aerosol a;
  a.wl = 0.44;
  auto d = deck1(a);
  d[0] = " 0.5000D+00, 0.6000E+00 0 0.3 2.0E-4 0.4400000";
  d[2] = write_record("(4f12.6)", {float(a.re), float(a.im), float(a.re), float(a.im)});
  d[5] = "1013.25 1.00000";
  d[15] = " -1  4  1";
  write("flat.in", joined(d));
  const auto o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto want = mie::lognormal_optics(modes_of(a), a.wl);
  const PhsRead r = read_phs(lines("aerosol.phs"), 12);
  EXPECT_NEAR(r.ext, want.total.ext, 5e-4 * want.total.ext);
  EXPECT_NEAR(r.ssa, want.total.ssa, 5e-5);
}

// The README's template after the rewrite of lines 2 to 5 (the 440-nm run
// copies it to "flat.in" as it stands): at most 80 characters a line, and a
// valid Mie deck at its own wavelength.
TEST_F(RtsolveX, ExampleTemplateRunsAfterTheRewrite) {
  auto t = template_lines();
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_LE(t[i].size(), 80u) << "line " << i + 1;
  const Aerosol a;
  t[1] = write_record("(i2)", {4});
  t[2] = write_record("(4f12.6)", {float(a.re), float(a.im), float(a.re), float(a.im)});
  t[3] = write_record("(4f12.5)", {0.05f, 15.0f, 0.05f, 15.0f});
  t[4] = write_record("(6f12.5)", {float(a.sigma1), float(a.rmean1), float(a.nc1),
                                   float(a.sigma2), float(a.rmean2), float(a.nc2)});
  write("flat.in", joined(std::vector<std::string>(t.begin(), t.end())));
  const auto o = run(RTSOLVE_X);
  ASSERT_EQ(o.status, 0) << o.err;
  const auto want = mie::lognormal_optics(modes_of(a), 0.44);
  const PhsRead r = read_phs(lines("aerosol.phs"), 12);
  EXPECT_NEAR(r.ext, want.total.ext, 5e-4 * want.total.ext);
  EXPECT_NEAR(r.ssa, want.total.ssa, 5e-5);
  EXPECT_NEAR(r.g, want.total.g, 5e-5);
}

TEST_F(RtsolveX, VerboseSummaryGoesToStandardError) {
  write("flat.in", joined(deck1(Aerosol{})));
  const auto o = run(RTSOLVE_X, "RTSOLVE_VERBOSE=1");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("rtsolve.x: Mie at 0.3320 um: ext ", 0), 0u) << o.err;
}

// Bad input: the message names the file and line, the exit status is not 0,
// no output file appears and nothing that was there changes.
TEST_F(RtsolveX, BadDecksFailLoudlyAndWriteNothing) {
  struct Case {
    const char* what;
    int line;            // 0: leave the deck as it is
    std::string text;    // the replacement of that line
    std::string message; // expected standard error
  };
  const std::vector<Case> cases{
      {"radiative transfer without its phase file", 16, write_record("(3i3)", {20, 3, 1}),
       "rtsolve.x: phase_0.3320:0: cannot open the phase file\n"},
      {"not a number", 1, " 0.5000E+00 abc 0.0 0.3 0.0002 0.332", ""},
      {"too few values", 3, " 0.1450E+01 0.1200E-01 0.1450E+01",
       "rtsolve.x: flat.in:3: expected 4 values (real and imaginary index of each mode), "
       "found 3\n"},
      {"negative radius", 4, write_record("(4f12.5)", {-0.05f, 15.0f, 0.05f, 15.0f}),
       "rtsolve.x: flat.in:4: a radius must be positive\n"},
      {"empty radius range", 4, write_record("(4f12.5)", {0.05f, 15.0f, 15.0f, 15.0f}),
       "rtsolve.x: flat.in:4: the radius range is empty\n"},
      {"zero width", 5, write_record("(6f12.5)", {1.0f, 0.08f, 30.0f, 2.0f, 0.7f, 0.02f}),
       "rtsolve.x: flat.in:5: sigma must exceed 1 (a mode of zero width)\n"},
      {"negative imaginary part", 3, " 0.1450E+01 -0.1200E-01 0.1450E+01 0.1200E-01",
       "rtsolve.x: flat.in:3: the imaginary index must not be negative (positive absorbs)\n"},
      {"zero wavelength", 1, write_record("(5e11.4,f10.7)", {0.5f, 0.6f, 0.0f, 0.3f, 0.0f, 0.0f}),
       "rtsolve.x: flat.in:1: the wavelength must be positive\n"},
      {"three indices", 2, write_record("(i2)", {3}),
       "rtsolve.x: flat.in:2: the number of refractive indices must be 2 or 4, not 3\n"},
      {"no particles", 5, write_record("(6f12.5)", {1.5f, 0.08f, 0.0f, 2.0f, 0.7f, 0.0f}),
       "rtsolve.x: flat.in:5: no aerosol: every number concentration is 0\n"},
      {"blank run kind", 16, "", "rtsolve.x: flat.in:16: expected the run kind (an integer)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = deck1(Aerosol{});
    d[c.line - 1] = c.text;
    write("flat.in", joined(d));
    write("keep.txt", "untouched\n");
    const auto o = run(RTSOLVE_X);
    EXPECT_EQ(o.status, 1);
    if (!c.message.empty()) {
      EXPECT_EQ(o.err, c.message);
    } else {
      EXPECT_EQ(o.err.rfind("rtsolve.x: flat.in:" + std::to_string(c.line) + ": ", 0), 0u)
          << o.err;
    }
    EXPECT_EQ(o.out, "");
    for (const char* f : {"aerosol.phs", "phasf.out", "miecalc.dat"}) EXPECT_FALSE(exists(f)) << f;
    EXPECT_EQ(read("keep.txt"), "untouched\n");
    EXPECT_TRUE(exists("flat.in"));
  }
}

// A file rtsolve.x cannot write is a failure of the run, not a fault of the
// deck: the same "file:line: reason", but status 2.
TEST_F(RtsolveX, AnOutputItCannotWriteEndsTheRunWithStatus2) {
  write("flat.in", joined(deck1(Aerosol{})));
  std::filesystem::create_directory(path("aerosol.phs"));
  const auto o = run(RTSOLVE_X);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "rtsolve.x: ./aerosol.phs:0: cannot open: Is a directory\n");
}

TEST_F(RtsolveX, MissingOrShortDeckFailsLoudly) {
  auto o = run(RTSOLVE_X);
  EXPECT_NE(o.status, 0);
  EXPECT_EQ(o.err, "rtsolve.x: flat.in:0: cannot open: No such file or directory\n");

  auto d = deck1(Aerosol{});
  d.resize(20);
  write("flat.in", joined(d));
  o = run(RTSOLVE_X);
  EXPECT_NE(o.status, 0);
  EXPECT_EQ(o.err, "rtsolve.x: flat.in:21: the deck ends after 20 lines; it must have 24\n");
  EXPECT_FALSE(exists("aerosol.phs"));
}

}  // namespace
}  // namespace rtsolve::app
