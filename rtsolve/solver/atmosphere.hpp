// The atmosphere of a radiative-transfer run: layers built from the deck's
// column amounts and the profile files, solved for the quantities at the
// surface.
//
// Profile files (in one directory), each N >= 2 records of contract::ProfileLine,
// altitude [km] increasing and the file's value:
//   "pressure.prf"     pressure [hPa]
//   "ozone.prf"        ozone density [kg/m3]
//   "temperature.prf"  temperature [K]
//   "aerosol.prf"      aerosol shape [dimensionless]
//   "gas2.prf"         NO2 number density [molecules/cm3]
// ("water.prf" is not used). The N levels bound N - 1 layers.
//
// Per layer, between levels i and i+1:
//  - Rayleigh: the total optical depth in proportion to the pressure
//    difference p_i - p_{i+1}, normalised over the column (nothing above the
//    top level); phase function 3/(4(1+2 gamma)) [(1 + 3 gamma) + (1 - gamma) cos^2],
//    gamma = rho/(2 - rho), i.e. chi_2 = (1 - rho)/(5 (2 + rho)), with the
//    depolarisation ratio rho from the King factor F = (6 + 3 rho)/(6 - 7 rho):
//    rho = 6 (F - 1)/(3 + 7 F).
//  - Ozone: the column [atm-cm] in proportion to the layer integral of the
//    density (trapezoid rule), normalised; absorption optical depth = layer
//    column x (c0 + c1 t + c2 t^2) [per atm-cm], t the layer temperature (mean
//    of its two levels) in degrees Celsius.
//  - NO2: the column in proportion to the layer integral of gas2.prf, times the
//    NO2 absorption coefficient [per atm-cm].
//  - Aerosol: the optical depth in proportion to the layer integral of the
//    shape, with the caller's single-scattering albedo and moments.
//  - Mixing: dtau = sum, omega = scattering / dtau, moments weighted by the
//    scattering optical depths.
#pragma once

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "rtsolve/solver/discrete_ordinates.hpp"

namespace rtsolve::solver {

// A profile or phase file that cannot be used is reported as a
// records::io_error: the file, the 1-based line (0 when the file as a whole is
// at fault) and the reason.

// The plain values a run needs (the deck's lines 1, 6, 12, 13, 16, 17, 19, 22
// and the aerosol's optical properties).
struct AtmosphereInputs {
  double aerosol_tau = 0.0;           // aerosol optical depth
  double rayleigh_tau = 0.0;          // Rayleigh optical depth
  double ozone_atmcm = 0.0;           // ozone column [atm-cm]
  double no2_atmcm = 0.0;             // NO2 column [atm-cm]
  double wavelength_um = 0.0;         // [um] (names the phase file)
  double king_factor = 1.0;           // King factor of air, >= 1
  std::array<double, 3> ozone_coef{}; // c0, c1, c2 [per atm-cm], t in deg C
  double no2_coef = 0.0;              // [per atm-cm]
  double albedo = 0.0;                // Lambertian surface albedo
  double sza_deg = 0.0;               // solar zenith angle, 0 <= sza < 90
  int streams = 20;                   // even
  std::vector<double> vza_deg;        // view zenith angles of the sky radiances (0 = zenith), < 90
  std::vector<double> phi_deg;        // relative azimuths (0 = towards the sun)
  double aerosol_ssa = 1.0;           // aerosol single-scattering albedo
  std::vector<double> aerosol_moments{1.0};  // chi_k of the aerosol, chi_0 = 1
};

struct Profiles {
  std::vector<double> z_km, pressure_hpa, ozone_kgm3, temperature_k, aerosol, no2_cm3;  // [level], z increasing
};

// Quantities at the surface for a top-of-atmosphere beam of unit flux through
// a surface normal to it.
struct SurfaceQuantities {
  double direct = 0.0;        // direct irradiance on a horizontal surface, mu0 exp(-tau/mu0)
  double diffuse_down = 0.0;  // diffuse downward irradiance
  double diffuse_up = 0.0;    // upward irradiance (the surface's reflection)
  int n_vza = 0, n_phi = 0;
  std::vector<double> radiance;  // [vza][phi] downward sky radiance [1/sr], no factor pi
  double radiance_at(int vza, int phi) const { return radiance[std::size_t(vza) * n_phi + phi]; }
};

// Reads the five profile files of `dir`; throws records::io_error for a missing file,
// a record that does not read, files of different lengths or altitudes, fewer
// than 2 levels, altitudes not increasing, a pressure not positive or rising
// with height, a temperature not positive, a negative or non-finite value.
Profiles read_profiles(const std::filesystem::path& dir);

// The layers (top first) and geometry of a run: the problem for the solver
// with the bottom of the atmosphere as its only output depth and the
// downward radiances at the view angles. Throws input_error for values
// outside their range, naming them.
Problem build_problem(const AtmosphereInputs& in, const Profiles& prof);

// build_problem on the profiles of `dir`, solved.
SurfaceQuantities surface_quantities(const AtmosphereInputs& in, const std::filesystem::path& profile_dir);
SurfaceQuantities surface_quantities(const AtmosphereInputs& in, const Profiles& prof);
// A problem of build_problem solved with that many streams.
SurfaceQuantities surface_quantities(const Problem& problem, int streams);

// Rayleigh scattering: depolarisation ratio from the King factor, and the
// phase function's second moment.
double depolarization_from_king(double king_factor);
double rayleigh_chi2(double depolarization);

// Henyey-Greenstein moments chi_k = g^k, k = 0 .. nmom (|g| < 1).
std::vector<double> henyey_greenstein_moments(double g, int nmom = 200);

// The phase file of a wavelength: "phase_" and the wavelength [um] as f6.4,
// e.g. "phase_0.3320".
std::string phase_file_name(double wavelength_um);

// A tabulated phase function: angles [deg] from 0 to 180, increasing, and the
// phase function normalised to an average of 1 over the sphere.
struct PhaseTable {
  std::vector<double> angle_deg, value;
};

// Reads a phase file: 181 lines of two numbers (angle, value) in free form.
PhaseTable read_phase_file(const std::filesystem::path& file);

// Legendre moments chi_0 .. chi_nmom of a tabulated phase function,
//   chi_k = 1/2 int_0^pi P(theta) P_k(cos theta) sin theta d theta,
// by 8-point Gauss-Legendre rules on every interval of the table, P taken
// between the tabulated angles by monotone piecewise-cubic Hermite
// interpolation (Fritsch & Carlson 1980) of ln P against the angle, with zero
// slope at 0 and 180 degrees where P, a function of cos theta, is flat. The
// logarithm follows the near-exponential fall of a forward peak that a 1-degree
// table samples coarsely, and the monotone form cannot overshoot between two
// samples of it. The moments are divided by chi_0, so that chi_0 = 1 exactly.
// A 1-degree table fixes moments up to about k = 180; beyond that they are
// those of the interpolant.
std::vector<double> phase_table_moments(const PhaseTable& table, int nmom);

}  // namespace rtsolve::solver
