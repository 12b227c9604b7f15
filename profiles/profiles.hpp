// The 100-level atmosphere: altitude, pressure, ozone density and temperature
// from ozone amounts and temperatures in the 11 Umkehr layers, written to
// "profile.dat" for the profile-file writer.
#pragma once

#include "records/array1.hpp"

namespace profiles {

// One value per Umkehr layer, layer 1 lowest (1 - 1/2 atm), layer 11 above
// 2^-10 atm.
using Umkehr11 = records::Array1<double, 11>;

// Output grids of profiles().
inline constexpr int grid_fine_pressure = 0;  // the fine pressure levels
inline constexpr int grid_altitude_a = 1;     // 0-40 km by 0.5, 41-48 by 1, 50-70 by 2
// any other value: altitude grid B, 0-10 km by 0.2, 10.5-20 by 0.5, 21-30 by 1, 32-68 by 2

// What one call derived on its way (for diagnostics and tests; the file and
// the console are the routine's products).
struct ProfileSummary {
  Umkehr11 z_umk{};         // altitude of the Umkehr boundaries from the surface up [km]
  int n_top = 0;            // whole-km altitudes inside the Umkehr range
  double total_o3 = 0;      // total ozone column [atm-cm]
  double o3_integral = 0;   // trapezoid integral of the density over the grid [atm-cm]
  double o3_ratio = 0;      // total_o3 / o3_integral
};

// Builds the atmosphere and writes "profile.dat" (100 records,
// contract::ProfileTableLine: altitude [km], pressure [hPa when psurf is hPa],
// ozone density [kg/m3], ozone-weighted temperature [K]).
//   grid_opt     output grid (see above)
//   psurf        surface pressure [hPa]; every pressure is p[atm] * psurf
//   ozone_layer  ozone of each Umkehr layer [DU]
//   temp         temperature of each Umkehr layer [K]
// Standard output: the 11 Umkehr boundary pressures [atm] (one free-form record
// each); for grid_opt != 0 one free-form record of total_o3, the density
// integral and o3_ratio; then every record of "profile.dat" as it is written.
//
// Inputs outside the limits of the construction -- a non-positive layer
// temperature, or a top Umkehr boundary outside [1, 82) km -- print
// "profiles: layer temperature must be positive" or "profiles: top Umkehr
// boundary outside 1-82 km" on standard output and throw records::stop_run(1).
// A failure to write the file throws records::io_error.
ProfileSummary profiles(int grid_opt, double psurf, const Umkehr11& ozone_layer,
                        const Umkehr11& temp);

}  // namespace profiles
