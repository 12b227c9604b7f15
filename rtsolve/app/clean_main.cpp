// clean: removes what rtsolve.x wrote for a measurement in the current
// directory (result files rtsolve.s*.bot, aerosol.phs, phasf.out, miecalc.dat,
// the phase files phase_* and the Mie cache mie_cache.dat), and nothing else:
// the template flat.in_aer440, the deck and the profile files stay. Silent; exit status 1 when a file could
// not be removed.
#include <cstdio>

#include "rtsolve/app/clean.hpp"

int main() {
  const auto failed = rtsolve::app::clean_directory(".");
  for (const auto& p : failed) std::fprintf(stderr, "clean: cannot remove %s\n", p.c_str());
  return failed.empty() ? 0 : 1;
}
