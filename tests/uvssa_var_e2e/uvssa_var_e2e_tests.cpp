// uvssa_var run end to end against the test double: what the variant does
// differently from uvssa — the NO2 correction handed to the fit and its
// screen, the 78-degree screen, the zero-ozone skip, the echo and DEBUG
// records, the fixed surface pressure and the shorter result lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "variant/var_config.hpp"
#include "tests/e2e_support/e2e_support.hpp"

namespace {

using e2e::count_of;
using e2e::field;
using e2e::Layout;
using e2e::Outcome;
using e2e::Record;
using e2e::RunDir;

const std::string match_name = "match30.332nm.hwlt.v2.l2_test";
const std::string table_name = "DATA/output.t332nm_hwlt";
const std::string log_name = "convergence.t332nm_hwlt";
const std::string processed = " mfrsr measurement processed: \n";
const float no2_coef = 8.8113f;  // the 330-334 nm channel

// The records' positions are written out as numbers in these runs, not taken
// from driver/match_positions.hpp, so that the runs check those names too.
Record inversion() {
  Record r(155);
  for (std::size_t p = 9; p <= 41; ++p) r.set(p, 0.001f * static_cast<float>(p));
  r.set({{1, 15}, {2, 7}, {3, 2010}, {4, 12}, {5, 40}, {6, 30}, {7, 196.5f}, {20, 0.3f},
         {47, 1.45f}, {48, 1.44f}, {51, 0.005f}, {52, 0.004f},
         {94, 0.05f}, {96, 0.15f}, {97, 0.5f}, {98, 0.06f}, {100, 3.0f}, {101, 0.6f},
         {151, 0.05f}});
  return r;
}

// A 30-value measurement whose total transmittance 0.55 the double (direct
// 0.3 fixed by the control file, diffuse 0.25 at the inversion's k) matches
// at once. Its NO2-corrected optical thickness is
// 0.05 - (0.4 - 0.1) x 0.001 x 8.8113.
Record measurement(float hh) {
  Record r(30);
  r.set({{5, hh}, {6, 5}, {7, 10}, {8, 0.55f}, {9, 0.25f}, {10, 0.4f}, {11, 1.0f},
         {13, 45.0f}, {15, 990.0f}, {16, 300.0f}, {18, 0.2f}, {21, 0.05f}, {22, 0.5f},
         {23, 0.12f}, {25, 332.0f}, {27, 0.4f}, {28, 0.25f}, {29, 1.5f}, {30, 0.1f}});
  return r;
}

Outcome run_with(const RunDir& dir, const std::string& match) {
  test_double::write_control("direct = 0.3\n");
  dir.write(match_name, match);
  return dir.run(UVSSA_VAR_EXE);
}

// The fields of the output table and of the log's summary lines by name, as
// the program defines them; the NO2 column, which the header leaves unnamed,
// is "no2". The log line is the table line without the inversion's optics
// (fields 8-36).
std::vector<std::string> table_field_names() {
  return e2e::header_names(variant::table_header_names, 42, "no2");
}
const Layout& table_layout() {
  static const Layout layout(variant::table_line_format, table_field_names());
  return layout;
}
const Layout& log_layout() {
  static const Layout layout(variant::log_line_format, e2e::without_fields(table_field_names(), 8, 36));
  return layout;
}

std::string header_line() {
  std::string names =
      "invr_dd,invr_month,invr_yyyy,invr_hh,invr_mm,invr_ss,invr_dayofyear,aot1020m,aot870m,"
      "aot670m,aot500m,aot440m,aot380m,aot340m,invr_aot440,invr_aot670,invr_aot870,"
      "invr_aot1020,invr_w440,invr_w670,invr_w870,invr_w1020,rr440,rr670,rr870,rr1020,ri440,"
      "ri670,ri870,ri1020,vf,vc, rvf,rvc, lnsf,lnsc,hh,mm,sec,sza,ozone,surfpr,lam,n_real,"
      "k_real,aot_mfrsr,ssa_mfrsr,aot_aer,tau_ray,tau_ozn,lam_dir,trans_tot,trans_dif,"
      "trans_dirn,v0_raw, zenith_ray, zenith_ratio,  e_dir_ray,e_dir_ratio,e_dif_ray,"
      "e_dif_ratio,calc_par,meas_par,nit,errno2DU,no2_delta_time";
  names.resize(580, ' ');
  return " " + names;
}

std::vector<std::string> table_lines(const RunDir& dir) {
  return e2e::table_lines(dir, table_name, header_line());
}

// The log's summary lines (306 characters).
std::vector<std::string> log_summary_lines(const RunDir& dir) {
  return e2e::log_summary_lines(dir, log_name, 306);
}

// The aerosol optical depths of the decks of the first radiative-transfer
// run of every fit, in run order.
std::vector<float> fitted_aots() {
  std::vector<float> aots;
  for (const test_double::TraceRun& r : test_double::read_trace())
    if (r.kind == "mie") aots.push_back(r.aot);
  return aots;
}

std::vector<double> numbers_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

TEST(UvssaVarRun, ProcessedMeasurementAndItsRecords) {
  RunDir dir;
  const Record m = measurement(13);
  const Outcome o = run_with(dir, e2e::match_text({{inversion(), {m}}}));
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 1u);
  const std::string& t = table[0];
  ASSERT_EQ(t.size(), 559u);
  struct F {
    int n;
    std::size_t col;
    std::string text;
  };
  const std::vector<F> fields{
      {1, 2, "15"},        {7, 22, "196.500000"}, {12, 73, " 0.300000"}, {18, 123, "0.028"},
      {19, 131, "0.04"},   {22, 146, "0.04"},     {23, 153, "1.450000"}, {36, 279, " 0.600000"},
      {37, 290, "13"},     {39, 296, "10"},       {40, 299, "45.00"},    {41, 305, "300.0"},
      {42, 311, "  0.4"},  {43, 317, "1013.25"},  {44, 326, " 332.0"},   {45, 333, " 1.450000"},
      {46, 343, " 0.005000"}, {47, 353, " 0.047"}, {49, 367, " 0.200"},  {50, 376, "0.500000"},
      {51, 385, "0.120000"}, {52, 394, "332.0000"}, {53, 404, "0.55000"}, {54, 412, "0.25000"},
      {55, 420, "0.40000"}, {56, 428, "   1.00"},  {61, 495, "  0.25000E+00"},
      {63, 523, "   0.5500"}, {64, 533, "   0.5500"}, {65, 546, " 0"}, {66, 549, " 0.25"},
      {67, 555, " 1.50"},
  };
  // The columns written out here are those of the layout the other tests
  // name their fields by.
  EXPECT_EQ(table_layout().length(), t.size());
  for (const F& f : fields) {
    EXPECT_EQ(field(t, f.col, f.text.size()), f.text) << "field " << f.n;
    EXPECT_EQ(table_layout().at(static_cast<std::size_t>(f.n)).column, f.col) << "field " << f.n;
  }

