// The range of the deck within which the cost and the accuracy of rtsolve.x
// are known. A deck outside it is rejected before any work, with the line and
// the bound it crosses: within it every run finishes in seconds and well
// under 1 GB (rtsolve/app/bench_limits.py runs the worst corners), outside it
// the Mie series and its radius quadrature, the solver's matrices or the
// exponentials of the optical depths grow without bound or lose their
// accuracy. rtsolve/README.md ("Limits of the deck") lists the same bounds.
#pragma once

#include <filesystem>

#include "rtsolve/app/deck.hpp"

namespace rtsolve::app::limits {

// Line 1.
inline constexpr double wavelength_min_um = 0.2;  // [um]
inline constexpr double wavelength_max_um = 4.0;
inline constexpr double aerosol_tau_max = 50.0;
inline constexpr double rayleigh_tau_max = 10.0;
// Lines 12 and 13 with the columns of line 1: the absorption optical depth
// of each gas, at every temperature the coefficients are evaluated at.
inline constexpr double gas_tau_max = 100.0;
inline constexpr double temperature_min_c = -100.0;  // [deg C]
inline constexpr double temperature_max_c = 60.0;
// Line 3.
inline constexpr double real_index_min = 1.1;
inline constexpr double real_index_max = 2.0;
inline constexpr double imag_index_max = 1.0;
// Line 4: the smallest radius, and the size parameter 2 pi rmax / wavelength.
inline constexpr double radius_min_um = 0.001;  // [um]
inline constexpr double size_parameter_max = 600.0;
// Line 7: the Mie quadrature's node density factor and its imaginary-index
// floor (which sets the node spacing of a weakly absorbing mode).
inline constexpr double node_density_min = 0.5;
inline constexpr double node_density_max = 1.25;
inline constexpr double k_floor_min = 5e-4;
inline constexpr double k_floor_max = 1e-2;
// Line 16 (radiative-transfer runs): even, from 2 to this.
inline constexpr int streams_max = 64;
// Line 22: view directions (view zenith angles times azimuths).
inline constexpr long view_directions_max = 90L * 361L;
// "pressure.prf": levels (layers + 1).
inline constexpr int levels_max = 201;

}  // namespace rtsolve::app::limits

namespace rtsolve::app {

// Throws records::io_error ("flat.in:LINE: reason", or the profile file and its line
// for the layer count) for the first value outside the limits above. The
// profile files are looked for in `dir` (radiative-transfer decks only; a
// missing one is left to the run, which reports it).
void check_deck_limits(const Deck& deck, const std::filesystem::path& dir = ".");

}  // namespace rtsolve::app
