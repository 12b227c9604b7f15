// The aerosol optics of a deck: its lognormal modes through the Mie code.
// Used by the Mie-only run of rtsolve.x and by its radiative-transfer runs.
#pragma once

#include <vector>

#include "rtsolve/app/deck.hpp"
#include "rtsolve/mie/lognormal.hpp"

namespace rtsolve::app {

struct MieRun {
  double wavelength_um = 0.0;
  std::vector<mie::LognormalMode> modes;  // as the deck gives them (lines 3-5)
  mie::MieSettings settings;              // from lines 7 and 8
  mie::LognormalOptics optics;            // mixture and each mode
  bool angular = true;                    // phase function and moments computed
};

// The deck's modes (lines 3 to 5) as the Mie code takes them.
std::vector<mie::LognormalMode> deck_modes(const Deck& deck);

// The Mie settings of line 7; n_moments Legendre moments (0: none). Line 8 is
// checked but not used: rtsolve.x writes no moments.
mie::MieSettings deck_mie_settings(const Deck& deck, bool angular, int n_moments = 0);

// The optics at the deck's wavelength and refractive indices. angular = false
// is the cheaper path (extinction, scattering, SSA and g only).
MieRun run_mie(const Deck& deck, bool angular = true, int n_moments = 0);

}  // namespace rtsolve::app
