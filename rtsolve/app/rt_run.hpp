// The radiative-transfer run of rtsolve.x (line 16 > 0), defined in
// rt_run.cpp beside it and linked into rtsolve.x with the library
// rtsolve_solver; it writes the result file, and "aerosol.phs" at
// the deck's refractive index through write_mie_outputs (mie_output.hpp),
// computing everything before it writes anything. It throws records::io_error for input it cannot use.
#pragma once

#include "rtsolve/app/deck.hpp"

namespace rtsolve::app {

void run_radiative_transfer(const Deck& deck);

}  // namespace rtsolve::app