  const std::vector<std::string> log = log_summary_lines(dir);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, 31), t.substr(0, 31));
  EXPECT_EQ(log[0].substr(31, 5), "     ");
  EXPECT_EQ(log[0].substr(36), t.substr(289));
  EXPECT_EQ(log_layout().length(), log[0].size());
  EXPECT_EQ(log_layout()(log[0], "surfpr"), "1013.25");

  // The corrected optical thickness is what the fit put into its decks.
  const std::vector<float> aots = fitted_aots();
  ASSERT_EQ(aots.size(), 1u);
  EXPECT_NEAR(aots[0], 0.05f - (0.001f * 0.4f - 0.001f * 0.1f) * no2_coef, 1e-5);

  // Console: the start record first, the variant's captions, the echo of the
  // record, the NO2 record, then DEBUG, the fitted values and the end.
  EXPECT_EQ(o.out.rfind(" Reading AERONET-MFRSR retrievals\n\n\n\n start reading new AERONET retrieval\n", 0), 0u);
  EXPECT_EQ(count_of(o.out, " lambda,  real,   imaginary index\n"), 1u);
  EXPECT_EQ(count_of(o.out, " lambda,  spec albedo\n"), 1u);
  std::vector<records::Value> echo;
  for (std::size_t p = 1; p <= 30; ++p) echo.emplace_back(m.at(p));
  EXPECT_EQ(count_of(o.out, "\n" + records::list_record(echo) + "\n"), 1u);
  EXPECT_EQ(count_of(o.out, "\n" + records::list_record({"NO2 [DU], x_no2", 1000.0f * 0.001f * 0.4f, no2_coef}) + "\n"), 1u);
  // The count, the echo, the NO2 record, the ozone label, and tau440 right
  // before the fit, in this order.
  const std::vector<std::string> in_order{
      records::list_record({1}),
      records::list_record(echo),
      records::list_record({"NO2 [DU], x_no2", 1000.0f * 0.001f * 0.4f, no2_coef}),
      " ozone profile  300M",
      records::list_record({"tau440=", 0.3f}) + "\n Gauss-Seidel code starts",
  };
  std::size_t from = 0;
  for (const std::string& r : in_order) {
    const std::size_t found = o.out.find("\n" + r + "\n", from);
    ASSERT_NE(found, std::string::npos) << r;
    from = found + 1;
  }
  const std::string debug = " DEBUG!!!: icount,mfrsr_tot(i),mfrsr_dif(i),mfrsr_dirn ,mfrsr_v0raw\n" +
                            records::list_record({1, 0.55f, 0.25f, 0.4f, 1.0f}) + "\n";
  const std::size_t at = o.out.find(debug);
  ASSERT_NE(at, std::string::npos);
  const std::vector<std::string> after = e2e::split_lines(o.out.substr(at + debug.size()));
  ASSERT_GE(after.size(), 3u);
  const std::vector<double> fitted = numbers_of(after[0]);
  ASSERT_EQ(fitted.size(), 5u) << after[0];
  EXPECT_NEAR(fitted[0], 332.0, 1e-4);   // channel [nm]
  EXPECT_NEAR(fitted[1], 1.45, 1e-6);    // n_real
  EXPECT_NEAR(fitted[2], 0.005, 1e-7);   // k_real
  EXPECT_NEAR(fitted[3], 0.04736, 1e-5); // aot_mfrsr
  EXPECT_EQ(after[1] + "\n", processed);
  EXPECT_EQ(after[2], " one aeronet inversion done !");
}

