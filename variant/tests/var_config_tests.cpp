// The variant program's differences from the retrieval program: the NO2
// correction and its screen, the ozone absorption, the 78-degree screen, the
// console records around the result lines and the shorter lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "driver/driver.hpp"
#include "driver/match_positions.hpp"
#include "driver/sequence.hpp"
#include "line_fixture.hpp"
#include "test_util.hpp"
#include "variant/var_config.hpp"

namespace {

using driver::LineData;
using driver::Measurement;
using driver_test::console_of;
using driver_test::list_line;
namespace mp = driver::match_pos::var_measurement;

class VariantScreens final : public driver::Program {
 public:
  VariantScreens() : Program(variant::var_config) {}
  bool gases(Measurement& m) const override { return variant::variant_gases(m); }
  void fit(const driver::Inversion&, const Measurement&, driver::RetrievalSequence&,
           driver::FitResults&, records::OutputFile&) const override {
    ADD_FAILURE() << "no fit in a screen test";
  }
  std::string log_line(const LineData&) const override { return {}; }
  std::string table_line(const LineData&) const override { return {}; }
};

// A 30-value record that passes, in the 330-334 nm channel (no2_coef 8.8113).
Measurement passing() {
  Measurement m;
  m.rec.assign(mp::values, 0.0f);
  auto set = [&](std::size_t p, float v) { m.rec[p - 1] = v; };
  set(mp::hour, 13);
  set(mp::minute, 5);
  set(mp::second, 10);
  set(mp::total_signal, 0.8f);
  set(mp::diffuse_signal, 0.4f);
  set(mp::direct_signal, 0.5f);
  set(mp::v0, 1.0f);
  set(mp::sza, 45.0f);
  set(driver::match_pos::measurement::surface_pressure, 990.0f);  // never used
  set(mp::ozone, 300.0f);
  set(mp::aot, 0.05f);
  set(mp::tau_ozn, 0.12f);
  set(mp::wavelength, 332.0f);
  set(mp::no2, 0.4f);
  set(mp::no2_error, 0.25f);
  set(mp::no2_delta_time, 1.5f);
  set(mp::no2_alternative, 0.1f);
  return m;
}

struct Outcome {
  bool passed = false;
  std::string out;
};

Outcome screen(Measurement& m) {
  VariantScreens program;
  Outcome o;
  o.out = console_of([&] { o.passed = driver::screen_measurement(program, m); });
  return o;
}

const float coef = 8.8113f;

TEST(VariantScreens, No2CorrectionOfTheOpticalThickness) {
  Measurement m = passing();
  const Outcome o = screen(m);
  ASSERT_TRUE(o.passed);
  const float no2 = 0.001f * 0.4f;
  EXPECT_EQ(m.no2, no2);
  EXPECT_EQ(m.mfrsr_aot, 0.05f - (no2 - 0.001f * 0.1f) * coef);
  EXPECT_GT(m.mfrsr_aot, 0.0f);
  EXPECT_EQ(m.tau_no2, no2 * coef);
  EXPECT_EQ(m.no2_err, 0.25f);  // unscaled
  EXPECT_EQ(o.out, list_line({"NO2 [DU], x_no2", 1000.0f * no2, coef}));
}

TEST(VariantScreens, NegativeNo2ColumnIsZeroWhateverTheAlternative) {
  Measurement m = passing();
  m.rec[mp::no2 - 1] = -0.7f;
  m.rec[mp::no2_alternative - 1] = -5.0f;
  const Outcome o = screen(m);
  ASSERT_TRUE(o.passed);
  EXPECT_EQ(m.no2, 0.0f);
  EXPECT_EQ(m.mfrsr_aot, 0.05f - (0.0f - 0.001f * -5.0f) * coef);
  EXPECT_EQ(o.out, list_line({"NO2 [DU], x_no2", 0.0f, coef}));
}

TEST(VariantScreens, CorrectionBelowZeroSkipsTheMeasurement) {
  Measurement m = passing();
  m.rec[mp::no2 - 1] = 10.0f;  // 0.01 atm-cm of NO2: 0.05 - 0.0099 * 8.8113 < 0
  const Outcome o = screen(m);
  EXPECT_FALSE(o.passed);
  const float no2 = 0.001f * 10.0f;
  const float aot = 0.05f - (no2 - 0.001f * 0.1f) * coef;
  EXPECT_EQ(o.out, list_line({"NO2 [DU], x_no2", 1000.0f * no2, coef}) +
                       list_line({"no2_corr: tau_no2 > mfrsr_aot", aot, no2 * coef}) +
                       list_line({"Skip to the next measurement:"}));
}

TEST(VariantScreens, CorrectedThicknessOfZeroIsProcessed) {
  Measurement m = passing();
  m.rec[mp::aot - 1] = 0.0f;
  m.rec[mp::no2 - 1] = 0.0f;
  m.rec[mp::no2_alternative - 1] = 0.0f;
  const Outcome o = screen(m);
  EXPECT_TRUE(o.passed);
  EXPECT_EQ(m.mfrsr_aot, 0.0f);
  EXPECT_EQ(o.out, list_line({"NO2 [DU], x_no2", 0.0f, coef}));
}

TEST(VariantScreens, NegativeRawAotIsScreenedBeforeTheCorrection) {
  Measurement m = passing();
  m.rec[mp::aot - 1] = -0.01f;
  m.rec[mp::no2 - 1] = -1.0f;
  m.rec[mp::no2_alternative - 1] = 50.0f;  // the correction would make it positive
  const Outcome o = screen(m);
  EXPECT_FALSE(o.passed);
  EXPECT_EQ(o.out, list_line({"front_mfrsr: NEGATIVE MFRSR AOT"}) +
                       list_line({"Skip to the next measurement:"}));
}

TEST(VariantScreens, OzoneAbsorptionFromTheOzoneOpticalThickness) {
  Measurement m = passing();
  ASSERT_TRUE(screen(m).passed);
  EXPECT_EQ(m.o3_c0, 1000.0f * 0.12f / 300.0f);
  EXPECT_EQ(m.o3_c1, 0.0f);
  EXPECT_EQ(m.o3_c2, 0.0f);
  EXPECT_EQ(m.ozone_atmcm, 0.001f * 300.0f);
}

TEST(VariantScreens, ZeroOzoneColumnIsSkipped) {
  Measurement m = passing();
  m.rec[mp::ozone - 1] = 0.0f;
  const Outcome o = screen(m);
  EXPECT_FALSE(o.passed);
  EXPECT_EQ(o.out, list_line({"front_mfrsr: ZERO OZONE COLUMN"}) +
                       list_line({"Skip to the next measurement:"}));
}

TEST(VariantScreens, ZenithLimitOf78Degrees) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float sza : {75.0f, 78.0f}) {
    Measurement m = passing();
    m.rec[mp::sza - 1] = sza;
    EXPECT_TRUE(screen(m).passed) << sza;
  }
  for (float sza : {78.0001f, nan}) {
    Measurement m = passing();
    m.rec[mp::sza - 1] = sza;
    const Outcome o = screen(m);
    EXPECT_FALSE(o.passed) << sza;
    const std::string tail = list_line({13.0f, 5.0f, 10.0f, sza}) +
                             list_line({"front_mfrsr: mfrsr_sza>78 deg"}) +
                             list_line({"Skip to the next MFRSR measurement:"});
    ASSERT_GE(o.out.size(), tail.size());
    EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail) << sza;
  }
}

