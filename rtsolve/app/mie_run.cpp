#include "rtsolve/app/mie_run.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace rtsolve::app {

namespace {

bool finite_mode(const mie::ModeOptics& o) {
  auto finite = [](double v) { return std::isfinite(v); };
  if (!finite(o.ext) || !finite(o.sca) || !finite(o.ssa) || !finite(o.g) || !finite(o.area)) return false;
  for (const double p : o.phase)
    if (!finite(p)) return false;
  for (const double c : o.chi)
    if (!finite(c)) return false;
  return true;
}

// The optics of a run are either all finite numbers with some scattering, or
// the deck is refused before anything is written. Modes whose number density
// vanishes (in double precision) over their whole radius range scatter
// nothing: the mixture then has no extinction, no albedo and no phase function.
void check_optics(const Deck& deck, const MieRun& run) {
  const auto& o = run.optics;
  if (!(o.total.sca > 0.0) || !(o.total.ext > 0.0))
    throw records::io_error(deck.file, 5,
                    "the size distribution holds no particle within the radius range of line 4 "
                    "(its number density vanishes there): the aerosol has no extinction");
  if (!finite_mode(o.total)) throw std::runtime_error("the Mie optics of the mixture are not finite numbers");
  for (const auto& m : o.modes)
    if (!finite_mode(m)) throw std::runtime_error("the Mie optics of a mode are not finite numbers");
  if (run.angular && o.total.phase.size() != static_cast<std::size_t>(mie::phase_angles))
    throw std::runtime_error("the Mie phase function was not computed");
}

}  // namespace

std::vector<mie::LognormalMode> deck_modes(const Deck& deck) {
  std::vector<mie::LognormalMode> modes;
  for (const DeckMode& m : deck.modes)
    modes.push_back({m.sigma, m.rmean_um, m.nc, m.rmin_um, m.rmax_um, m.m});
  return modes;
}

mie::MieSettings deck_mie_settings(const Deck& deck, bool angular, int n_moments) {
  mie::MieSettings st;
  st.resolution = deck.quadrature.resolution;
  st.panel_nodes = deck.quadrature.panel_nodes;
  st.k_floor = deck.quadrature.k_floor;
  // Line 8 (the moments older templates ask for) is not used: nothing reads
  // moments from "miecalc.dat", and the radiative-transfer run expands the
  // phase file itself. A caller that needs them passes n_moments.
  st.n_moments = n_moments;
  st.angular = angular;
  return st;
}

MieRun run_mie(const Deck& deck, bool angular, int n_moments) {
  MieRun run;
  run.wavelength_um = deck.wavelength_um;
  run.modes = deck_modes(deck);
  run.settings = deck_mie_settings(deck, angular, n_moments);
  run.angular = angular;
  run.optics = mie::lognormal_optics(run.modes, run.wavelength_um, run.settings);
  check_optics(deck, run);
  return run;
}

}  // namespace rtsolve::app