TEST(UvssaVarRun, No2ZenithOzoneAndDirectIrradianceScreens) {
  RunDir dir;
  Record no_no2 = measurement(1);
  no_no2.set({{27, -0.4f}, {30, 0.2f}, {15, 1020.0f}});
  Record over_corrected = measurement(2);
  over_corrected.set(27, 10.0f);
  Record sza75 = measurement(3);
  sza75.set(13, 75.0f);
  Record sza78 = measurement(4);
  sza78.set(13, 78.0f);
  Record beyond = measurement(5);
  beyond.set(13, 78.0001f);
  Record no_angle = measurement(6);
  no_angle.set(13, std::numeric_limits<float>::quiet_NaN());
  Record no_ozone = measurement(7);
  no_ozone.set(16, 0.0f);
  Record dark = measurement(8);
  dark.set(22, 1000.0f);  // the aerosol-free direct irradiance underflows to 0.0
  const Record last = measurement(9);
  const std::vector<Record> records{no_no2, over_corrected, sza75, sza78, beyond,
                                    no_angle, no_ozone, dark, last};
  const Outcome o = run_with(dir, e2e::match_text({{inversion(), records}}));
  ASSERT_EQ(o.status, 0) << o.err;
  // Each measurement that ends without a value says why. The double's fixed
  // direct irradiance 0.3 is more than a sun at 75 or 78 degrees can give:
  // those fits fail as implausible, their lines written all the same.
  auto note = [](int line, int hh, const std::string& what) {
    const std::string hour = (hh < 10 ? "0" : "") + std::to_string(hh);
    return "uvssa_var: ./" + match_name + ":" + std::to_string(line) + ": measurement at " + hour +
           ":05:10, 332 nm: " + what + "\n";
  };
  EXPECT_EQ(o.err,
            note(4, 2, "skipped: its aerosol optical thickness corrected for NO2 is -0.0372319 (the NO2 optical "
                       "thickness 0.088113)") +
                note(5, 3, "no retrieved value: rtsolve.s75.0.bot:11: the direct irradiance 0.3 exceeds the beam's "
                           "own 0.258819: the run failed") +
                note(6, 4, "no retrieved value: rtsolve.s78.0.bot:11: the direct irradiance 0.3 exceeds the beam's "
                           "own 0.2079117: the run failed") +
                note(7, 5, "skipped: its solar zenith angle 78.0001 deg is beyond 78 deg") +
                note(8, 6, "skipped: its solar zenith angle is not a number") +
                note(9, 7, "skipped: its ozone column is 0 DU") +
                note(10, 8, "dropped: the direct irradiance of the aerosol-free run is 0, no ratio to it"));

  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 4u);
  const std::vector<std::string> hours{" 1", " 3", " 4", " 9"};
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].size(), 559u);
    EXPECT_EQ(table_layout()(table[i], "hh"), hours[i]);
    EXPECT_EQ(table_layout()(table[i], "surfpr"), "1013.25");
  }
  EXPECT_EQ(table_layout()(table[0], "no2"), "  0.0");  // no NO2 when position 27 is negative
  EXPECT_EQ(table_layout()(table[1], "sza"), "75.00");
  EXPECT_EQ(table_layout()(table[2], "sza"), "78.00");
  const std::vector<std::string> log = log_summary_lines(dir);
  EXPECT_EQ(log.size(), 4u);

  // Fitted: 1, 3, 4, 8 (its line is not written) and 9; the first with the
  // alternative column's NO2 added back.
  const std::vector<float> aots = fitted_aots();
  ASSERT_EQ(aots.size(), 5u);
  EXPECT_NEAR(aots[0], 0.05f + 0.001f * 0.2f * no2_coef, 1e-5);

  // Every record is echoed, skipped or not.
  for (const Record& r : records) {
    std::vector<records::Value> echo;
    for (std::size_t p = 1; p <= 30; ++p) echo.emplace_back(r.at(p));
    EXPECT_EQ(count_of(o.out, "\n" + records::list_record(echo) + "\n"), 1u) << r.at(5);
  }
  const float corrected = 0.05f - (0.001f * 10.0f - 0.001f * 0.1f) * no2_coef;
  EXPECT_EQ(count_of(o.out, "\n" + records::list_record({"no2_corr: tau_no2 > mfrsr_aot", corrected,
                                                          0.001f * 10.0f * no2_coef}) +
                                "\n Skip to the next measurement:\n"),
            1u);
  EXPECT_EQ(count_of(o.out, " front_mfrsr: mfrsr_sza>78 deg\n Skip to the next MFRSR measurement:\n"), 2u);
  EXPECT_EQ(count_of(o.out, " front_mfrsr: ZERO OZONE COLUMN\n Skip to the next measurement:\n"), 1u);
  EXPECT_EQ(count_of(o.out, " DEBUG!!!: "), 4u);
  EXPECT_EQ(count_of(o.out, processed), 4u);
}

