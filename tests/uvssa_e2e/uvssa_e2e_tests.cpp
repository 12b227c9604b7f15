// uvssa run end to end in a scratch directory against the test double of the
// outside program: the walk through the match file, the screens in their
// order, the result lines as written, the e_dir_ray test, and how every
// failure ends the run.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdlib>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "contract/layouts.hpp"
#include "driver/uvssa_config.hpp"
#include "records/records.hpp"
#include "tests/e2e_support/e2e_support.hpp"

namespace {

using e2e::Block;
using e2e::count_of;
using e2e::field;
using e2e::Layout;
using e2e::Outcome;
using e2e::Record;
using e2e::RunDir;

const std::string match_name = "match21.332nm.hwlt.lev15.test";
const std::string table_name = "DATA/output.dd332nm_hwlt.test070820101240_n";
const std::string log_name = "convergence.dd332nm_hwlt.test070820101240_n";
const std::string processed = " mfrsr measurement processed: \n";

// The line on standard error about the measurement whose record ends on
// `line` of the match file, at hour `hh` (the records below: 5 min 59.9 s past
// the hour, 332.1 nm unless told).
std::string note(int line, int hh, const std::string& what, const std::string& nm = "332.1") {
  const std::string hour = (hh < 10 ? "0" : "") + std::to_string(hh);
  return "uvssa: ./" + match_name + ":" + std::to_string(line) + ": measurement at " + hour +
         ":05:59.9, " + nm + " nm: " + what + "\n";
}

// An inversion whose optical values tell their position (p / 1000) where the
// size-mode model does not need real ones.
// The records' positions are written out as numbers in these runs, not taken
// from driver/match_positions.hpp, so that the runs check those names too.
Record inversion() {
  Record r(156);
  for (std::size_t p = 9; p <= 41; ++p) r.set(p, 0.001f * static_cast<float>(p));
  r.set({{1, 15}, {2, 7}, {3, 2010}, {4, 12}, {5, 40}, {6, 30.5f}, {7, 196.5f}, {20, 0.3f},
         {47, 1.45f}, {48, 1.44f}, {49, 1.43f}, {50, 1.42f},
         {51, 0.005f}, {52, 0.004f}, {53, 0.003f}, {54, 0.002f},
         {94, 0.05f}, {96, 0.15f}, {97, 0.5f}, {98, 0.06f}, {100, 3.0f}, {101, 0.6f},
         {151, 0.05f}});
  return r;
}

// A measurement in the 330-334 nm channel whose diffuse transmittance 0.2 the
// double's default model reaches at k = 0.01, in the first iteration.
Record measurement(float hh = 13) {
  Record r(31);
  r.set({{5, hh}, {6, 5}, {7, 59.9f}, {8, 0.8f}, {9, 0.2f}, {10, 0.5f}, {11, 1.0f},
         {13, 45.0f}, {15, 1009.5f}, {16, 300.4f}, {18, 0.25f}, {21, 0.3f}, {22, 0.51f},
         {23, 0.04f}, {25, 332.1f}, {27, 0.4f}, {28, 50.0f}, {29, 1.25f}, {30, 0.1f}});
  return r;
}

// The fields of the output table and of the log's summary lines by name, as
// the program defines them; the asymmetry parameter, which the header leaves
// unnamed, is "g". The log line is the table line without the inversion's
// optics (fields 8-36).
std::vector<std::string> table_field_names() {
  return e2e::header_names(driver::table_header_names, 68, "g");
}
const Layout& table_layout() {
  static const Layout layout(driver::table_line_format, table_field_names());
  return layout;
}
const Layout& log_layout() {
  static const Layout layout(driver::log_line_format, e2e::without_fields(table_field_names(), 8, 36));
  return layout;
}

std::string header_line() {
  return " invr_dd,invr_month,invr_yyyy,invr_hh,invr_mm,invr_ss,invr_dayofyear,aot1020m,aot870m,"
         "aot670m,aot500m,aot440m,aot380m,aot340m,invr_aot440,invr_aot670,invr_aot870,"
         "invr_aot1020,invr_w440,invr_w670,invr_w870,invr_w1020,rr440,rr670,rr870,rr1020,ri440,"
         "ri670,ri870,ri1020,vf,vc, rvf,rvc, lnsf,lnsc,hh,mm,sec,sza,ozone,no2,surfpr,lam,n_real,"
         "k_real,aot_mfrsr,ssa_mfrsr,aot_aer,tau_ray,tau_ozn,lam_dir,trans_tot,trans_dif,"
         "trans_dirn,v0_raw, zenith_ray, zenith_ratio,e_dir_ray,e_dir_ratio,e_dif_ray,"
         "e_dif_ratio,calc_par,meas_par,nit,errno2DU,no2_delta_time,jacobian_dd_k,"
         "jacobian_dd_ssa     ";
}

Outcome run_with(const RunDir& dir, const std::string& match) {
  dir.write(match_name, match);
  return dir.run(UVSSA_EXE);
}

std::vector<std::string> table_lines(const RunDir& dir) {
  return e2e::table_lines(dir, table_name, header_line());
}

// The log's summary lines (351 characters).
std::vector<std::string> log_summary_lines(const RunDir& dir) {
  return e2e::log_summary_lines(dir, log_name, 351);
}

TEST(UvssaRun, EmptyMatchFileEndsAtOnce) {
  RunDir dir;
  const Outcome o = run_with(dir, "");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "\n\n\n start reading new AERONET retrieval\n end of AERONET file encountered !!\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(dir.read(table_name), header_line() + "\n");
  EXPECT_EQ(dir.read(log_name), "");
}

TEST(UvssaRun, ProcessedMeasurementFieldByField) {
  RunDir dir;
  const Outcome o = run_with(dir, e2e::match_text({{inversion(), {measurement()}}}));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 1u);
  const std::string& t = table[0];
  ASSERT_EQ(t.size(), 608u);

