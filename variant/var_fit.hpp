// The variant program's fit of the aerosol imaginary refractive index k. It
// makes the same runs of the outside program with the same decks as the
// retrieval program's fit (fit/gs_fit.hpp) and differs only in:
//  - no asymmetry parameter, no upper bound of k, no sensitivity output;
//  - inside the iteration the test is on the absolute difference, and
//    "aerosol.phs" is read again only once the search has ended;
//  - the impossible-k exit marks n_iter with 13, and there is no k-too-large exit;
//  - free-form convergence-log records carrying the slope dcalc/dk;
//  - many more diagnostic lines on standard output.
#pragma once

#include "fit/gs_fit.hpp"
#include "fit/interpol.hpp"

namespace variant {

inline constexpr int impossible_k_mark = 13;  // n_iter after the impossible-k exit
// The variant's secant search has no upper bound of k.
inline constexpr bool k_bounded = false;

// The interpolation memory of the whole program run: every interpolation of
// the variant's fit reuses the interval of the previous one where no interval
// brackets the point.
fit::InterpolMemory& run_interpol_memory();

// Fits k for the measurement (settings of the variant driver: t_fit, tol
// 0.004). Same preconditions, files and exceptions as fit::gs_fit.
void gs_fit(const fit::CommonSettings& settings, const fit::Channel& channel, const fit::Measurement& meas,
            const models::AerosolModes& modes, const fit::SurfaceAlbedo& albedo, fit::CommonResults& results,
            fit::Radiances& radiances, records::OutputFile& log,
            fit::InterpolMemory& memory = run_interpol_memory());

}  // namespace variant