// A run of the outside program that fails, or writes a value that is not a
// number (here the aerosol-free direct irradiance), is a failed fit of that
// measurement, with its reason; the next measurement is retrieved as usual.
// The default measurement matches at run B: run A (run 1), run B (radiative
// transfer 1), the aerosol-free run (2).
TEST(UvssaVarRun, AFailedOrBrokenOutsideRunFailsItsMeasurementOnly) {
  struct Case {
    const char* what;
    std::string control;
    std::string out;  // in standard output
    std::string err;  // standard error
  };
  const std::string missing = " can not open file: rtsolve.s45.0.bot" + std::string(23, ' ') + "\n";
  auto note = [](const std::string& what) {
    return "uvssa_var: ./" + match_name + ":3: measurement at 01:05:10, 332 nm: no retrieved value: " + what + "\n";
  };
  const std::string no_result = note("the outside program wrote no result file rtsolve.s45.0.bot");
  auto failed = [&](const std::string& why) { return note(why + ": the run failed"); };
  const std::string bot = "rtsolve.s45.0.bot:";
  const std::vector<Case> cases{
      {"iteration run writes nothing", "diffuse = 0.2, 0.25\nomit_result = 2\n", missing, no_result},
      {"aerosol-free run writes nothing", "omit_result = 2\n", missing, no_result},
      {"aerosol-free direct irradiance NaN", "nan_direct = 2\n", missing,
       failed(bot + "11: the direct irradiance is not a finite number (NaN)")},
      {"albedo of run A NaN", "nan_ssa = 1\n", "",
       failed("aerosol.phs:15: the single-scattering albedo is not a finite number (NaN)")},
      {"extinction read again before the aerosol-free run infinite", "nan_ext = 2\nbad_value = inf\n", "",
       failed("aerosol.phs:13: the aerosol extinction is not a finite number (Infinity)")},
      // Numbers that cannot be (the variant reads no asymmetry parameter: 7 there is not read).
      {"albedo of run A 1.5", "nan_ssa = 1\nbad_value = 1.5\n", "",
       failed("aerosol.phs:15: the single-scattering albedo 1.5 lies outside 0 .. 1")},
      {"albedo before the aerosol-free run -0.5", "nan_ssa = 2\nbad_value = -0.5\n", "",
       failed("aerosol.phs:15: the single-scattering albedo -0.5 lies outside 0 .. 1")},
      {"extinction of run A negative", "nan_ext = 1\nbad_value = -0.35\n", "",
       failed("aerosol.phs:13: the aerosol extinction -0.35 is not positive")},
      {"direct irradiance of run B 1e30", "nan_direct = 1\nbad_value = 1e30\n", missing,
       failed(bot + "11: the direct irradiance 1e+30 exceeds the beam's own 0.7071068")},
      {"direct irradiance of the aerosol-free run 0", "nan_direct = 2\nbad_value = 0\n", missing,
       failed(bot + "11: the direct irradiance is 0 through a slant optical depth of 0.7071068")},
      {"diffuse irradiance of run B negative", "nan_diffuse = 1\nbad_value = -0.25\n", missing,
       failed(bot + "11: the diffuse irradiance -0.25 is negative")},
      {"diffuse irradiance of run B 0", "nan_diffuse = 1\nbad_value = 0\n", missing,
       failed(bot + "11: the diffuse irradiance is 0 under a scattering optical depth of 0.5473566")},
      {"radiance of the aerosol-free run negative", "nan_radiance = 2\nbad_value = -2e-4\n", missing,
       failed(bot + "55: the radiance -0.0002 is negative")},
      {"run B made for another sun", "cosine_of = 60\nchanged_runs = 2\n", missing,
       failed(bot + "11: the run was made for the cosine of the solar zenith angle 0.5, the deck's is 0.7071068")},
      {"aerosol-free run made at another wavelength", "wavelength_of = 0.3681\nchanged_runs = 3\n", missing,
       failed(bot + "2: the run was made at 0.3681 um, the deck asks for 0.332 um")},
      {"radiance record of run B cut", "cut_record = radiance\ncut_chars = 4\nchanged_runs = 2\n", missing,
       failed(bot + "55: the radiance record is 43 characters long, its layout 47: a field is cut")},
      {"albedo record of run A runs on", "cut_record = albedo\nappend_chars = 1\nchanged_runs = 1\n", "",
       failed("aerosol.phs:15: the albedo record runs on past column 63 of its layout")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunDir dir;
    dir.write(match_name, e2e::match_text({{inversion(), {measurement(1), measurement(2)}}}));
    test_double::write_control("direct = 0.3\n" + c.control);
    const Outcome o = dir.run(UVSSA_VAR_EXE);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, c.err);
    // A result file that cannot be the run's takes the missing-result exit.
    EXPECT_EQ(count_of(o.out, missing), c.out.empty() ? 0u : 1u) << o.out;
    EXPECT_EQ(count_of(dir.read(log_name), missing), c.out.empty() ? 0u : 1u);
    EXPECT_EQ(count_of(o.out, " !! k fit is impossible !!\n"), 1u);
    const std::vector<std::string> table = table_lines(dir);
    if (table.size() != 2u) {
      ADD_FAILURE() << table.size() << " table lines";
      continue;
    }
    EXPECT_EQ(table_layout()(table[0], "k_real"), "-9.999999");       // k_real
    EXPECT_EQ(table_layout()(table[0], "e_dir_ray"), " -0.99999E+03");  // e_dir_ray
    EXPECT_EQ(table_layout()(table[1], "k_real"), " 0.005000");
    EXPECT_NE(table_layout()(table[1], "e_dir_ray"), " -0.99999E+03");
    EXPECT_EQ(table_layout()(table[1], "hh"), " 2");
    EXPECT_EQ(log_summary_lines(dir).size(), 2u);
  }
}