  struct F {
    int n;
    std::size_t col;
    std::string text;
  };
  const std::vector<F> fields{
      {1, 2, "15"}, {2, 5, " 7"}, {3, 8, "2010"}, {4, 13, "12"}, {5, 16, "40"}, {6, 19, "30"},
      {7, 22, "196.500000"}, {8, 33, " 0.009000"}, {11, 63, " 0.017000"}, {12, 73, " 0.300000"},
      {14, 93, " 0.023000"}, {15, 105, "0.025"}, {18, 123, "0.028"}, {19, 131, "0.038"},
      {22, 149, "0.041"}, {23, 157, "1.450000"}, {26, 184, "1.420000"}, {27, 195, "0.005000"},
      {30, 222, "0.002000"}, {31, 233, " 0.050000"}, {32, 243, " 0.060000"},
      {33, 253, " 0.150000"}, {34, 263, " 3.000000"}, {35, 273, " 0.500000"},
      {36, 283, " 0.600000"}, {37, 294, "13"}, {38, 297, " 5"}, {39, 300, "59"},
      {40, 303, "45.00"}, {41, 309, "300.4"}, {42, 315, "  0.4"}, {43, 321, "1009.50"},
      {44, 330, " 332.1"}, {45, 337, " 1.450000"}, {46, 347, " 0.010000"}, {47, 357, " 0.300"},
      {48, 364, " 0.800"}, {49, 371, " 0.250"}, {50, 380, "0.510000"}, {51, 389, "0.040000"},
      {52, 398, "332.1000"}, {53, 408, "0.80000"}, {54, 416, "0.20000"}, {55, 424, "0.50000"},
      {56, 432, "     1.00"}, {57, 445, "  0.22000E-02"}, {58, 459, "  0.50000E+00"},
      {61, 501, "  0.25000E+00"}, {62, 515, "  0.80000E+00"}, {63, 529, "   0.2000"},
      {64, 539, "   0.2000"}, {65, 552, " 1"}, {66, 555, "   0.05000"}, {67, 566, "   1.25000"},
      {68, 577, "   0.70000"}, {69, 588, "  -0.20000"}, {70, 599, "  -9.99000"},
  };
  // The columns written out here are those of the layout the other tests
  // name their fields by.
  EXPECT_EQ(table_layout().length(), t.size());
  for (const F& f : fields) {
    EXPECT_EQ(field(t, f.col, f.text.size()), f.text) << "field " << f.n;
    EXPECT_EQ(table_layout().at(static_cast<std::size_t>(f.n)).column, f.col) << "field " << f.n;
  }
  // The aerosol-free direct irradiance mu0 exp(-tau_ray / mu0) as the
  // double reports it, and the aerosol run's share of it.
  EXPECT_NEAR(std::stod(table_layout()(t, "e_dir_ray")), 0.3437, 2e-4);
  EXPECT_NEAR(std::stod(table_layout()(t, "e_dir_ratio")), 0.6543, 2e-4);

  const std::vector<std::string> log = log_summary_lines(dir);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, 31), t.substr(0, 31));
  EXPECT_EQ(log[0].substr(31, 5), "     ");
  EXPECT_EQ(log[0].substr(36), t.substr(293));
  EXPECT_EQ(log_layout().length(), log[0].size());
  EXPECT_EQ(log_layout()(log[0], "k_real"), table_layout()(t, "k_real"));
  // The fit's trace precedes the summary line.
  const std::vector<std::string> all = dir.lines(log_name);
  EXPECT_EQ(all.back(), log[0]);
  EXPECT_GT(all.size(), 1u);

  // Console: the tables of the inversion, the label and layer table, then
  // the end of the measurement and of the block.
  EXPECT_EQ(count_of(o.out, " lam   ,  real,   imaginary index\n"), 1u);
  EXPECT_EQ(count_of(o.out, " lamalb,  spec albedo\n"), 1u);
  EXPECT_EQ(count_of(o.out, " ozone profile  300M\n"), 1u);
  EXPECT_EQ(count_of(o.out, " 6    63.70   220.40\n"), 1u);
  EXPECT_EQ(count_of(o.out, processed + " one aeronet inversion done !\n"), 1u);
  // "clean" ran after the fit: the outside program's outputs are gone, the
  // template stays.
  EXPECT_FALSE(dir.exists("aerosol.phs"));
  EXPECT_FALSE(dir.exists("phasf.out"));
  EXPECT_TRUE(dir.exists("flat.in_aer440"));
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(e.path().filename().string().rfind("rtsolve.s", 0), 0u) << e.path();
}

