// Reader of one block of the aerosol model table "aertab.dat".
#include "models/aermodel.hpp"

#include <string>

#include "records/records.hpp"

namespace models {

namespace {
constexpr int title_lines = 3;
constexpr int model_blocks = 23;
constexpr int block_lines = 14;  // count line, parameter line, 12 data lines
constexpr std::size_t title_length = 60;
}  // namespace

void aermodel(int imodel, AerosolTable& t) {
  auto file = records::InputFile::open_old("aertab.dat");
  std::string title;
  for (int i = 0; i < title_lines; ++i) {
    file.read("(a)", {records::Target(title, title_length)});
  }

  for (int block = 1; block <= model_blocks; ++block) {
    if (block != imodel) {
      file.skip_lines(block_lines);
      continue;
    }
    // The layout is the caller's; the code on the parameter line only
    // replaces ncol once it has been read.
    const int layout = t.ncol;
    int count = 0;  // read and ignored
    if (layout == 4) {
      file.read_list_or_throw({count});
      file.read_list_or_throw(
          {t.ncol, t.size_p1, t.size_p2, t.size_p3, t.size_p4, t.size_p5, t.size_p6});
      for (int i = 1; i <= grid_points; ++i) {
        file.read_list_or_throw({t.tab_lam(i), t.tab_c2(i), t.tab_c3(i), t.tab_c4(i), t.tab_c5(i)});
      }
    } else if (layout == 2) {
      file.read_list_or_throw({count});
      file.read_list_or_throw({t.ncol, t.size_p1, t.size_p2});
      t.size_p3 = 1.0f;
      for (int i = 1; i <= grid_points; ++i) {
        file.read_list_or_throw({t.tab_lam(i), t.tab_c2(i), t.tab_c3(i)});
      }
    }
    // Any other layout reads nothing of the selected block.
  }
  file.close();
}

}  // namespace models
