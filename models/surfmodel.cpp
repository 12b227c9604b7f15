// Surface albedo on the wavelength grid of one block of "sfcalb.dat".
#include "models/surfmodel.hpp"

#include <string>

#include "records/records.hpp"

namespace models {

namespace {
constexpr int title_lines = 3;
constexpr int albedo_blocks = 6;
constexpr int block_lines = 13;  // count line + 12 wavelengths
constexpr std::size_t title_length = 60;
}  // namespace

void surfmodel(float alb_value, int imodel, SurfaceAlbedo& albedo) {
  auto file = records::InputFile::open_old("sfcalb.dat");
  std::string title;
  for (int i = 0; i < title_lines; ++i) {
    file.read("(a)", {records::Target(title, title_length)});
  }

  for (int block = 1; block <= albedo_blocks; ++block) {
    if (block == imodel) {
      int count = 0;  // always 12 data lines; read and ignored
      file.read_list_or_throw({count});
      for (int i = 1; i <= grid_points; ++i) {
        file.read_list_or_throw({albedo.lamalb(i), albedo.spec_albedo(i)});
      }
    } else {
      // Blocks not selected are passed over as text: their contents are not
      // checked, but they must be there.
      file.skip_lines(block_lines);
    }
  }

  // A spectrally flat surface: the caller's albedo at every wavelength.
  for (int i = 1; i <= grid_points; ++i) albedo.spec_albedo(i) = alb_value;
  file.close();
}

}  // namespace models