TEST(UvssaVarRun, FailuresNameTheVariantProgram) {
  {
    SCOPED_TRACE("no match file");
    RunDir dir;
    const Outcome o = dir.run(UVSSA_VAR_EXE);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, " front_end: could not open merged AERONET/MFRSR file \n");
    EXPECT_EQ(o.err, "uvssa_var: ./" + match_name + ": cannot open the match file: No such file or directory\n");
    EXPECT_EQ(dir.read(table_name), header_line() + "\n");
  }
  {
    SCOPED_TRACE("count with a decimal point");
    RunDir dir;
    const Outcome o = run_with(dir, inversion().text() + "1.0\n" + measurement(1).text());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("uvssa_var: ./" + match_name + ":2: ", 0), 0u) << o.err;
  }
  {
    SCOPED_TRACE("bad value in a measurement record");
    RunDir dir;
    std::string text = inversion().text() + "1\n" + measurement(1).text();
    text.replace(text.rfind(' '), 1, " 0.1.2 ");
    const Outcome o = run_with(dir, text);
    EXPECT_EQ(o.status, 1);
    const std::string message =
        " front_end: error while reading data in                        MFRSR file \n";
    ASSERT_GE(o.out.size(), message.size());
    EXPECT_EQ(o.out.substr(o.out.size() - message.size()), message);
    EXPECT_EQ(count_of(o.out, " NO2 [DU], x_no2"), 0u);  // nothing of the record was used
  }
}

