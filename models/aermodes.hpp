// Aerosol size modes and ultraviolet refractive index from a sun-photometer
// inversion: two lognormal number distributions (fine and coarse) and the
// complex index of each mode on the 12-point UV grid. All single precision.
#pragma once

#include "records/array1.hpp"

namespace models {

// Points of the ultraviolet grids: lam here, lamalb of the albedo model.
inline constexpr int grid_points = 12;
using Grid12 = records::Array1<float, grid_points>;

// Switches and fixed values of the size and index models.
struct AermodesSettings {
  bool fix_rr = false;      // real index of both modes := rr_fixed (applied last)
  float rr_fixed = 1.4f;
  bool model_size = false;  // size parameters from the tau440 model
  bool model_index = false; // index from the tau440 model
  bool flat_index = true;   // the 440-nm index at every wavelength
};

// What the inversion gives (volume parameters; in/out because the size model
// writes its values back).
struct InversionAerosol {
  float rr440 = 0, rr670 = 0, ri440 = 0, ri670 = 0;
  float vf = 0, vc = 0;      // volume concentrations of fine and coarse mode
  float rvf = 0, rvc = 0;    // volume median radii
  float lnsf = 0, lnsc = 0;  // widths: standard deviation of ln r
  float tau440 = 0;          // aerosol optical thickness at 440 nm
};

// The two lognormal number modes and their refractive index on the UV grid.
struct AerosolModes {
  Grid12 lam{};        // wavelength grid [um]; lam(9) = 0.44
  Grid12 refr_re1{}, refr_im1{}, refr_re2{}, refr_im2{};
  float sigma1 = 0, rmean1 = 0, Nc1 = 0;  // geometric std dev, number median radius, number conc.
  float sigma2 = 0, rmean2 = 0, Nc2 = 0;
};

// Writes the record "get_aeronet < " on standard output.
AerosolModes aermodes(const AermodesSettings& settings, InversionAerosol& inversion);

}  // namespace models