TEST(UvssaRun, CountsBlankLinesSurplusValuesAndATruncatedLastRecord) {
  RunDir dir;
  const Record inv = inversion();
  Record m = measurement();
  m.set(13, 33.5f);
  // Block 1: count 0. Block 2: a negative count. Block 3: the inversion over
  // lines of 10 values with blank lines, a surplus value after the 156th,
  // the measurement over lines of 7 values with a surplus after the 31st.
  // Then a last inversion record that the file ends inside.
  std::string text = inv.text() + "0\n" + inv.text() + "  -3  \n";
  std::string spread = inv.text(10);
  for (std::size_t at = spread.find('\n'); at != std::string::npos && at + 1 < spread.size();
       at = spread.find('\n', at + 3))
    spread.insert(at + 1, "\n");
  spread.insert(spread.size() - 1, " 777");
  std::string meas = m.text(7);
  meas.insert(meas.size() - 1, " 888 999");
  text += spread + "\n1\n\n" + meas + inv.text(10).substr(0, 40);
  const Outcome o = run_with(dir, text);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table_layout()(table[0], "sza"), "33.50");
  EXPECT_EQ(table_layout()(table[0], "invr_dayofyear"), "196.500000");
  EXPECT_EQ(count_of(o.out, " one aeronet inversion done !\n"), 3u);
  EXPECT_EQ(count_of(o.out, " lam   ,  real,   imaginary index\n"), 3u);
  EXPECT_EQ(count_of(o.out, "\n           0\n"), 1u);
  EXPECT_EQ(count_of(o.out, "\n          -3\n"), 1u);
  EXPECT_EQ(count_of(o.out, "\n           1\n"), 1u);
  EXPECT_EQ(o.out.substr(o.out.size() - 36), " end of AERONET file encountered !!\n");
}

TEST(UvssaRun, ScreensInTheirOrder) {
  RunDir dir;
  Record neg_aot_bad_channel = measurement(1);
  neg_aot_bad_channel.set({{21, -0.01f}, {25, 500.0f}});
  Record at_limit = measurement(2);
  at_limit.set(13, 70.0f);
  Record beyond_limit = measurement(3);
  beyond_limit.set(13, 70.0001f);
  Record channel_edge = measurement(4);
  channel_edge.set({{25, 334.99f}, {27, -0.5f}, {30, 0.7f}});
  Record no_direct = measurement(5);
  no_direct.set(10, 0.0f);
  Record bad_channel_high_sun = measurement(6);
  bad_channel_high_sun.set({{25, 335.0f}, {13, 80.0f}});
  std::string text = e2e::match_text({{inversion(),
                                       {neg_aot_bad_channel, at_limit, beyond_limit,
                                        channel_edge, no_direct, bad_channel_high_sun}}});
  // A seventh record that the stop leaves unread: reading it would fail.
  text.replace(text.find("\n6\n"), 3, "\n7\n");
  text += "not a number\n";
  const Outcome o = run_with(dir, text);
  EXPECT_EQ(o.status, 1);
  // Every measurement that ends without a value says why, and so does the stop.
  EXPECT_EQ(o.err, note(3, 1, "skipped: its aerosol optical thickness -0.01 is negative", "500") +
                       note(5, 3, "skipped: its solar zenith angle 70.0001 deg is beyond 70 deg") +
                       note(7, 5, "no retrieved value: the secant step reached the upper bound of k") +
                       note(8, 6, "the wavelength lies outside the radiometer's channels: the run stops", "335"));

  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table_layout()(table[0], "hh"), " 2");
  EXPECT_EQ(table_layout()(table[0], "sza"), "70.00");
  EXPECT_EQ(table_layout()(table[1], "hh"), " 4");
  EXPECT_EQ(table_layout()(table[1], "lam_dir"), "334.9900");
  EXPECT_EQ(table_layout()(table[1], "lam"), " 335.0");  // 0.1 x lam_ang, rounded
  EXPECT_EQ(table_layout()(table[1], "no2"), "  0.7");   // NO2 from position 30
  EXPECT_EQ(table_layout()(table[2], "hh"), " 5");
  EXPECT_EQ(table_layout()(table[2], "trans_tot"), "*******");
  EXPECT_EQ(table_layout()(table[2], "trans_dif"), "*******");
  EXPECT_EQ(table_layout()(table[2], "trans_dirn"), "0.00000");
  for (const std::string& l : table) EXPECT_EQ(l.size(), 608u);
  EXPECT_EQ(log_summary_lines(dir).size(), 3u);

  // The messages in the order of the records; the run ends with the channel message.
  const std::vector<std::string> expected{
      " front_mfrsr: NEGATIVE MFRSR AOT\n Skip to the next measurement:\n",
      processed,
      " front_mfrsr: mfrsr_sza>70 deg\n Skip to the next MFRSR measurement:\n",
      processed,
      processed,
      " mfrsr_ldir is outside UV-MFRSR spectral channels: ",
  };
  std::size_t at = 0;
  for (const std::string& e : expected) {
    const std::size_t found = o.out.find(e, at);
    ASSERT_NE(found, std::string::npos) << e;
    at = found + e.size();
  }
  EXPECT_NE(o.out.find("   70.0000992    \n front_mfrsr: mfrsr_sza>70 deg"), std::string::npos);
  EXPECT_EQ(o.out.find('\n', at), o.out.size() - 1);  // nothing after the channel message
  EXPECT_NE(o.out.substr(at).find("335."), std::string::npos);
  EXPECT_EQ(o.out.find("one aeronet inversion done"), std::string::npos);
  EXPECT_EQ(o.out.find("MFRSR file"), std::string::npos);
}

