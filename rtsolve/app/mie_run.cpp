#include "rtsolve/app/mie_run.hpp"

namespace rtsolve::app {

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
  return run;
}

}  // namespace rtsolve::app