struct Field {
  int number;
  std::size_t column;
  std::string text;
};

LineData line_data(const driver::Inversion& inv, const Measurement& m,
                   const driver::FitResults& f) {
  return LineData{inv, m, f, 0.00123f, 1.5f, 1013.25};
}

TEST(VariantLines, TableLineFields) {
  const driver::Inversion inv = driver_test::inversion();
  Measurement m = driver_test::measurement();
  m.surfpr = 990.0f;     // never written
  m.no2_err = 0.25f;     // unscaled position 28
  const driver::FitResults f = driver_test::results();
  const std::string line = variant::var_table_line(line_data(inv, m, f));
  ASSERT_EQ(line.size(), 559u);
  const std::vector<Field> fields{
      {1, 2, "15"},        {6, 19, "59"},        {7, 22, "196.500000"}, {18, 123, "0.028"},
      {19, 131, "0.04"},   {22, 146, "0.04"},    {23, 153, "0.047000"}, {36, 279, " 0.101000"},
      {37, 290, "13"},     {39, 296, "59"},      {41, 305, "300.4"},    {42, 311, "  0.4"},
      {43, 317, "1013.25"}, {44, 326, " 332.0"}, {46, 343, " 0.012345"}, {55, 420, "0.70000"},
      {56, 428, "1234.56"}, {57, 439, "  0.12300E-02"}, {62, 509, "  0.20000E+01"},
      {64, 533, "   0.4125"}, {65, 546, " 3"},   {66, 549, " 0.25"},    {67, 555, " 1.25"},
  };
  for (const Field& fd : fields)
    EXPECT_EQ(line.substr(fd.column - 1, fd.text.size()), fd.text) << "field " << fd.number;
}

TEST(VariantLines, LogLineFields) {
  const driver::Inversion inv = driver_test::inversion();
  Measurement m = driver_test::measurement();
  m.surfpr = 990.0f;
  m.no2_err = 0.25f;
  const driver::FitResults f = driver_test::results();
  const LineData d = line_data(inv, m, f);
  const std::string log = variant::var_log_line(d);
  const std::string table = variant::var_table_line(d);
  ASSERT_EQ(log.size(), 306u);
  EXPECT_EQ(log.substr(0, 31), table.substr(0, 31));  // fields 1-7
  EXPECT_EQ(log.substr(31, 5), "     ");
  EXPECT_EQ(log.substr(36), table.substr(289));       // fields 37-67 of the table
  EXPECT_EQ(log.substr(63, 7), "1013.25");
}

TEST(VariantLines, HeaderIsTheShortLiteralPaddedTo580) {
  const std::string text = driver::header_text(variant::var_config);
  ASSERT_EQ(text.size(), 580u);
  EXPECT_EQ(text.find_last_not_of(' '), 542u);
  EXPECT_NE(text.find("zenith_ratio,  e_dir_ray,"), std::string::npos);
  EXPECT_EQ(text.substr(529, 14), "no2_delta_time");
}

TEST(VariantLines, ConsoleRecordsAroundTheLines) {
  const driver::Inversion inv = driver_test::inversion();
  const Measurement m = driver_test::measurement();
  const driver::FitResults f = driver_test::results();
  const LineData d = line_data(inv, m, f);
  EXPECT_EQ(console_of([&] { variant::debug_records(d); }),
            list_line({"DEBUG!!!: icount,mfrsr_tot(i),mfrsr_dif(i),mfrsr_dirn ,mfrsr_v0raw"}) +
                list_line({1, 0.81234f, 0.41234f, 0.7f, 1234.56f}));
  EXPECT_EQ(console_of([&] { variant::fitted_values_record(d); }),
            list_line({0.1f * 3320.0f, 1.45f, 0.012345f, 0.321f, 0.912f}));
}

}  // namespace