// The free-form record of `text` and the numbers that follow it in `line`,
// written again as single-precision reals: equal to `line` only when the
// numbers were written as single-precision reals, `count` of them.
std::string as_float_record(const std::string& line, const std::string& text, std::size_t count) {
  if (line.rfind(" " + text, 0) != 0) return "(not a record of " + text + ")";
  std::istringstream in(line.substr(1 + text.size()));
  std::vector<records::Value> items{records::Value(text)};
  float x;
  while (in >> x) items.emplace_back(x);
  if (items.size() != count + 1) return "(not " + std::to_string(count) + " numbers)";
  return records::list_record(items);
}

// Index of the first line at or after `from` that equals `text`, or the
// number of lines.
std::size_t next_line(const std::vector<std::string>& lines, std::size_t from, const std::string& text) {
  while (from < lines.size() && lines[from] != text) ++from;
  return from;
}

TEST(UvssaRun, ConsoleRecordsInTheirOrder) {
  RunDir dir;
  const Outcome o = run_with(dir, e2e::match_text({{inversion(), {measurement()}}, {inversion(), {}}}));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> out = e2e::split_lines(o.out);
  const std::string start = " start reading new AERONET retrieval";
  const std::string done = " one aeronet inversion done !";
  const std::string albedo_caption = " lamalb,  spec albedo";
  auto line = [&](std::size_t i) { return i < out.size() ? out[i] : std::string("(past the end)"); };
  auto block_start = [&](std::size_t i) {
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(line(i + k), "") << "line " << i + k;
    EXPECT_EQ(line(i + 3), start);
  };

  // Block 1: the inversion's tables, then the count, then the measurement.
  block_start(0);
  std::size_t i = 4;
  while (i < out.size() && out[i].rfind(" Nc1 Nc2", 0) != 0) ++i;
  EXPECT_EQ(line(i), as_float_record(line(i), "Nc1 Nc2", 2));
  EXPECT_EQ(line(i + 1), as_float_record(line(i + 1), "sigma1,rmean1,sigma2,rmean2", 4));
  EXPECT_EQ(line(i + 2), " lam   ,  real,   imaginary index");
  for (int j = 0; j < 12; ++j) {
    char lam[16];
    std::snprintf(lam, sizeof lam, "%10.4f", 0.28 + 0.02 * j);
    EXPECT_EQ(line(i + 3 + j).size(), 50u);
    EXPECT_EQ(line(i + 3 + j).substr(0, 10), lam);
  }
  i += 15;
  EXPECT_EQ(line(i), albedo_caption);
  for (int j = 0; j < 12; ++j) {
    char row[32];
    std::snprintf(row, sizeof row, "%8.3f%8.3f", 0.28 + 0.02 * j, 0.05);
    EXPECT_EQ(line(i + 1 + j), row);
  }
  i += 13;
  EXPECT_EQ(line(i), records::list_record({1}));
  EXPECT_EQ(line(i + 1), " ozone profile  300M");
  EXPECT_EQ(line(i + 2), " umkehr layer,   ozone,   temperature");
  const std::vector<std::string> layers{
      " 1    16.00   273.00", " 2    12.00   239.00", " 3    15.00   217.10", " 4    29.00   212.20",
      " 5    58.00   214.90", " 6    63.70   220.40", " 7    40.60   227.60", " 8    24.50   239.40",
      " 9    11.10   253.60", "10     3.70   263.90", "11     1.40   262.60"};
  for (std::size_t k = 0; k < layers.size(); ++k) EXPECT_EQ(line(i + 3 + k), layers[k]);
  // The profiles' own records, then tau440 right before the fit begins.
  i = next_line(out, i + 14, records::list_record({"tau440=", 0.3f}));
  EXPECT_EQ(line(i + 1), " Gauss-Seidel code starts");
  i = next_line(out, i, " RT CALCULATIONS COMPLETED SUCCESSFULLY");
  EXPECT_EQ(line(i + 1), " mfrsr measurement processed: ");
  EXPECT_EQ(line(i + 2), done);

  // Block 2, without measurements: its tables, the count 0, the end of the
  // block and of the file.
  block_start(i + 3);
  i = next_line(out, i + 7, albedo_caption);
  EXPECT_EQ(line(i + 13), records::list_record({0}));
  EXPECT_EQ(line(i + 14), done);
  block_start(i + 15);
  EXPECT_EQ(line(i + 19), " end of AERONET file encountered !!");
  EXPECT_EQ(out.size(), i + 20);
}

