// Surface albedo: block selection in "sfcalb.dat", the flat albedo, and the
// file failures that end the run.
#include "models/surfmodel.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "records/records.hpp"
#include "tests/support/scratch_dir.hpp"

namespace {

// 3 title lines and 6 blocks; block b has wavelengths 0.28 + 0.02 (i-1) + b/1000
// and albedos 0.b0i, so that every block and line is recognisable.
std::string sfcalb_text(int blocks = 6) {
  std::ostringstream s;
  s << "Surface albedo models\ncolumns: wavelength [um], albedo\n"
    << "a third title line that is longer than sixty characters, which the reader cuts off\n";
  for (int b = 1; b <= blocks; ++b) {
    s << "  12\n";
    for (int i = 1; i <= 12; ++i) {
      s << "  " << 0.28 + 0.02 * (i - 1) + b / 1000.0 << "  " << 0.1 * b + i / 1000.0 << "\n";
    }
  }
  return s.str();
}

class Surfmodel : public testdir::ScratchTest {};

TEST_F(Surfmodel, TakesTheSelectedBlocksWavelengthsAndTheCallersAlbedo) {
  write_file("sfcalb.dat", sfcalb_text());
  for (int imodel : {6, 1, 2}) {
    models::SurfaceAlbedo alb;
    models::surfmodel(0.05f, imodel, alb);
    for (int i = 1; i <= 12; ++i) {
      EXPECT_FLOAT_EQ(alb.lamalb(i), static_cast<float>(0.28 + 0.02 * (i - 1) + imodel / 1000.0))
          << imodel << " " << i;
      EXPECT_EQ(alb.spec_albedo(i), 0.05f);
    }
  }
}

TEST_F(Surfmodel, ModelOutsideTheFileLeavesTheGridAndFillsTheAlbedo) {
  write_file("sfcalb.dat", sfcalb_text());
  models::SurfaceAlbedo alb;
  alb.lamalb.fill(-1.0f);
  models::surfmodel(0.07f, 7, alb);
  for (int i = 1; i <= 12; ++i) {
    EXPECT_EQ(alb.lamalb(i), -1.0f);
    EXPECT_EQ(alb.spec_albedo(i), 0.07f);
  }
}

TEST_F(Surfmodel, TextInASkippedBlockIsAccepted) {
  std::string text = sfcalb_text();
  // Replace the first data line of block 3 (line 3 + 2*13 + 2) by prose.
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) out << (n == 3 + 2 * 13 + 2 ? "no numbers here" : line) << "\n";
  write_file("sfcalb.dat", out.str());
  models::SurfaceAlbedo alb;
  models::surfmodel(0.05f, 6, alb);
  EXPECT_FLOAT_EQ(alb.lamalb(1), 0.286f);

  // The same line in the selected block is a read error on that line.
  try {
    models::surfmodel(0.05f, 3, alb);
    FAIL() << "no io_error";
  } catch (const records::io_error& e) {
    EXPECT_EQ(e.file(), "sfcalb.dat");
    EXPECT_EQ(e.line(), 3 + 2 * 13 + 2);
  }
}

TEST_F(Surfmodel, DataLineWithOneNumberShiftsTheFreeFormRead) {
  // Block 6, data line 5 holds only its wavelength: its albedo is taken from
  // line 6, and from then on every wavelength comes from the line after.
  std::string text = sfcalb_text();
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  const int line5 = 3 + 5 * 13 + 1 + 5;
  for (int n = 1; std::getline(in, line); ++n) out << (n == line5 ? "  0.366" : line) << "\n";
  out << "  0.999  0.5\n";  // one line past the block takes up the shift
  write_file("sfcalb.dat", out.str());
  models::SurfaceAlbedo alb;
  models::surfmodel(0.05f, 6, alb);
  EXPECT_FLOAT_EQ(alb.lamalb(5), 0.366f);
  EXPECT_FLOAT_EQ(alb.lamalb(6), 0.406f);  // data line 7
  EXPECT_FLOAT_EQ(alb.lamalb(12), 0.999f);
}

TEST_F(Surfmodel, FileFailuresAreIoErrorsNamingFileAndLine) {
  models::SurfaceAlbedo alb;
  try {  // missing file
    models::surfmodel(0.05f, 6, alb);
    FAIL() << "no io_error";
  } catch (const records::io_error& e) {
    EXPECT_EQ(e.file(), "sfcalb.dat");
  }

  // Five blocks only: the sixth is missing, whichever block is selected.
  write_file("sfcalb.dat", sfcalb_text(5));
  for (int imodel : {1, 6}) {
    try {
      models::surfmodel(0.05f, imodel, alb);
      FAIL() << "no io_error for block " << imodel;
    } catch (const records::io_error& e) {
      EXPECT_EQ(e.file(), "sfcalb.dat");
      EXPECT_GE(e.line(), 3 + 5 * 13);
    }
  }
}

}  // namespace
