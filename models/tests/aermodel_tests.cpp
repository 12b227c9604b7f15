// Aerosol model table: block selection, the two layouts, and the parameter
// line mapped onto size_p1..size_p6.
#include "models/aermodel.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "records/records.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

// Block b, layout code `code`: parameters b + 0.1 * k (k = 1..6), data value of
// line i, column c: b * 100 + i + c / 10.
std::string block_text(int b, int code, int columns) {
  std::ostringstream s;
  s << " 12\n " << code;
  for (int k = 1; k <= (code == 4 ? 6 : 2); ++k) s << " " << b + 0.1 * k;
  s << "\n";
  for (int i = 1; i <= 12; ++i) {
    for (int c = 1; c <= columns; ++c) s << " " << b * 100 + i + c / 10.0;
    s << "\n";
  }
  return s.str();
}

std::string aertab_text(int blocks = 23, int layout = 4) {
  std::string t = "Aerosol model table\nsecond title line\nthird title line\n";
  for (int b = 1; b <= blocks; ++b) t += block_text(b, layout, layout == 4 ? 5 : 3);
  return t;
}

class Aermodel : public testdir::ScratchTest {};

TEST_F(Aermodel, LastBlockInLayoutFourGivesSixParametersInLineOrder) {
  write_file("aertab.dat", aertab_text());
  models::AerosolTable t;
  t.ncol = 4;
  models::aermodel(23, t);
  EXPECT_EQ(t.ncol, 4);
  EXPECT_FLOAT_EQ(t.size_p1, 23.1f);
  EXPECT_FLOAT_EQ(t.size_p2, 23.2f);
  EXPECT_FLOAT_EQ(t.size_p3, 23.3f);
  EXPECT_FLOAT_EQ(t.size_p4, 23.4f);
  EXPECT_FLOAT_EQ(t.size_p5, 23.5f);
  EXPECT_FLOAT_EQ(t.size_p6, 23.6f);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_FLOAT_EQ(t.tab_lam(i), 2300 + i + 0.1f);
    EXPECT_FLOAT_EQ(t.tab_c2(i), 2300 + i + 0.2f);
    EXPECT_FLOAT_EQ(t.tab_c3(i), 2300 + i + 0.3f);
    EXPECT_FLOAT_EQ(t.tab_c4(i), 2300 + i + 0.4f);
    EXPECT_FLOAT_EQ(t.tab_c5(i), 2300 + i + 0.5f);
  }
}

TEST_F(Aermodel, LayoutTwoReadsThreeColumnsAndLeavesTheRest) {
  write_file("aertab.dat", aertab_text(23, 2));
  models::AerosolTable t;
  t.ncol = 2;
  t.tab_c4.fill(-7.0f);
  t.tab_c5.fill(-8.0f);
  t.size_p3 = t.size_p4 = t.size_p5 = t.size_p6 = -9.0f;
  models::aermodel(5, t);
  EXPECT_EQ(t.ncol, 2);
  EXPECT_FLOAT_EQ(t.size_p1, 5.1f);
  EXPECT_FLOAT_EQ(t.size_p2, 5.2f);
  EXPECT_EQ(t.size_p3, 1.0f);
  EXPECT_EQ(t.size_p4, -9.0f);
  EXPECT_EQ(t.size_p5, -9.0f);
  EXPECT_EQ(t.size_p6, -9.0f);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_FLOAT_EQ(t.tab_lam(i), 500 + i + 0.1f);
    EXPECT_FLOAT_EQ(t.tab_c3(i), 500 + i + 0.3f);
    EXPECT_EQ(t.tab_c4(i), -7.0f);
    EXPECT_EQ(t.tab_c5(i), -8.0f);
  }
}

TEST_F(Aermodel, CallersLayoutDecidesAndTheFileCodeIsReturned) {
  // Block 2 carries code 2 but six parameters and five columns; read in
  // layout 4 it gives all of them, and ncol comes back as 2.
  std::string t = "t1\nt2\nt3\n" + block_text(1, 4, 5);
  std::string b2 = block_text(2, 4, 5);
  b2.replace(b2.find(" 4 "), 3, " 2 ");
  t += b2;
  for (int b = 3; b <= 23; ++b) t += block_text(b, 4, 5);
  write_file("aertab.dat", t);
  models::AerosolTable tab;
  tab.ncol = 4;
  models::aermodel(2, tab);
  EXPECT_EQ(tab.ncol, 2);
  EXPECT_FLOAT_EQ(tab.size_p6, 2.6f);
  EXPECT_FLOAT_EQ(tab.tab_c5(12), 212.5f);
}

TEST_F(Aermodel, MissingOrShortTableIsAnIoError) {
  models::AerosolTable t;
  EXPECT_THROW(models::aermodel(1, t), records::io_error);
  write_file("aertab.dat", aertab_text(22));
  try {
    models::aermodel(1, t);
    FAIL() << "no io_error";
  } catch (const records::io_error& e) {
    EXPECT_EQ(e.file(), "aertab.dat");
    EXPECT_GE(e.line(), 3 + 22 * 14);
  }
}

}  // namespace