// The driver holds the fit's results for the whole run: before any fit has
// set them they are 0, and a fit that fails leaves the values it does not set
// as the previous measurement had them.
TEST(UvssaRun, ResultsThatAFailedFitDoesNotSetKeepTheirValues) {
  RunDir dir;
  // Run B of the first and of the third fit writes no result file; the
  // second fit converges in its first iteration (runs 2, 3 and 4).
  test_double::write_control("omit_result = 1 5\n");
  const Outcome o = run_with(dir, e2e::match_text({{inversion(),
                                                    {measurement(1), measurement(2), measurement(3)}}}));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 3u);
  // The start of each field (all of it but for e_dir_ray of the second).
  struct F {
    std::string name;
    std::string first, second, third;
  };
  const std::vector<F> fields{
      {"k_real", "-9.999999", " 0.010000", "-9.999999"},
      {"aot_mfrsr", " 0.300", " 0.300", " 0.300"},
      {"ssa_mfrsr", "-9.990", " 0.800", "-9.990"},
      {"zenith_ray", "  0.00000E+00", "  0.22000E-02", "  0.22000E-02"},
      {"zenith_ratio", "  0.00000E+00", "  0.50000E+00", "  0.50000E+00"},
      {"e_dir_ray", " -0.99999E+03", "  0.34", " -0.99999E+03"},
      {"e_dif_ratio", " -0.99999E+03", "  0.80000E+00", " -0.99999E+03"},
      {"calc_par", "   0.0000", "   0.2000", "   0.2000"},
      {"meas_par", "   0.0000", "   0.2000", "   0.2000"},
      {"nit", " 0", " 1", " 1"},
      {"g", "  -9.99000", "   0.70000", "  -9.99000"},
      {"jacobian_dd_k", "   0.00000", "  -0.20000", "  -0.20000"},
  };
  for (const F& f : fields) {
    EXPECT_EQ(table_layout()(table[0], f.name).substr(0, f.first.size()), f.first) << f.name;
    EXPECT_EQ(table_layout()(table[1], f.name).substr(0, f.second.size()), f.second) << f.name;
    EXPECT_EQ(table_layout()(table[2], f.name).substr(0, f.third.size()), f.third) << f.name;
  }
  const std::vector<std::string> log = log_summary_lines(dir);
  ASSERT_EQ(log.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(log[k].substr(36), table[k].substr(293)) << k;
}

// The skip says why on standard error; standard output is as without it.
TEST(UvssaRun, ZeroAerosolFreeDirectIrradianceSkipsOnlyThatMeasurement) {
  RunDir dir;
  Record dark = measurement(13);
  dark.set(22, 1000.0f);  // exp(-tau_ray / mu0) underflows: the double reports 0.0
  const Outcome o = run_with(dir, e2e::match_text({{inversion(), {dark, measurement(14)}},
                                                   {inversion(), {measurement(15)}}}));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, note(3, 13, "dropped: the direct irradiance of the aerosol-free run is 0, no ratio to it"));
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table_layout()(table[0], "hh"), "14");
  EXPECT_EQ(table_layout()(table[1], "hh"), "15");
  EXPECT_EQ(log_summary_lines(dir).size(), 2u);
  EXPECT_EQ(count_of(o.out, processed), 2u);
  EXPECT_EQ(count_of(o.out, " one aeronet inversion done !\n"), 2u);
  EXPECT_EQ(count_of(o.out, " Gauss-Seidel code starts\n"), 3u);  // all three were fitted
}

// How a run ends on bad input or a missing file.
struct Failure {
  const char* what;
  int status;
  std::string out_tail;    // the end of standard output
  std::string err_prefix;  // the beginning of standard error
  std::size_t lines_kept;  // table lines written before the end
};

