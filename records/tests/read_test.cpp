// Formatted input by columns and free-form input across lines.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "records/records.hpp"
#include "records/tests/golden.hpp"
#include "tests/support/scratch_dir.hpp"

namespace records {
namespace {

// ---------------------------------------------------------------- formatted, one real

TEST(ReadFields, RealFieldForms) {
  const struct {
    const char* literal;
    const char* record;
    float want;
  } cases[] = {
      {"(f6.2)", "  1234", 12.34f},      // implied point before the last d digits
      {"(f6.2)", "12.5", 12.5f},         // an explicit point wins; short record padded
      {"(f6.2)", " 1 2 3", 1.23f},       // blanks are ignored
      {"(f6.2)", "", 0.0f},              // all blank
      {"(f6.2)", "  -   ", 0.0f},        // a sign alone
      {"(f6.2)", "-.5", -0.5f},
      {"(f6.2)", "2.", 2.0f},
      {"(f6.2)", "1e5", 1000.0f},        // implied point, then the exponent
      {"(f8.2)", "1.5D+02", 150.0f},
      {"(f8.2)", "1.5d2", 150.0f},
      {"(f8.2)", "1.5-3", 1.5e-3f},      // exponent without letter
      {"(f8.2)", "1.5+3", 1500.0f},
      {"(f8.2)", "  1.5E 3", 1500.0f},
      {"(e12.4)", "  0.2500E+00", 0.25f},
      {"(e12.4)", "      -25000", -2.5f},
      {"(1p,f6.2)", "  1234", 1.234f},   // kP divides a field without exponent
      {"(1p,f6.2)", "2.", 0.2f},
      {"(1p,e10.3)", "1.500E+02", 150.0f},  // and leaves one with exponent alone
      {"(1p,e10.3)", "1.5-3", 1.5e-3f},
      {"(2x,f4.1)", "xx 9.9", 9.9f},     // nX skips columns
      {"(f8.1)", "  NaN", std::nanf("")},
      {"(f8.1)", "-Inf", -INFINITY},
      {"(f8.1)", "Infinity", INFINITY},
      {"(e12.4)", "1e-50", 0.0f},        // below the range of a float
  };
  for (const auto& c : cases) {
    float v = -99.0f;
    read_fields(c.literal, {v}, {c.record});
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(v)) << c.literal << " '" << c.record << "'";
    else
      EXPECT_EQ(v, c.want) << c.literal << " '" << c.record << "'";
  }
}

TEST(ReadFields, DoubleTargetsGetTheirOwnRounding) {
  double d = 0;
  float f = 0;
  read_fields("(f20.15,f20.15)", {d, f}, {"0.1                 0.1"});
  EXPECT_EQ(d, 0.1);
  EXPECT_EQ(f, 0.1f);
  read_fields("(e25.16)", {d}, {"  0.1797693134862315D+309"});
  EXPECT_EQ(d, 1.797693134862315e308);
}

TEST(ReadFields, IntegerFields) {
  int a = -1, b = -1, c = -1;
  read_fields("(3i3)", {a, b, c}, {" -1  4  1"});
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({-1, 4, 1}));
  read_fields("(i5,i3,i2)", {a, b, c}, {" 1 2 +7"});
  EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({12, 7, 0}));
}

TEST(ReadFields, TextTakesItsTargetsLength) {
  std::string t1, t2;
  float x = 0, y = 0;
  read_fields("(a)", {Target(t1, 5)}, {"abcdefg"});
  EXPECT_EQ(t1, "abcde");
  read_fields("(a)", {Target(t1, 5)}, {"ab"});
  EXPECT_EQ(t1, "ab   ");
  read_fields("(a,e12.4)", {Target(t1, 4), x}, {"tau=  0.2500E+00"});
  EXPECT_EQ(t1, "tau=");
  EXPECT_EQ(x, 0.25f);
  read_fields("(a,f7.4,a,f7.4)", {Target(t1, 1), x, Target(t2, 1), y}, {"x 1.0000y-2.0000"});
  EXPECT_EQ(t1 + t2, "xy");
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(y, -2.0f);
}

