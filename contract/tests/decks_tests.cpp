// The deck forms, the phase file, the result-file name and reader, and the
// "aerosol.phs" reader, against hand-written text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "contract/decks.hpp"
#include "contract/result_name.hpp"
#include "records/records.hpp"
#include "tests/double/workdir.hpp"

namespace {

using test_double::read_lines;
using test_double::write_lines;

std::string pad(std::string s, std::size_t width = 90) {
  s.resize(width, ' ');
  return s;
}

// ------------------------------------------------------------ result-file name

struct NameCase {
  float sza;
  const char* name;
};

TEST(ResultName, ThreeFormatsWithSinglePrecisionThresholds) {
  const NameCase cases[] = {
      {0.5f, "rtsolve.s00.5.bot"},  {0.94f, "rtsolve.s00.9.bot"}, {0.95f, "rtsolve.s00.9.bot"},
      {5.0f, "rtsolve.s05.0.bot"},  {9.94f, "rtsolve.s09.9.bot"}, {9.95f, "rtsolve.s 9.9.bot"},
      {45.3f, "rtsolve.s45.3.bot"}, {0.0f, "rtsolve.s00.0.bot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sza);
    EXPECT_EQ(contract::result_name(c.sza), pad(c.name, 40));
    EXPECT_EQ(contract::result_file_name(c.sza), c.name);
  }
}

// ------------------------------------------------------------ deck forms

class DeckFiles : public ::testing::Test {
 protected:
  test_double::WorkDir dir;

  // 24 template lines: line 1 a title, line 2 the index count, some short,
  // line 9 exactly 80 characters, line 10 longer than 90 (cut on reading).
  static std::vector<std::string> tmpl() {
    std::vector<std::string> t;
    for (int n = 1; n <= 24; ++n) t.push_back("tmpl " + std::to_string(n));
    t[1] = " 4";
    t[8] = std::string(80, '9');
    t[9] = std::string(88, 'a') + "bcdefg";  // columns 89-94: "bc" kept, "defg" cut
    t[13] = "";                                // an empty line
    return t;
  }

  static contract::Deck1Values deck1_values() {
    contract::Deck1Values v;
    v.head = contract::DeckHead{0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f};
    v.index = contract::RefrIndex{1.4f, 0.003f, 1.4f, 0.003f};
    v.psurf = 1013.25;
    v.king_factor = 1.0f;
    v.alb_wl = 0.05f;
    return v;
  }

  static contract::Deck2Values deck2_values() {
    contract::Deck2Values v;
    v.head = contract::DeckHead{0.25f, 0.75f, 0.0f, 0.3f, 2.5e-4f, 0.332f};
    v.psurf = 1013.25;
    v.king_factor = 1.04766f;
    v.o3_c0 = 0.5f;
    v.o3_c1 = 0.5f;
    v.o3_c2 = 0.5f;
    v.no2_coef = 8.8113f;
    v.sza = 45.0f;
    v.vza_first = 0;
    v.vza_last = 75;
    v.phi_first = 0;
    v.phi_last = 180;
    return v;
  }
};

TEST_F(DeckFiles, EveryFormCopiesAndReplacesItsLines) {
  write_lines("flat.in_aer440", tmpl());
  const auto t = tmpl();

  // Deck 1, from the template.
  contract::write_deck1(deck1_values());
  std::vector<std::string> deck1 = {
      " 0.5000E+00 0.5000E+00 0.0000E+00 0.5000E+00 0.0000E+00 0.5000000",
      pad(t[1]),
      " 0.1400E+01 0.3000E-02 0.1400E+01 0.3000E-02",
      pad(t[3]),
      pad(t[4]),
      "1013.25 1.00000",
  };
  for (int n = 7; n <= 15; ++n) deck1.push_back(pad(t[n - 1]));
  deck1.push_back(" -1  4  1");
  deck1.push_back(" 1  0.050");
  for (int n = 18; n <= 24; ++n) deck1.push_back(pad(t[n - 1]));
  deck1[9] = std::string(88, 'a') + "bc";
  ASSERT_EQ(read_lines("flat.in"), deck1);

  // Deck 2, from deck 1: its formatted lines are now copied at 90 columns.
  contract::write_deck2(deck2_values());
  std::vector<std::string> deck2;
  deck2.push_back(" 0.2500E+00 0.7500E+00 0.0000E+00 0.3000E+00 0.2500E-03 0.3320000");
  for (int n = 2; n <= 5; ++n) deck2.push_back(pad(deck1[n - 1]));
  deck2.push_back("1013.25 1.04766");
  for (int n = 7; n <= 11; ++n) deck2.push_back(deck1[n - 1]);
  deck2.push_back("  0.50000E+00  0.50000E+00  0.50000E+00");
  deck2.push_back("  0.88113E+01");
  for (int n = 14; n <= 15; ++n) deck2.push_back(deck1[n - 1]);
  deck2.push_back(" 20  3  1");
  deck2.push_back(pad(" 1  0.050"));
  deck2.push_back(deck1[17]);
  deck2.push_back(" 45.000");
  for (int n = 20; n <= 21; ++n) deck2.push_back(deck1[n - 1]);
  deck2.push_back(".T.      0.0    75.0    15.0     0.0   180.0    30.0");
  for (int n = 23; n <= 24; ++n) deck2.push_back(deck1[n - 1]);
  ASSERT_EQ(read_lines("flat.in"), deck2);
  EXPECT_EQ(deck2[2], pad(" 0.1400E+01 0.3000E-02 0.1400E+01 0.3000E-02"));  // the starting indices

  // The iteration deck keeps all of deck 2 but line 3.
  contract::write_iteration_deck(contract::RefrIndex{1.45f, 0.012f, 1.5f, 0.012f});
  std::vector<std::string> iteration;
  for (const auto& l : deck2) iteration.push_back(pad(l));
  iteration[2] = " 0.1450E+01 0.1200E-01 0.1500E+01 0.1200E-01";
  ASSERT_EQ(read_lines("flat.in"), iteration);

  // The aerosol-free deck: optical depth 0 on line 1, the last trial's indices kept.
  contract::write_aerosol_free_deck(contract::DeckHead{0.25f, 0.75f, 0.0f, 0.3f, 2.5e-4f, 0.332f});
  std::vector<std::string> aerosol_free;
  for (const auto& l : iteration) aerosol_free.push_back(pad(l));
  aerosol_free[0] = " 0.0000E+00 0.7500E+00 0.0000E+00 0.3000E+00 0.2500E-03 0.3320000";
  EXPECT_EQ(read_lines("flat.in"), aerosol_free);
}

TEST_F(DeckFiles, MissingOrShortDecksAreIoErrors) {
  EXPECT_THROW(contract::write_deck1(deck1_values()), records::io_error);  // no template
  auto short_tmpl = tmpl();
  short_tmpl.resize(23);
  write_lines("flat.in_aer440", short_tmpl);
  EXPECT_THROW(contract::write_deck1(deck1_values()), records::io_error);
  EXPECT_THROW(contract::write_iteration_deck(contract::RefrIndex{}), records::io_error);  // no flat.in
  // Before the aerosol-free deck a missing "flat.in" is created, then the read fails.
  EXPECT_THROW(contract::write_aerosol_free_deck(contract::DeckHead{}), records::io_error);
  EXPECT_TRUE(std::filesystem::exists("flat.in"));
}

TEST(DeckLines, ExampleFormatsOfTheFormattedLines) {
  contract::DeckText blank;
  for (auto& l : blank) l = std::string(90, ' ');
  contract::Deck1Values v1;
  v1.head = contract::DeckHead{0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f};
  v1.index = contract::RefrIndex{1.4f, 0.003f, 1.4f, 0.003f};
  v1.psurf = 1013.25;
  v1.king_factor = 1.0f;
  v1.alb_wl = 0.05f;
  const auto d1 = contract::deck1_lines(blank, v1);
  ASSERT_EQ(d1.size(), 24u);
  EXPECT_EQ(d1[5], "1013.25 1.00000");  // (f7.2,1x,f7.5)
  EXPECT_EQ(d1[15], " -1  4  1");
  EXPECT_EQ(d1[16], " 1  0.050");

  contract::Deck2Values v2;
  v2.head = v1.head;
  v2.psurf = 1013.25;
  v2.king_factor = 1.0f;
  v2.sza = 45.0f;
  v2.vza_last = 75;
  v2.phi_last = 180;
  const auto d2 = contract::deck2_lines(blank, v2);
  ASSERT_EQ(d2.size(), 24u);
  EXPECT_EQ(d2[5], "1013.25 1.00000");  // (f7.2,f8.5): the same line for a factor below 10
  EXPECT_EQ(d2[15], " 20  3  1");
  EXPECT_EQ(d2[18], " 45.000");
  // The grid steps are constants, whatever the grids.
  v2.vza_last = 60;
  v2.phi_last = 90;
  EXPECT_EQ(contract::deck2_lines(blank, v2)[21], ".T.      0.0    60.0    15.0     0.0    90.0    30.0");
}

// ------------------------------------------------------------ phase file

TEST(PhaseFile, CopiesExactly181PairsFreeForm) {
  test_double::WorkDir dir;
  EXPECT_EQ(contract::phase_file_name(0.332f), "phase_0.3320");
  EXPECT_THROW(contract::write_phase_file(0.332f), records::io_error);  // no phasf.out

  std::vector<std::string> phasf;
  for (int n = 0; n < 183; ++n) phasf.push_back("  " + std::to_string(n) + ".0   " + std::to_string(n + 1) + ".5E-01");
  write_lines("phasf.out", phasf);
  contract::write_phase_file(0.332f);
  const auto phase = read_lines("phase_0.3320");
  ASSERT_EQ(phase.size(), 181u);
  for (int n = 0; n < 181; ++n)
    EXPECT_EQ(phase[n], records::list_record({static_cast<float>(n), std::stof(std::to_string(n + 1) + ".5E-01")}))
        << n;

  phasf.resize(180);
  write_lines("phasf.out", phasf);
  EXPECT_THROW(contract::write_phase_file(0.332f), records::io_error);
}

// ------------------------------------------------------------ result file

std::vector<std::string> result_text(int nvza, int nphi) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 10; ++n) lines.push_back("header " + std::to_string(n));
  //          1-13         14-26        27-39        40-52
  lines.push_back("   0.1000E+01   0.4321E+00   0.1234E+00   0.5555E+00 trailing text");
  lines.push_back("skipped 1");
  lines.push_back("skipped 2");
  for (int a = 1; a <= nphi; ++a)
    for (int v = 1; v <= nvza; ++v)
      lines.push_back(records::write_record("(f6.2,f6.1,f6.2,f7.2,2e11.4)",
                                            {9.99f, 99.9f, 9.99f, 999.99f, 0.001f * (10 * a + v), 9.0f}));
  return lines;
}