TEST(UvssaRun, FailuresEndTheRunWithTheirMessageAndStatus) {
  const std::string inv = inversion().text();
  const std::string good = measurement().text();
  Record bad_meas = measurement();
  std::string bad_meas_text = bad_meas.text();
  bad_meas_text.replace(bad_meas_text.find(' '), 1, " 5x ");
  std::string bad_inv = inv;
  bad_inv.replace(bad_inv.find(' '), 1, " 7,5.. ");
  // Records of the variant program's match file: the 156th value is taken
  // from the count line and the count from the measurement's first value.
  Record var_inv(155), var_meas(30);
  var_inv.set(151, 0.05f);
  var_meas.set(1, 196.5f);
  const std::string variant_text = var_inv.text() + "1\n" + var_meas.text();

  const std::string match = "./" + match_name;
  std::string albedo_table;
  for (int i = 0; i < 12; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%8.3f%8.3f\n", 0.28 + 0.02 * i, 0.05);
    albedo_table += buf;
  }
  const std::vector<std::pair<Failure, std::string>> cases{
      {{"bad value in an inversion record", 1,
        " front_end: error while reading data in                        AERONET file \n",
        "uvssa: " + match + ":4: a value of the inversion record is not a number: the run stops\n", 1},
       inv + "1\n" + good + bad_inv},
      {{"bad value in a measurement record", 1,
        " front_end: error while reading data in                        MFRSR file \n",
        "uvssa: " + match + ":4: a value of the measurement record is not a number: the run stops\n", 1},
       inv + "2\n" + good + bad_meas_text},
      {{"count with a decimal point", 2, " lamalb,  spec albedo\n" + albedo_table,
        "uvssa: " + match + ":5: measurement count: cannot read '2.0'", 1},
       inv + "1\n" + good + inv + "2.0\n" + good},
      {{"end of file inside a measurement record", 2, processed,
        "uvssa: " + match + ":4: end of file inside a measurement record", 1},
       inv + "2\n" + good + "1 2 3\n"},
      {{"records of the variant's length", 2, albedo_table,
        "uvssa: " + match + ":3: measurement count: cannot read '196.5'", 0},
       variant_text},
  };
  for (const auto& [c, text] : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    const Outcome o = run_with(dir, text);
    EXPECT_EQ(o.status, c.status);
    ASSERT_GE(o.out.size(), c.out_tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - c.out_tail.size()), c.out_tail);
    EXPECT_EQ(o.err.substr(0, c.err_prefix.size()), c.err_prefix);
    EXPECT_EQ(count_of(o.err, "\n"), 1u) << o.err;
    EXPECT_EQ(table_lines(dir).size(), c.lines_kept);
    EXPECT_EQ(log_summary_lines(dir).size(), c.lines_kept);
  }
}

// A result file in the outside program's layout for the driver's 6 x 7
// angles, as an earlier run would have left it.
std::string result_file_text(float direct, float diffuse) {
  std::string t;
  for (int n = 1; n <= 10; ++n) t += " header of an earlier run\n";
  t += contract::IrradianceLine::write(1.0f, direct, diffuse, direct + diffuse) + "\n\n\n";
  for (int a = 1; a <= 7; ++a)
    for (int v = 1; v <= 6; ++v)
      t += contract::RadianceLine::write(1.0f, 0.0f, 0.5f, 0.0f, 1e-3f, 0.0f) + "\n";
  return t;
}