TEST(ReadFields, ProfileRecordReadsBackWhatWasWritten) {
  const std::string rec = write_record("(f10.1,1p,e12.5,2e10.3)", {1013.2f, 1.2345e-3f, 300.0f, -2.5e-5f});
  float p = 0, a = 0, b = 0, c = 0;
  read_fields("(f10.1,1p,e12.5,2e10.3)", {p, a, b, c}, {rec});
  EXPECT_EQ(p, 1013.2f);
  EXPECT_EQ(a, 1.2345e-3f);
  EXPECT_EQ(b, 300.0f);
  EXPECT_EQ(c, -2.5e-5f);
}

TEST(ReadFields, FormatPassesTakeFurtherRecords) {
  std::string a, b, c;
  read_fields("(a)", {Target(a, 3), Target(b, 3), Target(c, 3)}, {"one", "two", "three", "four"});
  EXPECT_EQ(a + b + c, "onetwothr");
  float x[4] = {};
  read_fields("(2f8.3)", {x[0], x[1], x[2], x[3]}, {"   1.000   2.000", "   3.000"});
  EXPECT_EQ(std::vector<float>(x, x + 4), std::vector<float>({1, 2, 3, 0}));
}

TEST(ReadFields, ErrorsNameTheRecordAndTheField) {
  float x = 0;
  int i = 0;
  const struct {
    const char* literal;
    std::vector<std::string> records;
    bool integer;
    std::string what;
  } cases[] = {
      {"(f6.2)", {"  abc "}, false, "<records>:1: cannot read 'abc' as a real number (columns 1-6)"},
      {"(2x,f4.1)", {"  1.5e"}, false, "<records>:1: cannot read '1.5e' as a real number (columns 3-6)"},
      {"(i2)", {"3."}, true, "<records>:1: cannot read '3.' as an integer (columns 1-2)"},
      {"(i3)", {" - "}, true, "<records>:1: cannot read '-' as an integer (columns 1-3)"},
      {"(i12)", {" 3000000000"}, true, "<records>:1: cannot read '3000000000' as an integer (columns 1-12)"},
      {"(f6.2)", {}, false, "<records>:0: end of file"},
      {"(f6.2)", {"1", "2", "1.x"}, false, "<records>:3: cannot read '1.x' as a real number (columns 1-6)"},
  };
  for (const auto& c : cases) {
    try {
      if (c.integer)
        read_fields(c.literal, {i}, c.records);
      else if (c.records.size() == 3)
        read_fields(c.literal, {x, x, x}, c.records);
      else
        read_fields(c.literal, {x}, c.records);
      ADD_FAILURE() << c.literal << " read without error";
    } catch (const io_error& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
  try {
    read_fields("(2f8.3)", {x, x, x}, {"   1.000   2.000"});
    ADD_FAILURE() << "read past the last record";
  } catch (const io_error& e) {
    EXPECT_EQ(e.reason(), "end of file in the middle of a record");
    EXPECT_EQ(e.line(), 1);
  }
}

TEST(ReadFields, TargetOfTheWrongTypeIsAProgrammingError) {
  int i = 0;
  float x = 0;
  std::string t;
  EXPECT_THROW(read_fields("(f5.1)", {i}, {"1.0"}), std::logic_error);
  EXPECT_THROW(read_fields("(i5)", {x}, {"1"}), std::logic_error);
  EXPECT_THROW(read_fields("(a)", {x}, {"1"}), std::logic_error);
  EXPECT_THROW(read_fields("(i5)", {Target(t, 3)}, {"1"}), std::logic_error);
}

// Written values read back within half a unit of the last digit written (plus
// the float's own rounding of the decimal read).
TEST(ReadFields, RoundTripWithinHalfAUnitOfTheLastDigit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> expo(-20, 20);
  for (int n = 0; n < 2000; ++n) {
    const float v = static_cast<float>((n % 2 ? -1 : 1) * std::pow(10.0, expo(rng)));
    for (const char* literal : {"(e13.5)", "(1p,e12.5)", "(f30.6)"}) {
      const std::string rec = write_record(literal, {v});
      double unit = 1e-6;
      if (rec.back() != '.' && rec.find('E') != std::string::npos)
        unit = std::pow(10.0, std::stoi(rec.substr(rec.find('E') + 1)) - 5);
      float back = 0;
      read_fields(literal, {back}, {rec});
      const double err = std::fabs(static_cast<double>(back) - static_cast<double>(v));
      EXPECT_LE(err, 0.5 * unit * (1 + 1e-9) + std::fabs(static_cast<double>(v)) * 0x1p-24) << literal << " " << rec;
    }
  }
}

// ---------------------------------------------------------------- free form

using ReadList = testdir::ScratchTest;

TEST_F(ReadList, ValuesAcrossLinesAndBlankLines) {
  auto in = InputFile::open_old(file("m.dat", "1 2\n3,4\n\n  \t\n , 5 6 7\n8\n"));
  int v[5] = {};
  auto r = in.read_list({v[0], v[1], v[2], v[3], v[4]});
  ASSERT_TRUE(r) << r.reason;
  EXPECT_EQ(std::vector<int>(v, v + 5), std::vector<int>({1, 2, 3, 4, 5}));
  EXPECT_EQ(r.line, 5);
  // 6 and 7 were skipped with the rest of line 5.
  int w = 0;
  ASSERT_TRUE(in.read_list({w}));
  EXPECT_EQ(w, 8);
  EXPECT_EQ(in.line(), 6);
}

TEST_F(ReadList, SurplusValuesAreSkippedAndTheNextReadStartsOnTheNextLine) {
  auto in = InputFile::open_old(file("m.dat", "1 2 3 4 5\n6 7\n"));
  float a = 0, b = 0, c = 0;
  ASSERT_TRUE(in.read_list({a, b, c}));
  EXPECT_EQ(std::vector<float>({a, b, c}), std::vector<float>({1, 2, 3}));
  ASSERT_TRUE(in.read_list({a}));
  EXPECT_EQ(a, 6.0f);
  EXPECT_FALSE(in.read_list({a}));  // 7 went with line 2
}

TEST_F(ReadList, FortranNumberForms) {
  auto in = InputFile::open_old(
      file("m.dat", "1.5 -3 +.5 1e3 1.5D+02 2. NaN Inf Infinity -infinity nan 1.5-3 0.1 1.5q2\n"));
  float f[13] = {};
  double d = 0;
  std::vector<Target> t(f, f + 13);
  t.emplace_back(d);
  ASSERT_TRUE(in.read_list(t));
  EXPECT_EQ(f[0], 1.5f);
  EXPECT_EQ(f[1], -3.0f);
  EXPECT_EQ(f[2], 0.5f);
  EXPECT_EQ(f[3], 1000.0f);
  EXPECT_EQ(f[4], 150.0f);
  EXPECT_EQ(f[5], 2.0f);
  EXPECT_TRUE(std::isnan(f[6]));
  EXPECT_EQ(f[7], INFINITY);
  EXPECT_EQ(f[8], INFINITY);
  EXPECT_EQ(f[9], -INFINITY);
  EXPECT_TRUE(std::isnan(f[10]));
  EXPECT_EQ(f[11], 1.5e-3f);
  EXPECT_EQ(f[12], 0.1f);
  EXPECT_EQ(d, 150.0);
}

TEST_F(ReadList, QuotedAndPlainTextTargets) {
  auto in = InputFile::open_old(file("m.dat", "'a, b' xyz 'it''s' 7\n"));
  std::string a, b, c;
  int n = 0;
  ASSERT_TRUE(in.read_list({Target(a, 4), Target(b, 2), Target(c, 4), n}));
  EXPECT_EQ(a, "a, b");
  EXPECT_EQ(b, "xy");
  EXPECT_EQ(c, "it's");
  EXPECT_EQ(n, 7);
}

TEST_F(ReadList, EndOfFileAndConversionErrorsAreReportedWithTheirLine) {
  const struct {
    const char* content;
    int targets;
    bool integer;
    InputFile::ListStatus status;
    long line;
    const char* reason;
  } cases[] = {
      {"", 1, false, InputFile::ListStatus::end_of_file, 0, "end of file"},
      {"1 2\n\n", 3, false, InputFile::ListStatus::end_of_file, 2, "end of file in the middle of a record"},
      {"1 2", 3, false, InputFile::ListStatus::end_of_file, 1, "end of file in the middle of a record"},
      {"1\n2 abc 3\n", 3, false, InputFile::ListStatus::error, 2, "cannot read 'abc' as a real number"},
      {"1 2 3.0\n", 3, true, InputFile::ListStatus::error, 1, "cannot read '3.0' as an integer"},
      {"1e2\n", 1, true, InputFile::ListStatus::error, 1, "cannot read '1e2' as an integer"},
      {"3000000000\n", 1, true, InputFile::ListStatus::error, 1, "cannot read '3000000000' as an integer"},
      {"1 . 3\n", 3, false, InputFile::ListStatus::error, 1, "cannot read '.' as a real number"},
      {"1 1.5e 3\n", 3, false, InputFile::ListStatus::error, 1, "cannot read '1.5e' as a real number"},
      {"1 2*3\n", 3, false, InputFile::ListStatus::error, 1, "cannot read '2*3' as a real number"},
  };
  for (const auto& c : cases) {
    auto in = InputFile::open_old(file("m.dat", c.content));
    int iv[3];
    float fv[3];
    std::vector<Target> t;
    for (int k = 0; k < c.targets; ++k) {
      if (c.integer)
        t.emplace_back(iv[k]);
      else
        t.emplace_back(fv[k]);
    }
    const auto r = in.read_list(t);
    EXPECT_EQ(r.status, c.status) << c.content;
    EXPECT_EQ(r.line, c.line) << c.content;
    EXPECT_EQ(r.reason, c.reason) << c.content;
    EXPECT_FALSE(r);
  }
}

TEST_F(ReadList, OrThrowGivesFileLineAndReason) {
  const auto p = file("match.dat", "1 2\nx\n");
  auto in = InputFile::open_old(p);
  float a = 0, b = 0, c = 0;
  try {
    in.read_list_or_throw({a, b, c});
    ADD_FAILURE() << "no error";
  } catch (const io_error& e) {
    EXPECT_EQ(std::string(e.what()), p.string() + ":2: cannot read 'x' as a real number");
  }
  auto in2 = InputFile::open_old(file("short.dat", "1\n"));
  EXPECT_THROW(in2.read_list_or_throw({a, b}), io_error);
}

TEST_F(ReadList, SharesThePositionWithFormattedAndLineReads) {
  auto in = InputFile::open_old(file("m.dat", "1 2 3\n  4.500\nline three\n7\n"));
  int i = 0;
  float x = 0;
  ASSERT_TRUE(in.read_list({i}));
  in.read("(f7.3)", {x});
  EXPECT_EQ(x, 4.5f);
  EXPECT_EQ(in.read_line(), "line three");
  ASSERT_TRUE(in.read_list({i}));
  EXPECT_EQ(i, 7);
  EXPECT_EQ(in.line(), 4);
}

TEST_F(ReadList, NoTargetsSkipsOneLine) {
  auto in = InputFile::open_old(file("m.dat", "header 1 2\n5\n"));
  ASSERT_TRUE(in.read_list(std::span<const Target>{}));
  int i = 0;
  ASSERT_TRUE(in.read_list({i}));
  EXPECT_EQ(i, 5);
}

}  // namespace
}  // namespace records