TEST(ResultFile, ReadsFluxesAndRadiancesAzimuthMajor) {
  test_double::WorkDir dir;
  write_lines("rtsolve.s45.3.bot", result_text(2, 3));
  const auto r = contract::read_result(contract::result_name(45.3f), 2, 3);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->e_dir, 0.4321f);
  EXPECT_EQ(r->e_dif, 0.1234f);
  for (int a = 1; a <= 3; ++a)
    for (int v = 1; v <= 2; ++v) EXPECT_FLOAT_EQ(r->rad(v, a), 0.001f * (10 * a + v)) << v << "," << a;
}

TEST(ResultFile, LengthAndOpenFailure) {
  test_double::WorkDir dir;
  // Exactly 13 + nvza*nphi lines, or more: read; fewer: an I/O error.
  auto text = result_text(6, 7);
  write_lines("rtsolve.s 9.9.bot", text);
  EXPECT_TRUE(contract::read_result(contract::result_name(9.95f), 6, 7).has_value());
  text.push_back("one more");
  write_lines("rtsolve.s 9.9.bot", text);
  EXPECT_TRUE(contract::read_result(contract::result_name(9.95f), 6, 7).has_value());
  text.resize(13 + 41);
  write_lines("rtsolve.s 9.9.bot", text);
  EXPECT_THROW(contract::read_result(contract::result_name(9.95f), 6, 7), records::io_error);
  // A missing file is a value, not an exception.
  EXPECT_FALSE(contract::read_result(contract::result_name(9.94f), 6, 7).has_value());
}