// A run of the outside program that fails, or writes a value that is not a
// number, is a failed fit of that measurement (k -9.999999, no aerosol-free
// values), with its reason; the next measurement is retrieved as usual. The
// default measurement takes run A (run 1), run B (radiative transfer 1), one
// iteration (2) and the aerosol-free run (3); the second one the runs after.
TEST(UvssaRun, AFailedOrBrokenOutsideRunFailsItsMeasurementOnly) {
  struct Case {
    const char* what;
    std::string control;
    bool stale;       // a result file of an earlier run lies in the directory
    std::string out;  // in standard output
    std::string err;  // standard error
  };
  const std::string missing = " can not open file: rtsolve.s45.0.bot" + std::string(23, ' ') + "\n";
  const std::string no_result =
      note(3, 13, "no retrieved value: the outside program wrote no result file rtsolve.s45.0.bot");
  auto failed = [](const std::string& why) { return note(3, 13, "no retrieved value: " + why + ": the run failed"); };
  const std::string bot = "rtsolve.s45.0.bot:";
  const std::vector<Case> cases{
      {"aerosol-free run writes nothing", "omit_result = 3\n", false, missing, no_result},
      {"iteration run writes nothing", "omit_result = 2\n", false, missing, no_result},
      {"run B writes nothing beside an earlier run's result", "omit_result = 1\n", true, missing, no_result},
      {"direct irradiance NaN", "nan_direct = 1\n", false, missing,
       failed(bot + "11: the direct irradiance is not a finite number (NaN)")},
      {"diffuse irradiance infinite", "nan_diffuse = 2\nbad_value = inf\n", false, missing,
       failed(bot + "11: the diffuse irradiance is not a finite number (Infinity)")},
      {"last radiance of the aerosol-free run NaN", "nan_radiance = 3\n", false, missing,
       failed(bot + "55: the radiance is not a finite number (NaN)")},
      {"extinction of run A NaN", "nan_ext = 1\n", false, "",
       failed("aerosol.phs:13: the aerosol extinction is not a finite number (NaN)")},
      {"albedo of the iteration run -infinite", "nan_ssa = 3\nbad_value = -inf\n", false, "",
       failed("aerosol.phs:15: the single-scattering albedo is not a finite number (-Infinity)")},
      {"asymmetry parameter of the iteration run NaN", "nan_asym = 3\n", false, "",
       failed("aerosol.phs:15: the asymmetry parameter is not a finite number (NaN)")},
      // Numbers that cannot be.
      {"albedo of run A 1.5", "nan_ssa = 1\nbad_value = 1.5\n", false, "",
       failed("aerosol.phs:15: the single-scattering albedo 1.5 lies outside 0 .. 1")},
      {"albedo of the iteration run -0.5", "nan_ssa = 3\nbad_value = -0.5\n", false, "",
       failed("aerosol.phs:15: the single-scattering albedo -0.5 lies outside 0 .. 1")},
      {"asymmetry parameter of run A 1.2", "nan_asym = 1\nbad_value = 1.2\n", false, "",
       failed("aerosol.phs:15: the asymmetry parameter 1.2 lies outside -1 .. 1")},
      {"asymmetry parameter of the iteration run -1.5", "nan_asym = 3\nbad_value = -1.5\n", false, "",
       failed("aerosol.phs:15: the asymmetry parameter -1.5 lies outside -1 .. 1")},
      {"extinction of run A 0", "nan_ext = 1\nbad_value = 0\n", false, "",
       failed("aerosol.phs:13: the aerosol extinction 0 is not positive")},
      {"direct irradiance of run B 1e30", "nan_direct = 1\nbad_value = 1e30\n", false, missing,
       failed(bot + "11: the direct irradiance 1e+30 exceeds the beam's own 0.7071068")},
      {"direct irradiance of the aerosol-free run negative", "nan_direct = 3\nbad_value = -0.1\n", false, missing,
       failed(bot + "11: the direct irradiance -0.1 is negative")},
      {"direct irradiance of run B 0", "nan_direct = 1\nbad_value = 0\n", false, missing,
       failed(bot + "11: the direct irradiance is 0 through a slant optical depth of 1.145513")},
      {"diffuse irradiance of the iteration run 1e30", "nan_diffuse = 2\nbad_value = 1e30\n", false, missing,
       failed(bot + "11: the downward irradiance 1e+30 exceeds what a beam of 0.7071068 over a surface of "
                    "albedo 0.05 can give (0.7447149)")},
      {"diffuse irradiance of the iteration run negative", "nan_diffuse = 2\nbad_value = -0.2\n", false, missing,
       failed(bot + "11: the diffuse irradiance -0.2 is negative")},
      {"diffuse irradiance of the aerosol-free run 0", "nan_diffuse = 3\nbad_value = 0\n", false, missing,
       failed(bot + "11: the diffuse irradiance is 0 under a scattering optical depth of 0.51")},
      {"radiance of run B negative", "nan_radiance = 1\nbad_value = -1e-3\n", false, missing,
       failed(bot + "55: the radiance -0.001 is negative")},
      {"radiance of the aerosol-free run 1e30", "nan_radiance = 3\nbad_value = 1e30\n", false, missing,
       failed(bot + "55: the radiance 1e+30 exceeds that of the solar disc (14705.88)")},
      // A result made for another run.
      {"run B made for another sun", "cosine_of = 45.1\nchanged_runs = 2\n", false, missing,
       failed(bot + "11: the run was made for the cosine of the solar zenith angle 0.7059, the deck's is "
                    "0.7071068")},
      {"iteration run made at another wavelength", "wavelength_of = 0.3171\nchanged_runs = 3\n", false, missing,
       failed(bot + "2: the run was made at 0.3171 um, the deck asks for 0.3321 um")},
      {"aerosol.phs of run A made at another wavelength", "wavelength_of = 0.3681\nchanged_runs = 1\n", false,
       "", failed("aerosol.phs:2: the run was made at 0.3681 um, the deck asks for 0.3321 um")},
      // Records cut or run on.
      {"irradiance record of run B cut", "cut_record = irradiance\ncut_chars = 2\nchanged_runs = 2\n", false,
       missing, failed(bot + "11: the irradiance record is 50 characters long, its layout 52: a field is cut")},
      {"last radiance record of the aerosol-free run runs on",
       "cut_record = radiance\nappend_chars = 1\nchanged_runs = 4\n", false, missing,
       failed(bot + "55: the radiance record runs on past column 47 of its layout")},
      {"albedo record of run A cut", "cut_record = albedo\ncut_chars = 3\nchanged_runs = 1\n", false, "",
       failed("aerosol.phs:15: the albedo record is 60 characters long, its layout 63: a field is cut")},
      {"extinction record of the iteration run runs on",
       "cut_record = extinction\nappend_chars = 2\nchanged_runs = 3\n", false, "",
       failed("aerosol.phs:13: the extinction record runs on past column 37 of its layout")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    test_double::write_control(c.control);
    if (c.stale) dir.write("rtsolve.s45.0.bot", result_file_text(0.5f, 0.2f));
    const Outcome o = run_with(dir, e2e::match_text({{inversion(), {measurement(13), measurement(14)}}}));
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, c.err);
    // A result file that cannot be the run's takes the missing-result exit on
    // standard output and in the log; "aerosol.phs" the common failure block only.
    EXPECT_EQ(count_of(o.out, missing), c.out.empty() ? 0u : 1u) << o.out;
    EXPECT_EQ(count_of(dir.read(log_name), missing), c.out.empty() ? 0u : 1u);
    EXPECT_EQ(count_of(o.out, " !! k fit is impossible !!\n"), 1u);
    const std::vector<std::string> table = table_lines(dir);
    if (table.size() != 2u) {
      ADD_FAILURE() << table.size() << " table lines";
      continue;
    }
    EXPECT_EQ(table_layout()(table[0], "k_real"), "-9.999999");        // k_real
    EXPECT_EQ(table_layout()(table[0], "ssa_mfrsr"), "-9.990");           // ssa_mfrsr
    EXPECT_EQ(table_layout()(table[0], "e_dir_ray"), " -0.99999E+03");   // e_dir_ray
    EXPECT_EQ(table_layout()(table[1], "k_real"), " 0.010000");
    EXPECT_EQ(table_layout()(table[1], "ssa_mfrsr"), " 0.800");
    EXPECT_NE(table_layout()(table[1], "e_dir_ray"), " -0.99999E+03");
    EXPECT_EQ(table_layout()(table[1], "hh"), "14");
  }
}