// An outside run that never answers is ended at the wall-clock limit: the
// optical-properties run here, so the variant's fit fails before its first
// radiative transfer; the next measurement is retrieved.
TEST(UvssaVarRun, AHungOutsideRunIsEndedAtTheLimit) {
  RunDir dir;
  dir.write(match_name, e2e::match_text({{inversion(), {measurement(1), measurement(2)}}}));
  test_double::write_control("direct = 0.3\nhang_run = 1\nhang_seconds = 120\n");
  ::setenv("UVSSA_RTSOLVE_TIMEOUT", "0.5", 1);
  const Outcome o = dir.run(UVSSA_VAR_EXE);
  ::unsetenv("UVSSA_RTSOLVE_TIMEOUT");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "uvssa_var: ./" + match_name +
                       ":3: measurement at 01:05:10, 332 nm: no retrieved value: rtsolve.x: no answer within the "
                       "wall-clock limit of 0.5 s (UVSSA_RTSOLVE_TIMEOUT); it was ended with its process group: "
                       "the run failed\n");
  std::ifstream hang(dir.path() / "double.hang");
  long outside = 0, child = 0;
  ASSERT_TRUE(hang >> outside >> child);
  for (const long pid : {outside, child}) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    const bool gone = !std::getline(stat, text) || text.find(") Z ") != std::string::npos;
    EXPECT_TRUE(gone) << pid << ": " << text;
  }
  const std::vector<std::string> table = table_lines(dir);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table_layout()(table[0], "k_real"), "-9.999999");
  EXPECT_EQ(table_layout()(table[1], "k_real"), " 0.005000");
}

}  // namespace
