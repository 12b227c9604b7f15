// The aerosol files of rtsolve.x, written through the formatting layer into the
// current directory (or `dir`):
//
//  "aerosol.phs"  a header describing the inputs (4 lines, then 4 per mode: 8
//                 lines for one mode, 12 for two), then
//                   the extinction, the scattering, and the SSA and g, in
//                   the layouts of contract/layouts.hpp (PhsExtinctionLine,
//                   PhsAlbedoLine)
//                 and then absorption, per-mode values and the quadrature used.
//  "phasf.out"    181 lines (contract::PhasfLine): scattering angle 0..180
//                 [deg] and the phase function (average 1 over the sphere).
//  "miecalc.dat"  per mode and for the mixture: the inputs, geometric
//                 cross-section, mean efficiencies, coefficients, SSA and g
//                 (and the Legendre moments chi_l when the run has them, which
//                 rtsolve.x's runs do not: nothing reads them).
#pragma once

#include <filesystem>

#include "rtsolve/app/deck.hpp"
#include "rtsolve/app/mie_run.hpp"

namespace rtsolve::app {

void write_aerosol_phs(const Deck& deck, const MieRun& run, const std::filesystem::path& dir = ".");
// Need run.angular.
void write_phasf(const MieRun& run, const std::filesystem::path& dir = ".");
void write_miecalc(const Deck& deck, const MieRun& run, const std::filesystem::path& dir = ".");

// "aerosol.phs" always; "phasf.out" and "miecalc.dat" when the run has the
// angular results. Every value must be computed before: this only writes.
void write_mie_outputs(const Deck& deck, const MieRun& run, const std::filesystem::path& dir = ".");

}  // namespace rtsolve::app