// A measured diffuse signal that is not a number makes the secant step's k
// not a number: the fit fails there, and no deck ever carries such a k.
TEST(UvssaRun, AKThatIsNotANumberNeverReachesADeck) {
  RunDir dir;
  Record broken = measurement(13);
  broken.set(9, std::numeric_limits<float>::quiet_NaN());
  const Outcome o = run_with(dir, e2e::match_text({{inversion(), {broken, measurement(14)}}}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, note(3, 13,
                       "no retrieved value: flat.in:3: a refractive index of the trial is not a finite number "
                       "(NaN): the fit stops before the run"));
  for (const test_double::TraceRun& r : test_double::read_trace())
    EXPECT_TRUE(std::isfinite(r.iIOR1) && std::isfinite(r.iIOR2)) << "run " << r.run;
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table_layout()(table[0], "k_real"), "-9.999999");
  EXPECT_EQ(table_layout()(table[1], "k_real"), " 0.010000");
}

TEST(UvssaRun, MissingFilesOfTheWorkingDirectory) {
  {
    SCOPED_TRACE("no match file");
    RunDir dir;
    const Outcome o = dir.run(UVSSA_EXE);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, " front_end: could not open merged AERONET/MFRSR file \n");
    EXPECT_EQ(o.err, "uvssa: ./" + match_name + ": cannot open the match file: No such file or directory\n");
    EXPECT_EQ(dir.read(table_name), header_line() + "\n");
  }
  {
    SCOPED_TRACE("no DATA directory");
    RunDir dir;
    std::filesystem::remove(dir.path() / "DATA");
    const Outcome o = run_with(dir, e2e::match_text({{inversion(), {measurement()}}}));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind("uvssa: " + table_name + ":", 0), 0u) << o.err;
    EXPECT_TRUE(dir.exists(log_name));  // the log is opened before the table
  }
  {
    SCOPED_TRACE("no surface model");
    RunDir dir;
    std::filesystem::remove(dir.path() / "sfcalb.dat");
    const Outcome o = run_with(dir, e2e::match_text({{inversion(), {measurement()}}}));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("uvssa: sfcalb.dat:", 0), 0u) << o.err;
    EXPECT_EQ(dir.read(table_name), header_line() + "\n");
  }
  {
    SCOPED_TRACE("no deck template");
    RunDir dir;
    std::filesystem::remove(dir.path() / "flat.in_aer440");
    const Outcome o = run_with(dir, e2e::match_text({{inversion(), {measurement()}}}));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("uvssa: flat.in_aer440:", 0), 0u) << o.err;
    EXPECT_EQ(count_of(o.err, "\n"), 1u) << o.err;
  }
  {
    SCOPED_TRACE("a directory in place of the match file");
    RunDir dir;
    std::filesystem::create_directory(dir.path() / match_name);
    const Outcome o = dir.run(UVSSA_EXE);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, " front_end: could not open merged AERONET/MFRSR file \n");
    EXPECT_EQ(o.err, "uvssa: ./" + match_name + ": cannot open the match file: it is a directory\n");
  }
}

// True while process `pid` runs (a zombie has ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// An outside run that never answers is ended at the wall-clock limit, with
// the processes it started; its measurement fails with the reason and the
// next one is retrieved.
TEST(UvssaRun, AHungOutsideRunIsEndedAtTheLimit) {
  RunDir dir;
  test_double::write_control("hang_run = 2\nhang_seconds = 120\n");
  ::setenv("UVSSA_RTSOLVE_TIMEOUT", "1", 1);
  const Outcome o = run_with(dir, e2e::match_text({{inversion(), {measurement(13), measurement(14)}}}));
  ::unsetenv("UVSSA_RTSOLVE_TIMEOUT");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, note(3, 13,
                       "no retrieved value: rtsolve.x: no answer within the wall-clock limit of 1 s "
                       "(UVSSA_RTSOLVE_TIMEOUT); it was ended with its process group: the run failed"));
  // Run B, ended at the limit, wrote no result: the missing-result exit.
  EXPECT_EQ(count_of(o.out, " can not open file: rtsolve.s45.0.bot" + std::string(23, ' ') + "\n"), 1u);
  std::ifstream hang(dir.path() / "double.hang");
  pid_t outside = 0, child = 0;
  ASSERT_TRUE(hang >> outside >> child);
  EXPECT_FALSE(running(outside));
  EXPECT_FALSE(running(child));
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table_layout()(table[0], "k_real"), "-9.999999");
  EXPECT_EQ(table_layout()(table[1], "k_real"), " 0.010000");
}

}  // namespace