// ------------------------------------------------------------ aerosol.phs

std::vector<std::string> phs_text(int n_head, const std::string& asym_field) {
  std::vector<std::string> lines;
  for (int n = 1; n <= n_head; ++n) lines.push_back("phs header " + std::to_string(n));
  lines.push_back(pad("extinction, 25 characters", 25) + "  0.1234E+01");
  lines.push_back("not read");
  lines.push_back(pad("albedo label of 26 chars", 26) + " 0.9123" + pad(" asymmetry label", 23) + asym_field);
  return lines;
}

TEST(AerosolPhs, HeaderLengthFollowsTheIndexCount) {
  test_double::WorkDir dir;
  for (const int n_refr : {4, 2}) {
    SCOPED_TRACE(n_refr);
    write_lines("aerosol.phs", phs_text(n_refr == 4 ? 12 : 8, " 0.6543"));
    const auto v = contract::read_aerosol_phs(n_refr);
    EXPECT_EQ(v.ext, 1.234f);
    EXPECT_EQ(v.ssa, 0.9123f);
    EXPECT_EQ(v.asym, 0.6543f);
  }
  // Taking the 8-line header of one mode in a file of two reads header lines.
  write_lines("aerosol.phs", phs_text(12, " 0.6543"));
  EXPECT_EQ(contract::read_aerosol_phs(2).ext, 0.0f);
}

TEST(AerosolPhs, AlbedoOnlyReadIgnoresTheAsymmetryField) {
  test_double::WorkDir dir;
  EXPECT_THROW(contract::read_aerosol_phs(4), records::io_error);  // missing
  write_lines("aerosol.phs", phs_text(12, "garbage"));
  const auto v = contract::read_aerosol_phs_albedo(4);
  EXPECT_EQ(v.ext, 1.234f);
  EXPECT_EQ(v.ssa, 0.9123f);
  EXPECT_THROW(contract::read_aerosol_phs(4), records::io_error);
  auto short_phs = phs_text(12, " 0.6543");
  short_phs.pop_back();
  write_lines("aerosol.phs", short_phs);
  EXPECT_THROW(contract::read_aerosol_phs_albedo(4), records::io_error);
}

}  // namespace
