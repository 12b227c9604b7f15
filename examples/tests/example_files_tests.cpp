// The files of the bundled example directory are read with the system's own
// readers, so a broken example cannot ship: the surface models, the aerosol
// model table, the deck template (by the fit and by our rtsolve.x), and the
// two match files, whose measurement records must match the truth table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/match_file.hpp"
#include "contract/decks.hpp"
#include "models/aermodel.hpp"
#include "models/surfmodel.hpp"
#include "rtsolve/app/deck.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path example_dir = EXAMPLE_DIR;

// Runs the test body inside the example directory (the readers take fixed
// file names in the working directory); nothing is written there.
class ExampleDir : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    fs::current_path(example_dir);
  }
  void TearDown() override { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

int truth_rows(const std::string& program) {
  std::ifstream in(example_dir / "truth.csv");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "program,block,record,hh,mm,sec,lam_nm,sza_deg,k_true,ssa_true");
  int n = 0;
  while (std::getline(in, line)) n += line.rfind(program + ",", 0) == 0;
  return n;
}

}  // namespace

TEST_F(ExampleDir, SurfaceModelsGiveIncreasingWavelengthGrids) {
  for (int imodel = 1; imodel <= 6; ++imodel) {
    models::SurfaceAlbedo alb;
    models::surfmodel(0.05f, imodel, alb);
    for (int i = 2; i <= 12; ++i) EXPECT_GT(alb.lamalb(i), alb.lamalb(i - 1)) << imodel;
    EXPECT_LE(alb.lamalb(1), 0.30f);  // the grid spans the UV channels
    EXPECT_GE(alb.lamalb(12), 0.44f);
  }
}

TEST_F(ExampleDir, EveryAerosolModelBlockParsesInItsLayout) {
  // The layout code stands first on each block's parameter line (line 2 of
  // the block, after the 3 title lines); a block is read in its own layout.
  std::vector<std::string> lines;
  {
    std::ifstream in("aertab.dat");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 3u + 23u * 14u);
  for (int imodel = 1; imodel <= 23; ++imodel) {
    const int code = std::stoi(lines[3 + (imodel - 1) * 14 + 1]);
    ASSERT_TRUE(code == 4 || code == 2) << imodel;
    models::AerosolTable table;
    table.ncol = code;
    models::aermodel(imodel, table);
    EXPECT_EQ(table.ncol, code);
    for (int i = 1; i <= 12; ++i) {
      EXPECT_GT(table.tab_lam(i), 0.25f) << "wavelength of block " << imodel;
      EXPECT_GT(table.tab_c2(i), 1.0f) << "real index of block " << imodel;
      EXPECT_GE(table.tab_c3(i), 0.0f) << "imaginary index of block " << imodel;
    }
    EXPECT_GT(table.size_p1, 0.0f) << "fine-mode radius of block " << imodel;
  }
}

TEST_F(ExampleDir, TemplateIsReadByTheFitAndIsAValidMieDeck) {
  const contract::DeckText text = contract::read_deck_text(contract::template_file);
  for (const auto& line : text) EXPECT_EQ(line.size(), contract::deck_width);
  const rtsolve::app::Deck deck = rtsolve::app::read_deck(contract::template_file);
  EXPECT_EQ(deck.n_refr, 4);
}

TEST_F(ExampleDir, MatchFilesHoldTheTruthTablesMeasurements) {
  struct Layout {
    const char* file;
    const char* program;
    std::size_t n_inversion, n_measurement;
  };
  for (const Layout& l : {Layout{"match21.332nm.hwlt.lev15.test", "uvssa", 156, 31},
                          Layout{"match30.332nm.hwlt.v2.l2_test", "uvssa_var", 155, 30}}) {
    auto match = driver::MatchFile::open(l.file);
    ASSERT_TRUE(match) << l.file;
    std::vector<float> inv(l.n_inversion), meas(l.n_measurement);
    int measurements = 0, blocks = 0;
    while (match->read_inversion(inv) == driver::MatchFile::Read::ok) {
      ++blocks;
      const int n = match->read_count();
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(match->read_measurement(meas), driver::MatchFile::Read::ok) << l.file;
        ++measurements;
      }
    }
    EXPECT_GT(blocks, 1) << l.file;
    EXPECT_EQ(measurements, truth_rows(l.program)) << l.file;
  }
}
