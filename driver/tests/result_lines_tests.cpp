// The output table and the convergence log: the header record and both
// result lines field by field at their columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/result_lines.hpp"
#include "driver/uvssa_config.hpp"
#include "line_fixture.hpp"

namespace {

using driver::FitResults;
using driver::Inversion;
using driver::LineData;
using driver::Measurement;
using namespace driver_test;

struct Field {
  int number;
  std::size_t column;  // 1-based first column
  std::string text;
};

// Every field of the table line: its column and its text for the data above.
const std::vector<Field> table_fields{
    {1, 2, "15"}, {2, 5, " 7"}, {3, 8, "2010"}, {4, 13, "12"}, {5, 16, "40"}, {6, 19, "59"},
    {7, 22, "196.500000"},
    {8, 33, " 0.009000"}, {9, 43, " 0.010000"}, {10, 53, " 0.011000"}, {11, 63, " 0.017000"},
    {12, 73, " 0.020000"}, {13, 83, " 0.022000"}, {14, 93, " 0.023000"},
    {15, 105, "0.025"}, {16, 111, "0.026"}, {17, 117, "0.027"}, {18, 123, "0.028"},
    {19, 131, "0.038"}, {20, 137, "0.039"}, {21, 143, "0.040"}, {22, 149, "0.041"},
    {23, 157, "0.047000"}, {24, 166, "0.048000"}, {25, 175, "0.049000"}, {26, 184, "0.050000"},
    {27, 195, "0.051000"}, {28, 204, "0.052000"}, {29, 213, "0.053000"}, {30, 222, "0.054000"},
    {31, 233, " 0.094000"}, {32, 243, " 0.098000"}, {33, 253, " 0.096000"},
    {34, 263, " 0.100000"}, {35, 273, " 0.097000"}, {36, 283, " 0.101000"},
    {37, 294, "13"}, {38, 297, " 5"}, {39, 300, "59"}, {40, 303, "45.25"}, {41, 309, "300.4"},
    {42, 315, "  0.4"}, {43, 321, "1009.50"}, {44, 330, " 332.0"},
    {45, 337, " 1.450000"}, {46, 347, " 0.012345"}, {47, 357, " 0.321"}, {48, 364, " 0.912"},
    {49, 371, " 0.333"}, {50, 380, "0.512300"}, {51, 389, "0.045600"}, {52, 398, "332.1000"},
    {53, 408, "0.81234"}, {54, 416, "0.41234"}, {55, 424, "0.70000"}, {56, 432, "  1234.56"},
    {57, 445, "  0.12300E-02"}, {58, 459, "  0.15000E+01"}, {59, 473, "  0.60000E+00"},
    {60, 487, "  0.80000E+00"}, {61, 501, "  0.20000E+00"}, {62, 515, "  0.20000E+01"},
    {63, 529, "   0.4123"}, {64, 539, "   0.4125"}, {65, 552, " 3"},
    {66, 555, "   0.05000"}, {67, 566, "   1.25000"}, {68, 577, "   0.70000"},
    {69, 588, "  -0.50000"}, {70, 599, "  -9.99000"},
};

std::string table_line(const Measurement& m) {
  const Inversion inv = inversion();
  const FitResults f = results();
  return driver::uvssa_table_line(LineData{inv, m, f, 0.00123f, 1.5f, 1013.25});
}

TEST(ResultLines, TableLineFieldByField) {
  const std::string line = table_line(measurement());
  ASSERT_EQ(line.size(), 608u);
  for (const Field& f : table_fields)
    EXPECT_EQ(line.substr(f.column - 1, f.text.size()), f.text) << "field " << f.number;
}

TEST(ResultLines, LogLineIsTheDateThenTheMeasurementFields) {
  const Inversion inv = inversion();
  const Measurement m = measurement();
  const FitResults f = results();
  const LineData d{inv, m, f, 0.00123f, 1.5f, 1013.25};
  const std::string table = driver::uvssa_table_line(d);
  const std::string log = driver::uvssa_log_line(d);
  ASSERT_EQ(log.size(), 351u);
  EXPECT_EQ(log.substr(0, 31), table.substr(0, 31));  // fields 1-7
  EXPECT_EQ(log.substr(31, 5), "     ");
  EXPECT_EQ(log.substr(36), table.substr(293));       // fields 37-70
}

TEST(ResultLines, ZeroDirectSignalMarkersFillTheirFieldsWithAsterisks) {
  Measurement m = measurement();
  m.mfrsr_tot = m.mfrsr_dif = -9999.999f;
  m.mfrsr_dirn = 0.00005f;
  const std::string line = table_line(m);
  ASSERT_EQ(line.size(), 608u);
  EXPECT_EQ(line.substr(407, 7), "*******");
  EXPECT_EQ(line.substr(415, 7), "*******");
  EXPECT_EQ(line.substr(423, 7), "0.00005");
}

TEST(ResultLines, LinesKeepTheirLengthWhateverTheValues) {
  Measurement m = measurement();
  m.hh = 1.0e6f;
  m.sec = std::numeric_limits<float>::quiet_NaN();
  m.mfrsr_sza = -123.0f;
  m.mfrsr_v0raw = 1.0e12f;
  m.lam_ang = -1.0e9f;
  Inversion inv = inversion();
  inv.invr_yyyy = 123456;
  FitResults f = results();
  f.n_iter(1) = 333;
  f.e_dir_ray(1) = -1.0e30f;
  f.k_real(1) = -9.999999f;
  const LineData d{inv, m, f, 0.0f, 0.0f, 1013.25};
  EXPECT_EQ(driver::uvssa_table_line(d).size(), 608u);
  EXPECT_EQ(driver::uvssa_log_line(d).size(), 351u);
}

TEST(ResultLines, HeaderIs580CharactersOfNamesAndBlanks) {
  const std::string text = driver::header_text(driver::uvssa_config);
  ASSERT_EQ(text.size(), 580u);
  EXPECT_EQ(text.substr(575), "     ");
  EXPECT_EQ(text.substr(0, 8), "invr_dd,");
  EXPECT_EQ(text.substr(560, 15), "jacobian_dd_ssa");
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 68);  // 69 names
  EXPECT_EQ(records::list_record({text}).size(), 581u);
}

}  // namespace
